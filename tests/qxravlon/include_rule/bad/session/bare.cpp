// Names a header of the plug-in without its folder.
#include "low.h"
