// Report pass shared by the vendor searches: the found-device records a
// search collected go to the plug-in's delivery function, except cameras
// that WS-Discovery reported within the last minute.
#ifndef ONVIF_VENDOR_REPORT_H
#define ONVIF_VENDOR_REPORT_H

#include "util/onvif_helpers.h"

namespace onvif {

/* Reports and removes every record of `list` (SearchRecord entries); 0, or
 * -1 when the list does not exist or a node is missing. */
int VendorReportSearchList(adt_dlist *list);

}  // namespace onvif

#endif
