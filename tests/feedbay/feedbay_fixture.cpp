/*
 * Records what the manager reports to its host, and gives the intake tests their start-up,
 * tear-down and event injection. Start writes the plug-in list and initialises the manager,
 * Channel creates a channel and points its callback at HostCallback, and Event enters a plug-in's
 * stored callback, so what the manager forwards for that channel lands in the log behind Host().
 * That log is shared by the whole process, which is why SetUp empties it. Packages from MakeRaw
 * and MakeFrame must be released before TearDown counts what is left.
 */
#include "feedbay_fixture.h"

#include "qxhost_vca.h"

namespace fbtest {

HostLog &Host() {
  // Allocated once and never deleted, so a thread that still reports during process exit finds the
  // log alive.
  static HostLog *log = new HostLog;
  return *log;
}

int HostCallback(int kind, int id, void *value, TIpChan *chan) {
  HostEvent e{kind, id, reinterpret_cast<intptr_t>(value), chan, {}};
  // For these ids the value must point at 408 readable bytes, copied now because the pointer may
  // not outlive the call. Other values are kept as plain integers and not followed.
  if (kind == IPCHAN_MESSAGE && (id == 0 || id == 0x100000 || id == 0x200000) && value != nullptr) {
    const auto *b = static_cast<const unsigned char *>(value);
    e.record.assign(b, b + 408);
  }
  std::function<void(const HostEvent &)> hook;
  {
    std::lock_guard<std::mutex> g(Host().lock);
    // The hook is copied under the lock and run after it, so it may call Take or Count without
    // deadlock; the event is already logged by then.
    hook = Host().onEvent;
    Host().events.push_back(e);
  }
  if (hook) hook(e);
  return 0;
}

void *MakeRaw(const std::vector<unsigned char> &payload, uint32_t frameSize, int audioNum) {
  const int bytes = static_cast<int>(sizeof(FrameHeader) + payload.size());
  void *pkg = datacenter_CreatePackage(bytes);
  datacenter_PackageRefer(pkg);
  auto *d = static_cast<unsigned char *>(pkg) + DATACENTER_PACK_HEAD;
  FrameHeader h;
  std::memset(&h, 0, sizeof h);
  h.u32Magic = FRAME_MAGIC;
  // Size and block count are stored as given, unchecked against the payload, so a test can declare
  // more than the package holds.
  h.u32FrameSize = frameSize;
  h.u32VideoLen = static_cast<uint32_t>(payload.size());
  h.u16AudioNum = static_cast<uint16_t>(audioNum);
  std::memcpy(d, &h, sizeof h);
  if (!payload.empty()) std::memcpy(d + sizeof h, payload.data(), payload.size());
  return pkg;
}

void *MakeFrame(int video, int audioNum, int audioLen) {
  // With 100 bytes of video and two audio blocks of 164, content is 32 + 100 + 328 = 460; the
  // package gets 468 bytes and the trailer mark starts at 460.
  const int content = 32 + video + audioNum * audioLen;
  void *pkg = datacenter_CreatePackage(content + 8);
  datacenter_PackageRefer(pkg);
  auto *d = static_cast<unsigned char *>(pkg) + DATACENTER_PACK_HEAD;
  FrameHeader h;
  std::memset(&h, 0, sizeof h);
  h.u32Magic = FRAME_MAGIC;
  h.u32FrameSize = static_cast<uint32_t>(content);
  h.u32VideoLen = static_cast<uint32_t>(video);
  h.u16AudioNum = static_cast<uint16_t>(audioNum);
  h.u16AudioLen = static_cast<uint16_t>(audioLen);
  std::memcpy(d, &h, sizeof h);
  std::memcpy(d + content, "FEOF", 4);
  return pkg;
}

void Intake::SetUpTestSuite() {
  QxMem_Init();
  // The handles stay open on purpose: Fake and ResetFakes look the libraries up with RTLD_NOLOAD,
  // which finds only what is already loaded.
  for (const char *name : {"libfakecam.so", "libqxravlon.so", "libfakepush.so"})
    dlopen((std::string(FAKE_PLUGIN_DIR) + "/" + name).c_str(), RTLD_NOW);
}

void Intake::SetUp() {
  ResetFakes();
  Host().Clear();
  {
    // Clear leaves the hook alone, and one left by an earlier test may refer to that test's dead
    // locals.
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = nullptr;
  }
  qxhost_calls_reset();
}

void Intake::TearDown() {
  UnInit();
  EXPECT_EQ(qxhost_datacenter_count(), 0) << "every data centre released";
  EXPECT_EQ(qxhost_package_count(), 0) << "every package released";
}

void Intake::Start(const std::string &list, int maxBitRate) {
  ASSERT_TRUE(qxtest::WriteFile("module.txt", list));
  TIpChanInitPara cfg = Config(maxBitRate);
  ASSERT_EQ(Init(&cfg), 0);
  ASSERT_GT(gIpChanMan.m_iModuleNum, 0) << "the plug-in list was refused";
}

TIpChan *Intake::Channel(int chanNo, int type, int enable) {
  TIpChanPara p = Para(chanNo, type, "192.168.1.20", enable);
  TIpChan *c = CreateChannel(&p);
  if (c != nullptr) __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  return c;
}

int Intake::Event(int pos, TIpChan *chan, int kind, int id, void *msg) {
  NvsModule *m = gIpChanMan.m_pModule[pos];
  if (m == nullptr) {
    ADD_FAILURE() << "no plug-in at position " << pos;
    return -1;
  }
  TIpChan *list[1] = {chan};
  return m->m_cbEvent(list, 1, kind, id, msg);
}

void Intake::SwitchVca(TIpChan *chan, int enable) {
  qxhost_vca_set_enable(chan->m_iLogicNo, enable, 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return chan->m_iVcaEnable.load() == enable; }))
      << "the preview worker never took " << enable;
}

}  // namespace fbtest
