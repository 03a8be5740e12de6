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

// Moves an empty ring's positions to `back` bytes before its end.
void NearTheEnd(qx_connection *conn, int back) {
  if (!conn || !conn->m_RcvRngBuf) return;
  rngbuf *ring = conn->m_RcvRngBuf;
  const int at = ring->size - back;
  if (at <= 0 || !rngbuf_IsEmpty(ring)) return;
  ring->readIdx.store(at);
  ring->writeIdx.store(at);
}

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
  qx_connection *cmd = qx_get_connection(QXCONN_POOL_COMMAND, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
  qx_connection *dat = qx_get_connection(QXCONN_POOL_DATA, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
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
    if (!to) continue;
    rngbuf_Put(to->m_RcvRngBuf, bytes.data(), static_cast<int>(bytes.size()));
    // As the receive worker does: a lost session is reset.
    if (AnalyzeRecvBuf(to, 0) == QXR_CONNECTION_LOST && to == cmd) nvs_ResetSession(item);
  }
  item->m_CmdConnect = nullptr;
  if (vc) vc->m_Connect = nullptr;
  for (auto conn : {std::make_pair(cmd, QXCONN_POOL_COMMAND), std::make_pair(dat, QXCONN_POOL_DATA)}) {
    if (!conn.first) continue;
    conn.first->connection_close(conn.first);
    qx_free_connection(conn.first, conn.second);
  }
  NvsLogOff(item);
  return 0;
}
