#define ONVIF_SRC "vendor/vendor_report"
#include "vendor/vendor_report.h"

#include <vector>

#include "plugin/onvif_discovery.h"
#include "util/onvif_helpers.h"

namespace onvif {

int VendorReportSearchList(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in ptList == NULL!\n");
    return -1;
  }
  // The records are taken out under the list's lock and reported once it is
  // let go: the manager's search callback goes to the host, which may call
  // the search slots back, and a reply handler appends to this list under
  // the same lock meanwhile.
  int rc = 0;
  std::vector<SearchRecord> found;
  adt_dlist_lock(list);
  for (int i = 0, size = adt_dlist_size(list); i < size; ++i) {
    adt_dlist_node *n = adt_dlist_head(list);
    if (!n) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in NULL == ptNode!\n");
      rc = -1;
      break;
    }
    found.push_back(*static_cast<const SearchRecord *>(adt_dlist_getdata(n)));
    adt_dlist_remove(list, n);
  }
  adt_dlist_unlock(list);
  for (SearchRecord &rec : found) {
    NvsLookInfo seen{};
    long lastSeen = onvif_FindLookInfoByIp(g_tNvsLookList, rec.m_cIp, &seen) == 0 ? seen.m_iUpTime : 0;
    auto report = g_tSearchCtx.InnerSerchProcess;
    if (report && lastSeen + 60 < OnvifUptime()) report(g_tSearchCtx.m_pArg, &rec);
  }
  ONVIF_LOG(ONVIF_LOG_TRACE, "end!\n");
  return rc;
}

}  // namespace onvif
