#include "plugin/onvif_types.h"
#include "soap/onvif_soap.h"
