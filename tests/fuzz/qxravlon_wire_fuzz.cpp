// The private protocol's receive side: bytes of a device's command
// connection and of a stream's data connection go into their receive
// rings, and the frame extractor hands whole frames to the plug-in's own
// command and data parsers, for a logged-on device with a stream channel.
// The command tree is registered as Init registers it, so every message
// reaches its handler; the rings start near their end, so frames across
// the end are copied as they are in a long session.
#include <string.h>

#include <mutex>
#include <vector>

#include "base/module_state.h"
#include "base/results.h"
#include "device/device.h"
#include "fuzz_input.h"
#include "msg/msg.h"
#include "net/qx_connection.h"
#include "net/rngbuf.h"
#include "qxmem.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

using namespace qxravlon;

namespace {

int OnEvent(TIpChan **, int, int, int, void *) { return 0; }

void SetUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    QxMem_Init();
    gQxNvsModule.m_iNum = NVS_INIT_DEVICE_COUNT + 1;
    gQxNvsModule.m_cbEvent = OnEvent;
    nvs_PoolInit(gQxNvsModule.m_iNum);
    videochannel_poolinit(3 * (NVS_INIT_DEVICE_COUNT + 1));
    qx_connections_init(NVS_INIT_DEVICE_COUNT + 2, 3 * (NVS_INIT_DEVICE_COUNT + 1));
    ppf_frame *frame = ppf_Init();
    if (!frame || nvs_CmdRegister(frame) != 0) __builtin_trap();
    nvs_SetParserFrame(frame);
    if (nvs_ProtocalParse_Init(OnEvent, nvs_PPF_Process, nvs_ResetSession) != 0) __builtin_trap();
  });
}

// The two connections live across inputs: taking one allocates its rings
// (128 KB each), which under the sanitizers cost more than a whole input.
// One that a handler gave back to its pool is taken again.
qx_connection *Held(qx_connection *&conn, int pool) {
  if (!conn || conn->inPool || !conn->m_RcvRngBuf) conn = qx_get_connection(pool, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
  return conn;
}

// Empties a ring with its positions `back` bytes before its end.
void NearTheEnd(qx_connection *conn, int back) {
  if (!conn || !conn->m_RcvRngBuf) return;
  rngbuf *ring = conn->m_RcvRngBuf;
  int at = ring->size - back;
  if (at < 0) at = 0;
  ring->readIdx.store(at);
  ring->writeIdx.store(at);
  if (conn->m_SndRngBuf) rngbuf_Reset(conn->m_SndRngBuf);
}

qx_connection *g_cmd = nullptr;
qx_connection *g_dat = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetUp();
  FuzzInput in(data, size);
  NvsItem *item = get_nvsItem();
  if (!item) return 0;
  item->m_iUsed = 1;
  item->m_iChannelNum = 4;
  item->m_pstVidParam = videoparam_creat(4, nullptr);
  item->m_iRealVidChnNum = item->m_pstVidParam ? 4 : 0;
  int32_t host[16] = {7};
  VideoChannel *vc = videochannel_get(item);
  if (vc) {
    vc->m_iConnectChn = 0;
    vc->m_iStreamType = 0;
    vc->m_iIpChanNum = 1;
    vc->m_IpChan[0] = reinterpret_cast<TIpChan *>(host);
    nvs_SetChnNo(vc, 0, 0);
    videochannel_addtolist(item, vc);
  }
  qx_connection *cmd = Held(g_cmd, QXCONN_POOL_COMMAND);
  qx_connection *dat = Held(g_dat, QXCONN_POOL_DATA);
  for (qx_connection *c : {cmd, dat})
    if (c) c->closeReason.store(QXCONN_OPEN);  // nothing of the last input's session
  if (cmd) qx_init_connection(cmd, 0, 0, QXCONN_COMMAND, -1, item, nullptr, nullptr);
  if (dat) qx_init_connection(dat, 0, 0, QXCONN_DATA, -1, item, vc, nullptr);
  item->m_CmdConnect = cmd;
  if (vc) vc->m_Connect = dat;
  item->m_iLogonState = LOGON_SUCCESS;
  NearTheEnd(cmd, 1 + in.Byte() * 8);
  NearTheEnd(dat, 1 + in.Byte() * 8);
  while (!in.Empty()) {
    qx_connection *to = (in.Byte() & 1) ? dat : cmd;
    std::vector<uint8_t> bytes = in.Piece();
    if (!to || to->inPool || !to->m_RcvRngBuf) continue;
    rngbuf_Put(to->m_RcvRngBuf, bytes.data(), static_cast<int>(bytes.size()));
    // As the receive worker does: a lost session is reset.
    if (AnalyzeRecvBuf(to, 0) == QXR_CONNECTION_LOST && to == cmd) nvs_ResetSession(item);
  }
  // The item lets go of them before its logoff, which would give them back.
  item->m_CmdConnect = nullptr;
  if (vc) vc->m_Connect = nullptr;
  for (qx_connection *c : {cmd, dat})
    if (c && !c->inPool) c->connection_close(c);
  NvsLogOff(item);
  return 0;
}
