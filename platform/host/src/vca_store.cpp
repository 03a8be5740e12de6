// The host's VCA store as the manager's reports use it: calls are recorded,
// the channel enable words are programmable.
#include <mutex>

#include "qxhost_test.h"
#include "qxhost_vca.h"

namespace {
constexpr int kChannels = 64;
std::mutex g_lock;
int g_enable[kChannels];
int g_result[kChannels];
}  // namespace

int vca_GetChannelEnable(int logic, int *enable) {
  qxhost_record("vca_GetChannelEnable", "%d", logic);
  if (enable == nullptr || logic < 0 || logic >= kChannels) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  if (g_result[logic] != 0) return g_result[logic];
  *enable = g_enable[logic];
  return 0;
}

int vca_SetAnyFlag(int logic, int which, int value) {
  qxhost_record("vca_SetAnyFlag", "%d %d %d", logic, which, value);
  return 0;
}

int vca_SetVideoAtt(int logic, int videoSize, int videoStd) {
  qxhost_record("vca_SetVideoAtt", "%d %d %d", logic, videoSize, videoStd);
  return 0;
}

int vca_SetAlertTemplateEnable(int logic, int a, int b, int value) {
  qxhost_record("vca_SetAlertTemplateEnable", "%d %d %d %d", logic, a, b, value);
  return 0;
}

int vca_SetNvsParamAllow(int logic, int value) {
  qxhost_record("vca_SetNvsParamAllow", "%d %d", logic, value);
  return 0;
}

int SysNotify(int kind, int id, int value) {
  qxhost_record("SysNotify", "%d 0x%x %d", kind, static_cast<unsigned>(id), value);
  return 0;
}

int qx_cmd_queryDZParamSndToClient(int logic, int value, void *data) {
  qxhost_record("qx_cmd_queryDZParamSndToClient", "%d %d %p", logic, value, data);
  return 0;
}

void qxhost_vca_set_enable(int logic, int enable, int result) {
  if (logic < 0 || logic >= kChannels) return;
  std::lock_guard<std::mutex> g(g_lock);
  g_enable[logic] = enable;
  g_result[logic] = result;
}
