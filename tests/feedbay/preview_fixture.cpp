/*
 * Sets up a manager with three fake plug-ins, replaces its clocks, holds its workers back and
 * stands in for the host's decryption and no-video callbacks. A test connects a channel with Live,
 * builds a package with BuildFrame and hands it over through Deliver or Queue, then reads the
 * outcome from the displays, the decoder or the recorded host calls. The callbacks append to two
 * process-wide lists under g_lock, and SetUp empties both lists. TearDown removes the channels
 * before the displays and ends by checking that no decoder or audio output is left.
 */
#include "preview_fixture.h"

namespace fbtest {

std::atomic<long long> PreviewTest::ms_{1000000};
std::atomic<int> PreviewTest::uptime_{1000};

namespace {

std::mutex g_lock;  // Crypts(), NoVideo()

long long Clock() { return PreviewTest::ms_.load(); }
int Uptime() { return PreviewTest::uptime_.load(); }

// A camera's "decryption": the right password restores the start code that
// the "encryption" replaced, sequence 666 never decrypts.
int Decrypt(int kind, unsigned char *data, int length, unsigned seq, const char *pwd, int pwdLen) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    PreviewTest::Crypts().push_back({kind, length, seq, std::string(pwd, static_cast<size_t>(pwdLen))});
  }
  // The answer is 0 either way, so the caller can tell success only from the restored start code.
  // The data must be at least 4 bytes long.
  if (std::string(pwd, static_cast<size_t>(pwdLen)) == "key" && seq != 666) {
    const unsigned char start[4] = {0, 0, 0, 1};
    std::memcpy(data, start, 4);
  }
  return 0;
}
int Decrypt5(unsigned char *d, int l, unsigned s, const char *p, int n) { return Decrypt(5, d, l, s, p, n); }
int Decrypt16(unsigned char *d, int l, unsigned s, const char *p, int n) { return Decrypt(16, d, l, s, p, n); }

int NoVideoCb(int logic, int on) {
  std::lock_guard<std::mutex> g(g_lock);
  PreviewTest::NoVideo().push_back({logic, on});
  return 0;
}

}  // namespace

std::vector<CryptCall> &PreviewTest::Crypts() {
  // The list is never destroyed, so a callback that arrives while the process exits still finds
  // it. NoVideo() does the same.
  static auto *v = new std::vector<CryptCall>;
  return *v;
}

std::vector<std::pair<int, int>> &PreviewTest::NoVideo() {
  static auto *v = new std::vector<std::pair<int, int>>;
  return *v;
}

std::vector<unsigned char> Bytes(size_t n, unsigned char first) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(first + i);
  return v;
}

// Lays out header, video, audio and the four bytes FEOF. With 100 video bytes and 2 audio blocks
// of 160, content is the header size plus 420 and FEOF starts at that offset. The frame size in
// the header excludes FEOF.
void *BuildFrame(const FrameSpec &f) {
  const size_t audio = static_cast<size_t>(f.audioNum) * static_cast<size_t>(f.audioLen);
  const size_t content = sizeof(FrameHeader) + f.video.size() + audio;
  void *pkg = datacenter_CreatePackage(static_cast<int>(content + 8));
  // This is the reference the caller owns; Deliver and Queue give it up.
  datacenter_PackageRefer(pkg);
  auto *d = static_cast<unsigned char *>(pkg) + DATACENTER_PACK_HEAD;
  FrameHeader h;
  std::memset(&h, 0, sizeof h);
  h.u32Magic = FRAME_MAGIC;
  h.u32FrameSize = static_cast<uint32_t>(content);
  h.u8FrameType = static_cast<uint8_t>(f.type);
  h.u32FrameNo = f.seq;
  h.u32TimeStamp = f.ts;
  h.u32VideoLen = static_cast<uint32_t>(f.video.size());
  h.u16AudioNum = static_cast<uint16_t>(f.audioNum);
  h.u16AudioLen = static_cast<uint16_t>(f.audioLen);
  h.u8AudioType = f.audioType;
  h.u16Crypt = f.crypt;
  std::memcpy(d, &h, sizeof h);
  if (!f.video.empty()) std::memcpy(d + sizeof h, f.video.data(), f.video.size());
  std::vector<unsigned char> a = f.audio;
  // Audio shorter than the header announces is filled with zeros and longer audio is cut;
  // otherwise the copy below could read past the vector.
  a.resize(audio);
  if (audio) std::memcpy(d + sizeof h + f.video.size(), a.data(), audio);
  std::memcpy(d + content, "FEOF", 4);
  return pkg;
}

void PreviewTest::SetUp() {
  Intake::SetUp();
  qxhost_vca_reset();
  ms_ = 1000000;
  uptime_ = 1000;
  // The sources and the hold are in place before Start, so the manager never runs a worker pass on
  // real time.
  inner_SetClockSource(Clock);
  inner_SetUptimeSource(Uptime);
  inner_PreviewHold(1);
  // The snapshot counters of the dump count for the whole process.
  for (int *n : {&g_iIpSnapLocal, &g_iIpSnapMediaCall, &g_iIpSnapBackErr1, &g_iIpSnapInvalid})
    __atomic_store_n(n, 0, __ATOMIC_RELAXED);
  {
    std::lock_guard<std::mutex> g(g_lock);
    Crypts().clear();
    NoVideo().clear();
  }
  Start("libqxravlon.so*libfakecam.so*libfakepush.so*");
  priv_ = Fake("libqxravlon.so");
  cam_ = Fake("libfakecam.so");
  push_ = Fake("libfakepush.so");
  ASSERT_NE(cam_, nullptr);
  for (FakeState *f : {priv_, cam_, push_}) {
    std::lock_guard<std::mutex> g(f->lock);
    f->connectRefuses = false;
    f->slotCalls.clear();
    f->calls.clear();
    f->getAttrAnswer = 0;
    f->debugAnswer = 0;
  }
  SetCallBack(FEEDBAY_CB_STREAM_CRYPT, reinterpret_cast<void *>(Decrypt5));
  SetCallBack(FEEDBAY_CB_STREAM_CRYPT2, reinterpret_cast<void *>(Decrypt16));
  SetCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(NoVideoCb));
}

void PreviewTest::TearDown() {
  Intake::TearDown();  // destroys the channels first: they unbind the displays
  for (int id : {FEEDBAY_CB_STREAM_CRYPT, FEEDBAY_CB_STREAM_CRYPT2, FEEDBAY_CB_NO_VIDEO,
                 FEEDBAY_CB_WORKER_ALIVE, FEEDBAY_CB_KEEPALIVE})
    SetCallBack(id, nullptr);
  // The channels are gone by now, so no binding points at a display that is being destroyed.
  for (TVo *vo : displays_) qxhost_vo_destroy(vo);
  displays_.clear();
  inner_PreviewHold(0);
  inner_SetClockSource(nullptr);
  inner_SetUptimeSource(nullptr);
  // These two answers live in the host and outlast the fixture; left set, they would reach the
  // next test.
  qxhost_vdec_fail_create(0);
  qxhost_snapshot_answer(0);
  EXPECT_EQ(qxhost_vdec_count(), 0) << "every decoder freed";
  EXPECT_EQ(qxhost_ao_count(), 0) << "every audio output stopped";
}

// The connect event comes before the header, as from a real plug-in. The defaults send {1280, 720,
// 21, 25}: width, height, frame code and rate. Null means that the channel could not be created.
TIpChan *PreviewTest::Live(int no, int pos, int w, int h, int code, int fps) {
  TIpChan *c = Channel(no, pos);
  if (c == nullptr) return nullptr;
  Event(pos, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  int32_t dim[4] = {w, h, code, fps};
  Event(pos, c, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
  return c;
}

TVo *PreviewTest::Display(int id, int kind, QxVoRect rect) {
  TVo *vo = qxhost_vo_create(id, kind, &rect);
  displays_.push_back(vo);
  return vo;
}

// The first word of the package is its byte count, and the plug-in callback gets that count plus
// 8. The caller's reference is released even without a plug-in, so the package must not be used
// afterwards.
void PreviewTest::Deliver(TIpChan *c, void *pkg, int pos) {
  TIpChan *list[1] = {c};
  uint32_t bytes;
  std::memcpy(&bytes, pkg, 4);
  NvsModule *m = gIpChanMan.m_pModule[pos];
  if (m != nullptr) m->m_cbData(list, 1, pkg, static_cast<int>(bytes) + 8, 0);
  else ADD_FAILURE() << "no plug-in at position " << pos;
  datacenter_PackageRelease(pkg);
}

void PreviewTest::Queue(void *centre, void *pkg) {
  datacenter_PushPackage(pkg, centre);
  datacenter_PackageRelease(pkg);
}

QxHostVoInfo PreviewTest::Info(TVo *vo) {
  QxHostVoInfo i{};
  EXPECT_EQ(qxhost_vo_info(vo, &i), 0);
  return i;
}

QxHostVdecInfo PreviewTest::Decoder(TIpChan *c) {
  QxHostVdecInfo i{};
  EXPECT_NE(c->m_pVDecChan.load(), nullptr);
  // The expectation above does not end the test, so a missing decoder is checked again and a
  // zeroed record returned.
  if (c->m_pVDecChan.load() != nullptr) {
    EXPECT_EQ(qxhost_vdec_info(c->m_pVDecChan.load()->m_iHandle, &i), 0);
  }
  return i;
}

std::vector<unsigned char> PreviewTest::LastFrame(TIpChan *c) {
  std::vector<unsigned char> buf(1 << 16);
  int n = c->m_pVDecChan.load() ? qxhost_vdec_last_frame(c->m_pVDecChan.load()->m_iHandle, buf.data(),
                                                   static_cast<int>(buf.size()))
                         : -1;
  // No decoder, a failed read and an empty frame all give an empty vector.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// Returns the recorded calls of one name without the prefix: for "abc" the text "abc: 1 2" gives
// "1 2", while "abcd: 3" does not match because of the colon.
std::vector<std::string> PreviewTest::Record(const char *name) {
  std::vector<std::string> out;
  const std::string prefix = std::string(name) + ": ";
  char buf[512];
  for (int i = 0; qxhost_call_text(i, buf, sizeof buf) == 0; ++i)
    if (std::string(buf).compare(0, prefix.size(), prefix) == 0) out.push_back(buf + prefix.size());
  return out;
}

}  // namespace fbtest
