// A generated SOAP header named without its folder.
#include "soapH.h"
