// Fixture of the preview, display, reading and command tests: a manager
// with fake plug-ins (private at 0, camera at 1, push at 2), the workers
// kept off the channels so that a test serves them itself, clocks of the
// test's own, host displays, and frames built with chosen headers.
#ifndef PREVIEW_FIXTURE_H
#define PREVIEW_FIXTURE_H

#include <atomic>
#include <string>
#include <vector>

#include "feedbay_fixture.h"
#include "qxhost.h"
#include "qxhost_display.h"
#include "qxhost_vca.h"

namespace fbtest {

inline void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

// Frame codes of the camera's video header.
constexpr int kH264 = 21, kH265 = 23;

struct FrameSpec {
  std::vector<unsigned char> video;
  int type = 1;  // 0 I-frame
  uint16_t crypt = 0;
  uint32_t seq = 0, ts = 0;
  uint8_t audioType = 0;
  int audioNum = 0, audioLen = 0;
  std::vector<unsigned char> audio;  // audioNum * audioLen bytes
};
// A frame package as a plug-in builds it; the caller owns one reference.
void *BuildFrame(const FrameSpec &f);
std::vector<unsigned char> Bytes(size_t n, unsigned char first);

// What the decryption callbacks were called with.
struct CryptCall {
  int kind;  // 5 or 16
  int length;
  unsigned seq;
  std::string password;
};

class PreviewTest : public Intake {
 public:
  // The test's clocks (monotonic ms, uptime s) and what the host heard.
  static std::atomic<long long> ms_;
  static std::atomic<int> uptime_;
  static std::vector<CryptCall> &Crypts();
  static std::vector<std::pair<int, int>> &NoVideo();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A channel of plug-in `pos` that is connected and has sent its header.
  TIpChan *Live(int no, int pos = 1, int w = 1280, int h = 720, int code = kH264, int fps = 25);
  TVo *Display(int id, int kind = 0, QxVoRect rect = {0, 0, 960, 540});
  int Cmd(TIpChan *c, int cmd, void *arg) { return TIPCHAN_HEAD(c)->m_pDoCmd(cmd, arg, c); }
  int Get(TIpChan *c, int id, void *value) { return TIPCHAN_HEAD(c)->m_pGetAttribute(id, value, c); }
  int Set(TIpChan *c, int id, void *value) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, value, c); }
  int Bind(TIpChan *c, TVo *vo, FeedbayRect *rect = nullptr) {
    TVoBindRequest r{vo, rect};
    return Cmd(c, IPCHAN_CMD_BIND, &r);
  }
  // One worker visit of the channel.
  bool Serve(TIpChan *c) {
    ChanLock l(c);
    return inner_PreviewServe(c);
  }
  // A package into the channel's stream as a plug-in delivers it.
  void Deliver(TIpChan *c, void *pkg, int pos = 1);
  // A package straight into a data centre (no statistics).
  void Queue(void *centre, void *pkg);
  int Fifo(TIpChan *c) { return datacenter_GetFifoPackNum(c->m_pPreviewFifo); }
  QxHostVoInfo Info(TVo *vo);
  QxHostVdecInfo Decoder(TIpChan *c);
  std::vector<unsigned char> LastFrame(TIpChan *c);
  int Calls(const char *name) { return qxhost_calls(name); }
  std::vector<std::string> Record(const char *name);

  std::vector<TVo *> displays_;
  FakeState *priv_ = nullptr, *cam_ = nullptr, *push_ = nullptr;
};

}  // namespace fbtest

#endif
