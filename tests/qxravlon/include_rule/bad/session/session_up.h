// A header of the session layer.
#include "net/reaches_up.h"
