// Configuration directory, factory test state and identity getters.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qxhost_device.h"
#include "qxhost_test.h"

namespace {
// Answers configuration and identity queries from values that the qxhost_set functions store
// beforehand. Everything but the configuration path lives in one record, created on first use and
// read or written under its lock; text is copied into the caller's buffer while the lock is held.
struct DeviceInfo {
  std::mutex lock;
  int autoTest = 0;
  bool hasUrl = false;
  std::string url;
  int cloudType = 0;
  std::string cloudId;
  std::string deviceId;
};
DeviceInfo &info() {
  static DeviceInfo *d = new DeviceInfo;
  return *d;
}
// Returned by Cfg_gConfigPath; replaced only by the setter.
char g_configPath[256] = "/config/dvr/";
}  // namespace

// Hands out the static buffer itself, so a later qxhost_set_config_path shows through pointers
// already given out.
const char *Cfg_gConfigPath(void) { return g_configPath; }

int qx_cmd_gAutoTestState(void) {
  std::lock_guard<std::mutex> g(info().lock);
  return info().autoTest;
}

// The buffer must have room for QXHOST_APP_URL_SIZE bytes. The type is recorded but does not
// affect the answer.
int qx_cmd_GetP2pAppUrl(int type, char *buffer) {
  qxhost_record("qx_cmd_GetP2pAppUrl", "%d", type);
  std::lock_guard<std::mutex> g(info().lock);
  if (buffer == nullptr || !info().hasUrl) return -1;
  std::snprintf(buffer, QXHOST_APP_URL_SIZE, "%s", info().url.c_str());
  return 0;
}

int qx_cmd_GetIpcVcaFuncAssmble(int functions, int a, int b, QxVcaFuncAssemble *record) {
  qxhost_record("qx_cmd_GetIpcVcaFuncAssmble", "0x%x %d %d", functions, a, b);
  if (record == nullptr) return -1;
  // The whole record is cleared first, so the cloud type is the one field that can be non-zero.
  std::memset(record, 0, sizeof *record);
  std::lock_guard<std::mutex> g(info().lock);
  record->m_iCloudType = info().cloudType;
  return 0;
}

int alicloud_GetP2pId(char *buffer, int *length) {
  qxhost_record("alicloud_GetP2pId", "%d", length ? *length : -1);
  if (buffer == nullptr || length == nullptr || *length <= 0) return -1;
  std::lock_guard<std::mutex> g(info().lock);
  // *length is the buffer size going in and the text length without the terminator coming out:
  // size 8 with a 10-character id stores 7 characters and returns 7 in *length.
  std::snprintf(buffer, static_cast<size_t>(*length), "%s", info().cloudId.c_str());
  *length = static_cast<int>(std::strlen(buffer));
  return 0;
}

int Cfg_gDeviceId(char *buffer) {
  qxhost_record("Cfg_gDeviceId", nullptr);
  if (buffer == nullptr) return -1;
  std::lock_guard<std::mutex> g(info().lock);
  // Callers must supply 64 bytes; a longer id is cut to 63 characters and the terminator.
  std::snprintf(buffer, 64, "%s", info().deviceId.c_str());
  return 0;
}

void qxhost_set_config_path(const char *path) {
  std::snprintf(g_configPath, sizeof g_configPath, "%s", path ? path : "");
}
void qxhost_set_auto_test_state(int state) {
  std::lock_guard<std::mutex> g(info().lock);
  info().autoTest = state;
}
void qxhost_set_app_url(const char *url) {
  std::lock_guard<std::mutex> g(info().lock);
  // Kept apart from the text so that a null url makes the getter fail, while an empty one is still
  // returned as a success.
  info().hasUrl = url != nullptr;
  info().url = url ? url : "";
}
void qxhost_set_cloud(int type, const char *cloudId) {
  std::lock_guard<std::mutex> g(info().lock);
  info().cloudType = type;
  info().cloudId = cloudId ? cloudId : "";
}
void qxhost_set_device_id(const char *id) {
  std::lock_guard<std::mutex> g(info().lock);
  info().deviceId = id ? id : "";
}
