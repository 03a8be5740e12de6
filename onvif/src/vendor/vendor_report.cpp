#define ONVIF_SRC "vendor/vendor_report"
#include "vendor/vendor_report.h"

#include "plugin/onvif_discovery.h"
#include "util/onvif_helpers.h"

namespace onvif {

int VendorReportSearchList(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in ptList == NULL!\n");
    return -1;
  }
  int rc = 0;
  adt_dlist_lock(list);
  for (int i = 0, size = adt_dlist_size(list); i < size; ++i) {
    adt_dlist_node *n = adt_dlist_head(list);
    if (!n) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in NULL == ptNode!\n");
      rc = -1;
      break;
    }
    auto *rec = static_cast<SearchRecord *>(adt_dlist_getdata(n));
    NvsLookInfo seen{};
    long lastSeen = onvif_FindLookInfoByIp(g_tNvsLookList, rec->m_cIp, &seen) == 0 ? seen.m_iUpTime : 0;
    if (g_tSearchCtx.InnerSerchProcess && lastSeen + 60 < OnvifUptime())
      g_tSearchCtx.InnerSerchProcess(g_tSearchCtx.m_pArg, rec);
    adt_dlist_remove(list, n);
  }
  adt_dlist_unlock(list);
  ONVIF_LOG(ONVIF_LOG_TRACE, "end!\n");
  return rc;
}

}  // namespace onvif
