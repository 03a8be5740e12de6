// The preview path: fifo binding, fetch pacing, decryption, the decoder
// feed, audio, rings and the stream switch, driven one worker visit at a
// time with packages of chosen headers.
#include <unistd.h>

#include <thread>

#include "preview_fixture.h"

namespace fbtest {
namespace {

using Preview = PreviewTest;

TEST_F(Preview, FramesReachTheDecoderOnlyWhileADisplayIsBound) {
  // Logic numbers above 14 are channels like any other.
  TIpChan *c = Live(20);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(Serve(c));
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 0) << "nothing shown: no fifo bound";

  TVo *vo = Display(1);
  ASSERT_EQ(Bind(c, vo), 0);
  ASSERT_NE(c->m_pVDecChan.load(), nullptr);
  EXPECT_EQ(Record("media_CreateVdecChannel").back(), "0 0 720 1280 25 20");
  QxHostVoInfo i = Info(vo);
  EXPECT_EQ(i.decoder, c->m_pVDecChan.load()->m_iHandle);
  EXPECT_EQ(i.status, TVO_STATUS_SHOWING);
  EXPECT_EQ(i.frameRate, 25);
  EXPECT_EQ(i.hasCrop, 0);

  Serve(c);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 1);
  // The decoder waits for the start level, then gets each frame as it came.
  for (uint32_t n = 0; n < 8; ++n) {
    FrameSpec f;
    f.video = Bytes(100 + n, static_cast<unsigned char>(n));
    f.ts = 40 * n;
    f.type = n == 0 ? 0 : 1;
    Deliver(c, BuildFrame(f));
  }
  for (uint32_t n = 0; n < 8; ++n) {
    ms_ += 1000;
    EXPECT_TRUE(Serve(c)) << n;
    QxHostVdecInfo d = Decoder(c);
    EXPECT_EQ(d.frames, n + 1);
    EXPECT_EQ(d.lastTimeStamp, 40 * n);
    EXPECT_EQ(LastFrame(c), Bytes(100 + n, static_cast<unsigned char>(n)));
  }

  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, vo), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_VDEC_GONE, nullptr), -1) << "decoder still there";
  EXPECT_FALSE(Serve(c));
  EXPECT_EQ(c->m_pVDecChan.load(), nullptr);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_VDEC_GONE, nullptr), 0);
}

TEST_F(Preview, FetchPacingFollowsTheFifoLevel) {
  struct Case {
    int prefer, queued;
    bool push;
    long long advance;  // -1: nothing taken
    bool taken;
  };
  // Interval 40 ms (25 fps). Levels: start 8, low 4, middle 7, high 10;
  // with the preference 1: start 10, low 7, middle 13, high 16.
  const Case cases[] = {
      {0, 0, false, 60, false}, {0, 3, false, 60, true}, {0, 5, false, 40, true},
      {0, 7, false, 30, true},  {0, 9, false, 30, true}, {0, 10, false, 0, true},
      {1, 6, false, 60, true},  {1, 12, false, 40, true}, {1, 13, false, 30, true},
      {1, 16, false, 0, true},  {0, 9, true, 0, false},  {0, 10, true, 0, true},
  };
  TIpChan *cam = Live(1);
  TIpChan *push = Live(2, 2);
  ASSERT_NE(cam, nullptr);
  ASSERT_NE(push, nullptr);
  for (TIpChan *c : {cam, push}) {
    ASSERT_EQ(Bind(c, Display(c == cam ? 1 : 2)), 0);
    Serve(c);
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "prefer " << k.prefer << " queued " << k.queued
                                    << (k.push ? " push" : ""));
    TIpChan *c = k.push ? push : cam;
    Set(c, CHN_ATTR_PREVIEW_PREFER, V(k.prefer));
    datacenter_ClearFifo(c->m_pPreviewFifo);
    {
      ChanLock l(c);
      c->m_iFetchStarted = 1;
      c->m_llNextFetch = ms_;
    }
    for (int n = 0; n < k.queued; ++n) {
      FrameSpec f;
      f.video = Bytes(10, 0);
      Queue(c->m_pDataCenter[0], BuildFrame(f));
    }
    const long long before = c->m_llNextFetch;
    Serve(c);
    EXPECT_EQ(Fifo(c), k.taken ? k.queued - 1 : k.queued);
    if (!k.push) {
      EXPECT_EQ(c->m_llNextFetch - before, k.advance);
    }
    ChanLock l(c);
    inner_DropPreview(c);
  }
  // Before the next fetch time nothing is taken, whatever the level.
  Set(cam, CHN_ATTR_PREVIEW_PREFER, V(0));
  datacenter_ClearFifo(cam->m_pPreviewFifo);
  for (int n = 0; n < 9; ++n) {
    FrameSpec f;
    Queue(cam->m_pDataCenter[0], BuildFrame(f));
  }
  {
    ChanLock l(cam);
    cam->m_llNextFetch = ms_ + 1;
  }
  Serve(cam);
  EXPECT_EQ(Fifo(cam), 9);
}

TEST_F(Preview, EncryptedFramesAreDecryptedOrWaitForTheNextIFrame) {
  TIpChan *c = Live(3);
  TVo *vo = Display(1);
  ASSERT_EQ(Bind(c, vo), 0);
  Serve(c);
  Set(c, CHN_ATTR_PREVIEW_PREFER, V(1));
  const std::vector<unsigned char> plain = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                            12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                            26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  std::vector<unsigned char> sealed = plain;
  sealed[0] = sealed[1] = sealed[2] = sealed[3] = 0xEE;
  auto frame = [&](int type, uint16_t crypt, uint32_t seq, const std::vector<unsigned char> &v) {
    FrameSpec f;
    f.type = type;
    f.crypt = crypt;
    f.seq = seq;
    f.video = v;
    return BuildFrame(f);
  };
  auto step = [&](void *pkg) {
    Queue(c->m_pDataCenter[0], pkg);
    {
      ChanLock l(c);
      c->m_iFetchStarted = 1;
      c->m_llNextFetch = ms_;
    }
    Serve(c);
    return Decoder(c).frames;
  };
  auto reason = [&] {
    int32_t r = -1;
    EXPECT_EQ(Get(c, CHN_ATTR_FAIL_REASON, &r), 0);
    return r;
  };
  const int shown = Info(vo).statuses;

  EXPECT_EQ(step(frame(1, 0, 1, plain)), 1) << "plain frames go as they are";
  EXPECT_EQ(LastFrame(c), plain);
  EXPECT_EQ(step(frame(1, 2, 2, sealed)), 1) << "encrypted, no password: dropped";
  EXPECT_EQ(Info(vo).status, TVO_STATUS_NO_VIDEO);
  EXPECT_EQ(Info(vo).statuses, shown + 1);
  EXPECT_EQ(reason(), 10) << "frames not decodable";
  EXPECT_EQ(step(frame(1, 2, 3, sealed)), 1);
  EXPECT_EQ(step(frame(1, 0, 4, plain)), 1) << "waiting for an I-frame drops plain frames too";
  EXPECT_EQ(Info(vo).statuses, shown + 1) << "the displays were blanked once";
  EXPECT_TRUE(Crypts().empty());

  char key[] = "key";
  Set(c, CHN_ATTR_VDEC_PASSWORD, key);
  EXPECT_EQ(step(frame(0, 2, 5, sealed)), 2) << "an I-frame decrypts";
  EXPECT_EQ(LastFrame(c), plain);
  EXPECT_EQ(reason(), 0);
  ASSERT_EQ(Crypts().size(), 1u);
  EXPECT_EQ(Crypts()[0].kind, 5);
  EXPECT_EQ(Crypts()[0].length, 64);
  EXPECT_EQ(Crypts()[0].seq, 5u);
  EXPECT_EQ(Crypts()[0].password, "key");

  // The second kind hands the whole payload to callback 16 (I-frames only).
  const std::vector<unsigned char> big = [&] {
    std::vector<unsigned char> v = sealed;
    v.resize(200, 7);
    return v;
  }();
  EXPECT_EQ(step(frame(0, 2 | (2 << 6), 6, big)), 3);
  EXPECT_EQ(Crypts().back().kind, 16);
  EXPECT_EQ(Crypts().back().length, 200);
  EXPECT_EQ(step(frame(1, 2 | (2 << 6), 7, big)), 4);
  EXPECT_EQ(Crypts().back().kind, 5) << "a P-frame of the second kind goes to callback 5";

  // A frame that does not decrypt blanks the displays and waits again.
  EXPECT_EQ(step(frame(1, 2, 666, sealed)), 4);
  EXPECT_EQ(reason(), 10);
  EXPECT_EQ(step(frame(0, 2, 8, sealed)), 5);

  // Frames shorter than 68 bytes are never encrypted, whatever they say.
  const std::vector<unsigned char> tiny = {0xEE, 0xEE, 1, 2};
  const size_t before = Crypts().size();
  EXPECT_EQ(step(frame(1, 2, 9, tiny)), 6);
  EXPECT_EQ(LastFrame(c), tiny);
  EXPECT_EQ(Crypts().size(), before);
}

TEST_F(Preview, RefusedVideoIsRetriedThenGivenUpAndItsAudioPlayed) {
  TIpChan *c = Live(4);
  c->m_iAudioSample = 8000;
  ASSERT_EQ(Bind(c, Display(1)), 0);
  Serve(c);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_ON, V(3)), 0);
  qxhost_vdec_refuse(c->m_pVDecChan.load()->m_iHandle, -1);
  FrameSpec f;
  f.video = Bytes(50, 1);
  f.audioType = 1;  // G.711 A-law, 164-byte blocks of 160 samples
  f.audioNum = 2;
  f.audioLen = 164;
  f.audio = Bytes(328, 9);
  for (int n = 0; n < 8; ++n) Deliver(c, BuildFrame(f));
  int visits = 0;
  while (qxhost_ao_count() == 0 && visits < 20) {
    Serve(c);
    ++visits;
  }
  EXPECT_EQ(visits, 7) << "six refusals keep the frame, the seventh gives it up";
  EXPECT_EQ(Decoder(c).refused, 7);
  QxHostAoInfo a{};
  ASSERT_EQ(qxhost_ao_info(c->m_iAudioHandle.load(), &a), 0);
  EXPECT_EQ(a.device, 3);
  EXPECT_EQ(a.logicNo, 4);
  EXPECT_EQ(a.encoderType, 1);
  EXPECT_EQ(a.points, 160);
  EXPECT_EQ(a.frames, 2);
  EXPECT_EQ(a.bytes, 328);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr), 0);
  EXPECT_EQ(qxhost_ao_count(), 0);
}

TEST_F(Preview, AudioBlocksResumeAfterARefusalAndThinWhileTheFifoBacksUp) {
  TIpChan *c = Live(5);
  c->m_iAudioSample = 8000;
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_ON, V(0)), 0);  // audio alone binds the fifo
  Serve(c);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 1);
  FrameSpec f;
  f.audioType = 1;
  f.audioNum = 3;
  f.audioLen = 164;
  auto feed = [&](int packages, int queued) {
    // Keeps `queued` packages waiting behind each one the worker takes.
    datacenter_ClearFifo(c->m_pPreviewFifo);
    for (int n = 0; n < queued; ++n) Queue(c->m_pDataCenter[0], BuildFrame(f));
    {
      ChanLock l(c);
      c->m_iFetchStarted = 1;
      c->m_iAudioThin = 0;
    }
    for (int n = 0; n < packages; ++n) {
      Queue(c->m_pDataCenter[0], BuildFrame(f));
      ms_ += 1000;
      Serve(c);
    }
  };
  feed(1, 0);
  const int h = c->m_iAudioHandle.load();
  ASSERT_GE(h, 0);
  QxHostAoInfo a{};
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  EXPECT_EQ(a.frames, 3);
  EXPECT_EQ(a.sampleRate, 8000);

  // Two refusals: the package stays and the next visit resumes at the block.
  qxhost_ao_refuse(h, 2);
  feed(1, 0);
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  EXPECT_EQ(a.frames, 3);
  Serve(c);
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  EXPECT_EQ(a.frames, 3);
  Serve(c);
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  EXPECT_EQ(a.frames, 6) << "each block once";

  struct Thin {
    int queued, packages, played;
  };
  const Thin thin[] = {{60, 4, 0}, {40, 8, 4}, {30, 8, 6}, {20, 16, 14}, {15, 16, 15}, {14, 8, 8}};
  for (const Thin &t : thin) {
    SCOPED_TRACE(t.queued);
    ASSERT_EQ(qxhost_ao_info(h, &a), 0);
    const long long before = a.frames;
    const int lost = c->m_iLostAudio.load();
    feed(t.packages, t.queued);
    ASSERT_EQ(qxhost_ao_info(h, &a), 0);
    EXPECT_EQ((a.frames - before) / 3, t.played);
    EXPECT_EQ(c->m_iLostAudio.load() - lost, t.packages - t.played);
  }
  // The preference for a smooth preview keeps all audio.
  Set(c, CHN_ATTR_PREVIEW_PREFER, V(1));
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  const long long before = a.frames;
  feed(4, 60);
  ASSERT_EQ(qxhost_ao_info(h, &a), 0);
  EXPECT_EQ(a.frames - before, 12);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr), 0);
}

// An ADTS frame of `bytes` bytes whose header (sync word, then the length
// in bits 30..42) says `length`.
std::vector<unsigned char> Adts(int length, size_t bytes) {
  std::vector<unsigned char> f(bytes < 7 ? 7 : bytes, 0);
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = 0x50;
  f[3] = static_cast<unsigned char>(0x80 | ((length >> 11) & 3));
  f[4] = static_cast<unsigned char>((length >> 3) & 0xFF);
  f[5] = static_cast<unsigned char>(((length & 7) << 5) | 0x1F);
  f[6] = 0xFC;
  return f;
}

TEST_F(Preview, AacScanTakesOnlyFramesThatFitTheirPackage) {
  TIpChan *c = Live(6);
  c->m_iAudioSample = 8000;
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_ON, V(0)), 0);
  Serve(c);
  std::vector<unsigned char> audio;
  auto add = [&](const std::vector<unsigned char> &v) { audio.insert(audio.end(), v.begin(), v.end()); };
  add(Adts(20, 20));
  add(Adts(0, 7));     // length 0: never taken, the scan moves on
  add(Adts(3, 7));     // shorter than its own header
  add(Adts(10, 10));
  add(Adts(5000, 7));  // longer than what is left
  add({1, 2, 3});
  add(Adts(12, 12));
  add({0xFF, 0xF1, 0x50, 0x80});  // a header cut by the end of the package
  FrameSpec f;
  f.audioType = 22;
  f.audioNum = 1;
  f.audioLen = static_cast<int>(audio.size());
  f.audio = audio;
  Queue(c->m_pDataCenter[0], BuildFrame(f));
  {
    ChanLock l(c);
    c->m_iFetchStarted = 1;
  }
  Serve(c);
  ASSERT_GE(c->m_iAudioHandle.load(), 0);
  QxHostAoInfo a{};
  ASSERT_EQ(qxhost_ao_info(c->m_iAudioHandle.load(), &a), 0);
  EXPECT_EQ(a.sampleRate, 32000) << "AAC of an 8 kHz channel plays at 32 kHz";
  EXPECT_EQ(a.points, 1024);
  EXPECT_EQ(a.refused, 0);
  int lengths[8];
  ASSERT_EQ(qxhost_ao_lengths(c->m_iAudioHandle.load(), lengths, 8), 3);
  EXPECT_EQ(lengths[0], 20);
  EXPECT_EQ(lengths[1], 10);
  EXPECT_EQ(lengths[2], 12);
  EXPECT_EQ(c->m_pPack, nullptr) << "the package was done with";
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr), 0);
}

TEST_F(Preview, PackagesDeclaringMoreThanTheyHoldAreDropped) {
  TIpChan *c = Live(7);
  ASSERT_EQ(Bind(c, Display(1)), 0);
  Serve(c);
  struct Bad {
    uint32_t video;
    uint16_t audioNum, audioLen;
  };
  // Real content: 40 bytes of video in 80 bytes (header and trailer included).
  const Bad bad[] = {{49, 0, 0}, {40, 1, 9}, {0, 0xFFFF, 0xFFFF}, {0xFFFFFFF0u, 0, 0}};
  for (const Bad &b : bad) {
    FrameSpec f;
    f.video = Bytes(40, 0);
    void *pkg = BuildFrame(f);
    FrameHeader h;
    std::memcpy(&h, static_cast<char *>(pkg) + DATACENTER_PACK_HEAD, sizeof h);
    h.u32VideoLen = b.video;
    h.u16AudioNum = b.audioNum;
    h.u16AudioLen = b.audioLen;
    std::memcpy(static_cast<char *>(pkg) + DATACENTER_PACK_HEAD, &h, sizeof h);
    Queue(c->m_pDataCenter[0], pkg);
  }
  {
    ChanLock l(c);
    c->m_iFetchStarted = 1;
  }
  for (int n = 0; n < 4; ++n) {
    ms_ += 1000;
    Serve(c);
  }
  EXPECT_EQ(Fifo(c), 0);
  EXPECT_EQ(Decoder(c).frames, 0);
  EXPECT_EQ(c->m_pPack, nullptr);
}

TEST_F(Preview, RingsTakeTheAudioBlocksWhenBothAreAttached) {
  TIpChan *c = Live(8);
  void *first = ringbuf_Create(1000, 1);
  void *second = ringbuf_Create(4096, 1);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_ATTACH, first), 0);
  FrameSpec f;
  f.video = Bytes(30, 0);
  f.audioType = 1;
  f.audioNum = 2;
  f.audioLen = 164;
  f.audio = Bytes(328, 40);
  auto one = [&] {
    Queue(c->m_pDataCenter[0], BuildFrame(f));
    {
      ChanLock l(c);
      c->m_iFetchStarted = 1;
    }
    ms_ += 1000;
    Serve(c);
  };
  Serve(c);
  one();
  EXPECT_EQ(ringbuf_DataSize(first), 0) << "one ring attached: nothing written";
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_ATTACH + MSG_STREAM2_OFFSET, second), -1) << "no second stream yet";
  {
    ChanLock l(c);
    c->m_pRing[1] = second;  // as 0x100020 does on a channel with a second stream
  }
  one();
  EXPECT_EQ(ringbuf_DataSize(first), 328);
  EXPECT_EQ(ringbuf_DataSize(second), 328);
  std::vector<unsigned char> got(328);
  ringbuf_Read(328, got.data(), first);
  EXPECT_EQ(got, f.audio);
  // A full first ring keeps the package until it takes the blocks.
  std::vector<unsigned char> fill(900, 0);
  ringbuf_Write(900, fill.data(), first);
  one();
  EXPECT_NE(c->m_pPack, nullptr);
  EXPECT_EQ(ringbuf_DataSize(second), 328);
  ringbuf_Read(900, fill.data(), first);
  Serve(c);
  EXPECT_EQ(c->m_pPack, nullptr);
  EXPECT_EQ(ringbuf_DataSize(first), 328);
  EXPECT_EQ(ringbuf_DataSize(second), 656);
  // A video-only stream has nothing for the rings.
  Event(1, c, NVS_EVENT_PARAM, CHN_ATTR_STREAM_TYPE, V(1));
  one();
  EXPECT_EQ(ringbuf_DataSize(first), 328);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_RING_DETACH, nullptr), 0);
  ringbuf_Destroy(first);
  ringbuf_Destroy(second);
}

TEST_F(Preview, PreviewFollowsTheChosenStream) {
  TIpChan *c = Live(9);
  TVo *vo = Display(1);
  ASSERT_EQ(Bind(c, vo), 0);
  Serve(c);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_PREVIEW_STREAM, V(1)), -1) << "no second stream";
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_START + MSG_STREAM2_OFFSET, nullptr), 0);
  TIpChan *s = c->m_pSIpChan.load();
  ASSERT_NE(s, nullptr);
  Event(1, s, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  int32_t dim[4] = {640, 360, kH265, 15};
  Event(1, s, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
  Serve(c);
  EXPECT_EQ(c->m_iBoundStream, 0) << "the main stream stays until the second is chosen";

  ASSERT_EQ(Cmd(c, IPCHAN_CMD_PREVIEW_STREAM, V(1)), 0);
  Serve(c);
  EXPECT_EQ(c->m_iBoundStream, 1);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[1]), 1);
  EXPECT_EQ(qxhost_datacenter_fifos(c->m_pDataCenter[0]), 0);
  ASSERT_NE(c->m_pVDecChan.load(), nullptr);
  EXPECT_EQ(c->m_pVDecChan.load()->m_tPara.m_iWidth, 640) << "a decoder for the second stream";
  EXPECT_EQ(c->m_pVDecChan.load()->m_tPara.m_iVencType, 3);
  EXPECT_EQ(Info(vo).decoder, c->m_pVDecChan.load()->m_iHandle);
  EXPECT_EQ(Info(vo).status, TVO_STATUS_SHOWING);

  // With the camera's analytics in charge the preview keeps the main stream.
  ASSERT_EQ(vca_SetChannelEnable(9, 1), 0);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_PREVIEW_STREAM, V(1)), 0);
  Serve(c);
  EXPECT_EQ(c->m_iPreviewStream.load(), 0);
  EXPECT_EQ(c->m_iBoundStream, 0);
  EXPECT_EQ(c->m_pVDecChan.load()->m_tPara.m_iWidth, 1280);
}

TEST_F(Preview, UnconnectedChannelsShowNoVideoOnce) {
  TIpChan *c = Live(10);
  TVo *vo = Display(1);
  ASSERT_EQ(Bind(c, vo), 0);
  Serve(c);
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  const int statuses = Info(vo).statuses;
  Serve(c);
  EXPECT_EQ(c->m_pVDecChan.load(), nullptr) << "the decoder goes with the connection";
  EXPECT_EQ(Info(vo).decoder, -1);
  EXPECT_EQ(Info(vo).status, TVO_STATUS_NO_VIDEO);
  Serve(c);
  Serve(c);
  EXPECT_EQ(Info(vo).statuses, statuses + 2) << "status 7 with the decoder, once more for the loss";
  ASSERT_FALSE(NoVideo().empty());
  EXPECT_EQ(NoVideo().back(), std::make_pair(10, 1));
  const size_t told = NoVideo().size();
  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  EXPECT_EQ(NoVideo().size(), told + 1);
  EXPECT_EQ(NoVideo().back(), std::make_pair(10, 0));

  // A display the host uses for something else is left alone.
  TIpChan *d = Live(11);
  TVo *busy = Display(2);
  busy->m_sState = 1;
  ASSERT_EQ(Bind(d, busy), 0);
  const int before = Info(busy).statuses;
  Event(1, d, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  Serve(d);
  EXPECT_EQ(Info(busy).statuses, before);
}

// Without a running manager: the test is the only worker.
TEST(PreviewWorker, NoticesAreRateLimitedByUptime) {
  static std::atomic<int> uptime{0};
  inner_SetUptimeSource(+[] { return uptime.load(); });
  static std::atomic<int> alive{0}, keep{0};
  alive = keep = 0;
  SetCallBack(FEEDBAY_CB_WORKER_ALIVE, reinterpret_cast<void *>(+[](int v) {
                EXPECT_EQ(v, 2 * 0x10000 + 0x300);
                return ++alive;
              }));
  SetCallBack(FEEDBAY_CB_KEEPALIVE, reinterpret_cast<void *>(+[](int a, int k) {
                EXPECT_EQ(a, 50);
                EXPECT_EQ(k, 2);
                return ++keep;
              }));
  inner_PreviewReset(2);
  const int times[] = {100, 101, 105, 106, 111, 112, 50, 51, 57};
  const int expect[] = {1, 1, 1, 2, 2, 3, 4, 4, 5};
  for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i) {
    uptime = times[i];
    inner_AliveNotice(2);
    EXPECT_EQ(alive.load(), expect[i]) << "uptime " << times[i];
  }
  for (int n = 0; n < 1002; ++n) inner_PreviewPass(2, 1);
  EXPECT_EQ(keep.load(), 2) << "every 501st pass";
  inner_PreviewPass(2, 501);
  EXPECT_EQ(keep.load(), 3) << "a long wait stands for the passes it took";
  SetCallBack(FEEDBAY_CB_WORKER_ALIVE, nullptr);
  SetCallBack(FEEDBAY_CB_KEEPALIVE, nullptr);
  inner_SetUptimeSource(nullptr);
}

}  // namespace
}  // namespace fbtest

namespace fbtest {
namespace {

// Workers, the timer, a plug-in's thread and the host's calls at once (a
// case for ThreadSanitizer): frames, reports and connection losses flow
// while displays, audio and dumps come and go.
TEST_F(Preview, WorkersPluginAndHostTogether) {
  inner_SetClockSource(nullptr);
  std::vector<TIpChan *> chans;
  std::vector<TVo *> vos;
  for (int i = 1; i <= 4; ++i) {
    chans.push_back(Live(i));
    vos.push_back(Display(i));
    ASSERT_NE(chans.back(), nullptr);
  }
  inner_PreviewHold(0);
  std::atomic<bool> stop{false};
  std::thread plugin([&] {
    for (uint32_t n = 0; !stop; ++n) {
      for (TIpChan *c : chans) {
        FrameSpec f;
        f.video = Bytes(3000, static_cast<unsigned char>(n));
        f.type = n % 25 == 0 ? 0 : 1;
        f.ts = 40 * n;
        f.audioType = 1;
        f.audioNum = 1;
        f.audioLen = 164;
        Deliver(c, BuildFrame(f));
      }
      if (n % 20 == 0) {
        int32_t dim[4] = {n % 40 == 0 ? 1280 : 704, n % 40 == 0 ? 720 : 576, kH264, 25};
        Event(1, chans[n % 4], NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
        Event(1, chans[n % 4], NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE, V(25));
      }
      if (n % 50 == 25) Event(1, chans[3], NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
      if (n % 50 == 35) Event(1, chans[3], NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
      usleep(5000);
    }
  });
  std::vector<char> dump(FEEDBAY_DUMP_SIZE);
  const long long until = inner_NowMs() + 1500;
  for (int round = 0; inner_NowMs() < until; ++round) {
    for (size_t i = 0; i < chans.size(); ++i) {
      TIpChan *c = chans[i];
      Bind(c, vos[i]);
      Cmd(c, IPCHAN_CMD_AUDIO_ON, V(1));
      int32_t v[3];
      Get(c, IPCHAN_ATTR_RATE, v);
      Get(c, CHN_ATTR_FAIL_REASON, v);
      Get(c, CHN_ATTR_VIDEO_DIM, v);
      Cmd(c, IPCHAN_CMD_VDEC_GONE, nullptr);
      if (static_cast<size_t>(round % 4) == i % 4) {
        Cmd(c, IPCHAN_CMD_UNBIND, vos[i]);
        Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr);
      }
    }
    Cmd(chans[0], IPCHAN_CMD_DUMP, dump.data());
    usleep(2000);
  }
  for (size_t i = 0; i < chans.size(); ++i) Bind(chans[i], vos[i]);
  usleep(400000);
  stop = true;
  plugin.join();
  long long frames = 0;
  for (TIpChan *c : chans) {
    ChanLock l(c);
    QxHostVdecInfo d{};
    if (c->m_pVDecChan.load() != nullptr && qxhost_vdec_info(c->m_pVDecChan.load()->m_iHandle, &d) == 0)
      frames += d.frames;
  }
  EXPECT_GT(frames, 0);
  for (TIpChan *c : chans) Cmd(c, IPCHAN_CMD_AUDIO_OFF, nullptr);
}

}  // namespace
}  // namespace fbtest
