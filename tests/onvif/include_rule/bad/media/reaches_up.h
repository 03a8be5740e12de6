// A lower folder reaching up into the plug-in.
#include "plugin/onvif_types.h"
