/*
 * Puts the plug-in into a state tests can use without its normal start, and wraps its objects for
 * them. SetUpPlugin creates the pools; Device takes an item from them, Stream links video channels
 * to that item, and ConnectCommand gives it a command connection. Reports installs itself as the
 * event receiver and keeps what arrives under its lock. The remaining helpers build wire frames
 * and digests, or ask a module's functions and collect the answers.
 */
#include "qxr_test_util.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "cmd/qxr_devcmd.h"
#include "qx_md5.h"
#include "qx_test.h"
#include "qxmem.h"
#include "wire/qxr_frames.h"

extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace qxrtest {

// Device calls this each time, but the pools must be created only once per process. Three video
// channels are provided for every item.
void SetUpPlugin() {
  static std::once_flag once;
  std::call_once(once, [] {
    gQxNvsModule.m_iNum = NVS_INIT_DEVICE_COUNT + 1;
    nvs_PoolInit(gQxNvsModule.m_iNum);
    videochannel_poolinit(3 * (NVS_INIT_DEVICE_COUNT + 1));
    qx_connections_init(NVS_INIT_DEVICE_COUNT + 2, 3 * (NVS_INIT_DEVICE_COUNT + 1));
  });
}

// The event callback has no user argument, so this pointer leads it to the object. The Reports
// constructed last receives the events.
Reports *Reports::current_ = nullptr;

Reports::Reports() {
  current_ = this;
  gQxNvsModule.m_cbEvent = Callback;
  nvs_SetEventCopy(Callback);
}

Reports::~Reports() {
  gQxNvsModule.m_cbEvent = nullptr;
  nvs_SetEventCopy(nullptr);
  current_ = nullptr;
}

int Reports::Callback(TIpChan **chans, int count, int kind, int code, void *value) {
  Reports *r = current_;
  if (!r) return 0;
  Report rep{{}, kind, code, reinterpret_cast<intptr_t>(value)};
  // Records the 32-bit number at the start of each channel structure, or -1 for a null entry.
  for (int i = 0; i < count; ++i) rep.chans.push_back(chans[i] ? *reinterpret_cast<int32_t *>(chans[i]) : -1);
  std::lock_guard<std::mutex> g(r->lock_);
  r->reports_.push_back(rep);
  // The test sets answer and so decides what the plug-in gets back from its event callback.
  return r->answer;
}

std::vector<Report> Reports::all() const {
  std::lock_guard<std::mutex> g(lock_);
  return reports_;
}

std::vector<Report> Reports::with(int code) const {
  std::vector<Report> out;
  // all() returns a copy and has released the lock by then, so filtering does not hold up the
  // callback.
  for (const Report &r : all())
    if (r.code == code) out.push_back(r);
  return out;
}

void Reports::clear() {
  std::lock_guard<std::mutex> g(lock_);
  reports_.clear();
}

Device::Device(int channels, bool withParams) {
  SetUpPlugin();
  item = get_nvsItem();
  if (!item) return;
  item->m_iUsed = 1;
  item->m_iChannelNum = channels;
  if (withParams && channels > 0) {
    item->m_pstVidParam = videoparam_creat(channels, nullptr);
    // The channel count is set only if the parameters were created, so it never promises entries
    // that do not exist.
    item->m_iRealVidChnNum = item->m_pstVidParam ? channels : 0;
  }
}

Device::~Device() {
  if (item) NvsLogOff(item);
}

VideoChannel *Device::Stream(int chn, int streamType, std::vector<HostChan *> links) {
  VideoChannel *vc = videochannel_get(item);
  if (!vc) return nullptr;
  vc->m_iConnectChn = chn;
  vc->m_iStreamType = streamType;
  vc->m_iIpChanNum = 0;
  for (HostChan *h : links) vc->m_IpChan[vc->m_iIpChanNum++] = h->chan();
  nvs_SetChnNo(vc, streamType, chn);
  // Comes last, so the channel is filled in before it can be found through the item's list.
  videochannel_addtolist(item, vc);
  return vc;
}

std::string CmdFrame(const std::string &text) {
  std::string f;
  qxr_BuildCmdFrame(text.data(), static_cast<int>(text.size()), &f);
  return f;
}

std::string DataFrame(const std::string &payload) {
  std::string f;
  qxr_BuildDataFrame(payload.data(), static_cast<int>(payload.size()), &f);
  return f;
}

// The 16 digest bytes become 24 base64 characters; the zeroed 32-byte buffer leaves a terminator
// behind them.
std::string Digest(const std::string &text) {
  unsigned char md[16];
  MD5_Encrypt(md, sizeof md, text.data(), static_cast<int>(text.size()));
  char out[32] = {};
  int len = 0;
  base64_encode(out, &len, md, 16);
  return out;
}

qx_connection *ConnectCommand(NvsItem *owner, int port) {
  qx_connection *c = qx_get_connection(QXCONN_POOL_COMMAND, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
  if (!c) return nullptr;
  qx_init_connection(c, 0, 0, QXCONN_COMMAND, -1, owner, nullptr, nullptr);
  if (owner) owner->m_CmdConnect = c;
  // Tries again until the connect succeeds or the wait runs out, since the peer may not be
  // listening yet.
  bool done = qxtest::WaitFor([&] { return c->connection_connect(c, "127.0.0.2", port) == 0; });
  if (!done) {
    Release(c, QXCONN_POOL_COMMAND);
    // The owner must not keep a pointer to a connection that has gone back to its pool.
    if (owner) owner->m_CmdConnect = nullptr;
    return nullptr;
  }
  return c;
}

// Closes before freeing, as a freed connection can be handed out again. The pool must be the one
// it was taken from.
void Release(qx_connection *conn, int pool) {
  if (!conn) return;
  conn->connection_close(conn);
  qx_free_connection(conn, pool);
}

std::string SlotAnswers::Text() const {
  return "setting " + std::to_string(setting) + ", command " + std::to_string(command) + ", key frame " +
         std::to_string(keyFrame) + ", model " + std::to_string(model) + " '" + modelText + "', mac " +
         std::to_string(mac) + " '" + macText + "'";
}

SlotAnswers AskSlots(NvsModule *m, void *h) {
  SlotAnswers a;
  char text[128] = {};
  a.model = m->module_GetAttribute(h, CHN_ATTR_IPC_DEVMOEL, text);
  a.modelText = text;
  // Cleared between the two questions, so that a second call that writes nothing does not show the
  // model text as the MAC.
  std::memset(text, 0, sizeof text);
  a.mac = m->module_GetAttribute(h, MSG_IPC_DEVMAC, text);
  a.macText = text;
  a.setting = m->module_SetFrameRate(h, 25);
  a.command = m->module_DoCmd(h, NVS_CMD_AUTOFOCUS, nullptr);
  a.keyFrame = m->module_ForceIFrame(h);
  return a;
}

}  // namespace qxrtest
