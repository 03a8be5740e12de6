// Display binding, rectangles, zoom and the snapshot of a channel's
// preview, through the channel's command entry point and the host's
// display objects.
#include "other.h"
#include "preview_fixture.h"

namespace fbtest {
namespace {

using Displays = PreviewTest;

// Entries stay packed: unbinding moves the last entry into the gap. The test fills the table,
// removes two entries and checks that pointer, rectangle and count move together.
TEST_F(Displays, SixteenDisplaysPerChannelInBindingOrder) {
  TIpChan *c = Live(1);
  ASSERT_NE(c, nullptr);
  TVoBindRequest none{nullptr, nullptr};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_BIND, nullptr), -1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_BIND, &none), -1);
  FeedbayRect rects[16];
  TVo *vo[17];
  for (int i = 0; i < 17; ++i) vo[i] = Display(i);
  for (int i = 0; i < 16; ++i) {
    // Sizes grow by a twentieth of the 1920x1080 reference space per index, so a scaled width
    // tells which rectangle an entry holds after it has moved.
    rects[i] = FeedbayRect{0, 0, 96 * (i + 1), 54 * (i + 1)};
    // Even indexes get a rectangle and odd ones none. The last entry, 15, therefore moves without
    // one, and the next last, 14, moves with one.
    ASSERT_EQ(Bind(c, vo[i], i % 2 == 0 ? &rects[i] : nullptr), 0) << i;
  }
  EXPECT_EQ(Bind(c, vo[16]), -1) << "a 17th display";
  EXPECT_EQ(Bind(c, vo[3]), -1) << "a display bound already";
  EXPECT_EQ(c->m_iTVoNum.load(), 16);
  // Every display shows the one decoder.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Info(vo[i]).decoder, c->m_pVDecChan.load()->m_iHandle);

  // Unbinding the first moves the last into its place with its rectangle.
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, vo[0]), 0);
  EXPECT_EQ(c->m_iTVoNum.load(), 15);
  EXPECT_EQ(c->m_tVoBin[0].m_pVo, vo[15]);
  // Entry 0 had a rectangle of its own until now, so the move must also clear the pointer, not
  // just replace the display.
  EXPECT_EQ(c->m_tVoBin[0].m_ptRect, nullptr) << "the last had no rectangle";
  EXPECT_EQ(c->m_tVoBin[15].m_pVo, nullptr);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, vo[2]), 0);
  EXPECT_EQ(c->m_tVoBin[2].m_pVo, vo[14]);
  ASSERT_NE(c->m_tVoBin[2].m_ptRect, nullptr);
  // The pointer refers to storage inside the entry itself. Copying the entry as it is would leave
  // it aimed at slot 14, which has just been given up.
  EXPECT_EQ(c->m_tVoBin[2].m_ptRect, &c->m_tVoBin[2].m_tRect) << "points into its new place";
  // Display 14 was bound with width 96 * 15 = 1440, and on a 1280-wide stream that becomes 1440 *
  // 1280 / 1920 = 960.
  EXPECT_EQ(c->m_tVoBin[2].m_tRect.m_iWidth, 96 * 15 * 1280 / 1920);
  EXPECT_EQ(c->m_iTVoNum.load(), 14);
  QxHostVoInfo gone = Info(vo[2]);
  EXPECT_EQ(gone.decoder, -1);
  EXPECT_EQ(gone.status, TVO_STATUS_UNBOUND);
  const std::vector<std::string> st = Record("vo_status");
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[st.size() - 2], "2 7");
  EXPECT_EQ(st.back(), "2 5");
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, vo[2]), 0) << "not bound: nothing to do";
  // The display's own unbind counter is compared with the value saved earlier, so a repeated
  // unbind returns 0 without reaching the display again.
  EXPECT_EQ(Info(vo[2]).unbinds, gone.unbinds);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, nullptr), -1);
}

TEST_F(Displays, RectanglesScaleFromTheReferenceSpaceToTheStream) {
  struct Case {
    int w, h;
    FeedbayRect in;
    QxVoRect out;
  };
  // Horizontal values are multiplied by width / 1920, vertical ones by height / 1080. For 704x576,
  // left 480 gives 176 and top 270 gives 144. If either stream dimension is 0 the whole rectangle
  // is zero, even the side that could be scaled. In the last row 7 * 720 / 1080 = 4.67 becomes 4
  // and -0.67 becomes 0.
  const Case cases[] = {
      {1280, 720, {0, 0, 960, 540}, {0, 0, 640, 360}},
      {1920, 1080, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {704, 576, {480, 270, 960, 540}, {176, 144, 352, 288}},
      {1280, 0, {0, 0, 960, 540}, {0, 0, 0, 0}},
      {0, 720, {0, 0, 960, 540}, {0, 0, 0, 0}},
      {3840, 2160, {1919, 1079, 1920, 1080}, {3838, 2158, 3840, 2160}},
      {1280, 720, {-1, -1, 0, 7}, {0, 0, 0, 4}},  // truncation toward zero
  };
  TIpChan *c = Live(1);
  for (const Case &k : cases) {
    c->m_iWidth.store(k.w);
    c->m_iHeight.store(k.h);
    // Starts with nonzero values so that the all-zero rows pass only if the function really writes
    // its output.
    QxVoRect out{9, 9, 9, 9};
    inner_ScaleDisplayRect(c, &out, &k.in);
    EXPECT_EQ(std::vector<int>({out.m_iLeft, out.m_iTop, out.m_iWidth, out.m_iHeight}),
              std::vector<int>({k.out.m_iLeft, k.out.m_iTop, k.out.m_iWidth, k.out.m_iHeight}))
        << k.w << "x" << k.h;
  }
  // The scaled rectangle is what the display's bind gets as its crop.
  TIpChan *d = Live(2);
  TVo *vo = Display(1);
  FeedbayRect r{0, 0, 960, 540};
  ASSERT_EQ(Bind(d, vo, &r), 0);
  QxHostVoInfo i = Info(vo);
  ASSERT_EQ(i.hasCrop, 1);
  EXPECT_EQ(i.crop.m_iWidth, 640);
  EXPECT_EQ(i.crop.m_iHeight, 360);

  // Zoom scales the same way and answers what the display answers.
  FeedbayRect z{960, 540, 960, 540};
  TVoBindRequest zr{vo, &z};
  qxhost_vo_zoom_answer(vo, 5);
  // The 5 set on the display just before must come back unchanged, so the command's result is the
  // display's answer and not a plain success code.
  EXPECT_EQ(Cmd(d, IPCHAN_CMD_ZOOM, &zr), 5);
  i = Info(vo);
  EXPECT_EQ(std::vector<int>({i.zoom.m_iLeft, i.zoom.m_iTop, i.zoom.m_iWidth, i.zoom.m_iHeight}),
            std::vector<int>({640, 360, 640, 360}));
  TVoBindRequest other{Display(2), &z};
  EXPECT_EQ(Cmd(d, IPCHAN_CMD_ZOOM, &other), -1) << "not bound to this channel";
}

TEST_F(Displays, PortraitAndWidePicturesFitTheWindow) {
  const QxVoRect window{0, 0, 960, 540};
  struct Case {
    int w, h;
    QxVoRect rect;
  };
  // The portrait row keeps the full height of 540: the width is 540 * 1080 / 1920 = 303.75, cut to
  // 303, and the left edge is (960 - 303) / 2 = 328.5, cut to 328.
  const Case cases[] = {
      {1280, 720, window},              // 16:9: the window as it is
      {1080, 1920, {328, 0, 303, 540}},  // portrait: narrowed and centred
  };
  int no = 1;
  for (const Case &k : cases) {
    TIpChan *c = Live(no, 1, k.w, k.h);
    TVo *vo = Display(no++, 0, window);
    ASSERT_EQ(Bind(c, vo), 0);
    QxHostVoInfo i = Info(vo);
    ASSERT_EQ(i.rectSet, 1);
    EXPECT_EQ(std::vector<int>({i.rect.m_iLeft, i.rect.m_iTop, i.rect.m_iWidth, i.rect.m_iHeight}),
              std::vector<int>({k.rect.m_iLeft, k.rect.m_iTop, k.rect.m_iWidth, k.rect.m_iHeight}))
        << k.w << "x" << k.h;
  }
}

TEST_F(Displays, DecoderAndBindFailuresLeaveNoBinding) {
  TIpChan *c = Live(1);
  TVo *vo = Display(1);
  // Only one creation fails, which is why the later bind succeeds without resetting anything.
  qxhost_vdec_fail_create(1);
  EXPECT_EQ(Bind(c, vo), -1);
  EXPECT_EQ(c->m_iTVoNum.load(), 0);
  EXPECT_EQ(c->m_tVoBin[0].m_pVo, nullptr);
  int32_t v = 0;
  ASSERT_EQ(Get(c, CHN_ATTR_VDEC_FAILED, &v), 0);
  EXPECT_EQ(v, -1);
  ASSERT_EQ(Get(c, CHN_ATTR_FAIL_REASON, &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(Bind(c, vo), 0) << "the next bind makes a decoder";
  ASSERT_EQ(Get(c, CHN_ATTR_VDEC_FAILED, &v), 0);
  EXPECT_EQ(v, 0);
  // Unbinding alone is not relied on to free the decoder. The worker has to run first, so that the
  // zero count below is a clean start for the refusal cases.
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, vo), 0);
  Serve(c);  // the worker frees the decoder of a channel shown nowhere
  ASSERT_EQ(qxhost_vdec_count(), 0);

  // A display that refuses the decoder: alone it takes the decoder with it.
  qxhost_vo_refuse_bind(vo, 1);
  EXPECT_EQ(Bind(c, vo), -1);
  EXPECT_EQ(c->m_iTVoNum.load(), 0);
  EXPECT_EQ(c->m_pVDecChan.load(), nullptr);
  // No worker pass is made here, unlike after the unbind above: the failed bind itself has already
  // freed the decoder.
  EXPECT_EQ(qxhost_vdec_count(), 0);
  // Beside another display the refusal costs only its own entry.
  ASSERT_EQ(Bind(c, vo), 0);
  TVo *second = Display(2);
  qxhost_vo_refuse_bind(second, 1);
  // The command still returns 0 although the display refused, so the refusal shows only in the
  // binding count, which stays at 1.
  EXPECT_EQ(Bind(c, second), 0);
  EXPECT_EQ(c->m_iTVoNum.load(), 1);
  EXPECT_NE(c->m_pVDecChan.load(), nullptr);
}

TEST_F(Displays, BeforeTheConnectionTheDisplayWaitsForTheFirstPicture) {
  TIpChan *c = Channel(1, 1);
  TVo *vo = Display(1);
  TVoBindRequest req{vo, nullptr};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_BIND_CONNECTED, &req), -1) << "not connected";
  // A plain bind is accepted before the connection: the entry is kept and the display gets a
  // waiting status, but no decoder exists until the picture size is known.
  ASSERT_EQ(Bind(c, vo), 0);
  EXPECT_EQ(c->m_pVDecChan.load(), nullptr);
  const std::vector<std::string> st = Record("vo_status");
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[st.size() - 2], "1 7");
  EXPECT_EQ(st.back(), "1 6");
  ASSERT_FALSE(NoVideo().empty());
  EXPECT_EQ(NoVideo().back(), std::make_pair(1, 1));

  Event(1, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  int32_t dim[4] = {1280, 720, kH264, 25};
  Event(1, c, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
  Serve(c);
  ASSERT_NE(c->m_pVDecChan.load(), nullptr) << "the header brings the decoder";
  EXPECT_EQ(Info(vo).decoder, c->m_pVDecChan.load()->m_iHandle);
  EXPECT_EQ(Info(vo).status, TVO_STATUS_SHOWING);
  EXPECT_EQ(NoVideo().back(), std::make_pair(1, 0));
  // The channel is connected by now, so this -1 has a different cause from the first one. The same
  // command succeeds below for a display not yet bound.
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_BIND_CONNECTED, &req), -1) << "bound already";
  TVoBindRequest more{Display(2), nullptr};
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_BIND_CONNECTED, &more), 0);
}

// The host's snapshot message: the manager reads word 112 and writes the
// picture's length and package back.
void *SnapMessage(int32_t word) {
  // The message must come from this allocator because a channel that accepts it keeps the pointer
  // and may free it itself. Zeroing leaves the length and package fields empty until an answer
  // fills them.
  void *m = qxmem_GlobalAlloc(512);
  std::memset(m, 0, 512);
  std::memcpy(static_cast<char *>(m) + FEEDBAY_SNAPMSG_WORD_AT, &word, 4);
  return m;
}

// A channel holds one outstanding message at a time. The test follows it from the request, through
// the display's callback, to the host event, then checks when a newer message may take its place.
TEST_F(Displays, LocalSnapshotGoesThroughTheDisplayAndBackToTheHost) {
  TIpChan *c = Live(1);
  TVo *vo = Display(4, 3);
  void *msg = SnapMessage(77);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, msg), -1) << "no decoder";
  ASSERT_EQ(Bind(c, vo), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, nullptr), -1);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, msg), 0);
  QxVoSnapRequest req{};
  ASSERT_EQ(qxhost_snapshot_last(&req), 0);
  // Device 4 and kind 3 are the display's own numbers, the size is the stream's, and 77 is the
  // word read from the message.
  EXPECT_EQ(req.m_iMode, 2);
  EXPECT_EQ(req.m_iKind, 3);
  EXPECT_EQ(req.m_iDev, 4);
  EXPECT_EQ(req.m_iWidth, 1280);
  EXPECT_EQ(req.m_iHeight, 720);
  EXPECT_EQ(req.m_iMsgWord, 77);
  EXPECT_NE(req.m_pCallback, nullptr);

  // A second request while the first is out, 60 s later: refused.
  uptime_ += 60;
  void *again = SnapMessage(1);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, again), -1);

  const std::vector<unsigned char> jpeg = Bytes(300, 0xD8);
  // Cleared so that the single success event counted below can only come from this completion.
  Host().Clear();
  EXPECT_EQ(qxhost_snapshot_complete(jpeg.data(), static_cast<int>(jpeg.size())), 0);
  ASSERT_EQ(Host().Count(IPCHAN_SNAP_OK, 0), 1);
  EXPECT_EQ(reinterpret_cast<void *>(Host().Take()[0].value), msg);
  int32_t len;
  void *pkg;
  std::memcpy(&len, static_cast<char *>(msg) + FEEDBAY_SNAPMSG_LEN_AT, 4);
  std::memcpy(&pkg, static_cast<char *>(msg) + FEEDBAY_SNAPMSG_PACK_AT, sizeof pkg);
  EXPECT_EQ(len, 300);
  EXPECT_EQ(std::memcmp(static_cast<char *>(pkg) + DATACENTER_PACK_HEAD, jpeg.data(), 300), 0);
  // The reference to the picture passed to the host along with the message, so the test, acting as
  // host, has to release both.
  datacenter_PackageRelease(pkg);
  qxmem_GlobalFree(msg);

  // The answered request no longer blocks a new one.
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, again), 0);
  // An unanswered one blocks for 120 s, then a newer one replaces it.
  uptime_ += 119;
  void *third = SnapMessage(3);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, third), -1);
  // 119 + 11 = 130 seconds since the accepted request. The refused attempt in between did not
  // restart the wait, or only 11 seconds would count.
  uptime_ += 11;
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, third), 0) << "130 s after: the stale message goes";
  EXPECT_EQ(c->m_pSnapMsg.load(), third);

  char dump[FEEDBAY_DUMP_SIZE];
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_DUMP, dump), 0);
  // Three requests were accepted (the first, the one after its answer and the replacement) and one
  // was answered. The refused attempts are not counted.
  EXPECT_NE(std::strstr(dump, "SnapCnt     SnapCallBkCnt   SnapCallBkErr1  SnapCallBkErr2  \n"
                              "3           1               0               0"),
            nullptr)
      << dump;
}

TEST_F(Displays, SnapshotRefusalsAndTheCameraPath) {
  TIpChan *c = Live(1);
  TVo *wide = Display(1, 2);  // a kind that takes no local picture
  ASSERT_EQ(Bind(c, wide), 0);
  // Every refusal leaves the message with the host, which may try again.
  void *msg = SnapMessage(0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, msg), -1);
  // The channel must not keep a refused message: the caller still owns it and passes the same
  // pointer again below.
  EXPECT_EQ(c->m_pSnapMsg.load(), nullptr);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_UNBIND, wide), 0);
  ASSERT_EQ(Bind(c, Display(2, 21)), 0);
  qxhost_snapshot_answer(-9);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, msg), -9);
  EXPECT_EQ(c->m_pSnapMsg.load(), nullptr);
  // A display error after the request was prepared has to undo both the stored message and the
  // busy mark. Otherwise the retry below, made with no time passing, would be refused.
  EXPECT_EQ(g_iSnapBusy, 0);
  qxhost_snapshot_answer(0);
  ASSERT_EQ(Cmd(c, IPCHAN_CMD_SNAPSHOT, msg), 0) << "at once: nothing was held";

  // The camera takes the picture: a private-protocol channel asks its third
  // stream, whose record the snapshot's id goes to.
  TIpChan *p = Live(2, 0);
  ASSERT_EQ(Bind(p, Display(3)), 0);
  // With this flag set the request goes to the plug-in instead of the display, and it needs the
  // third stream's record to hold the id.
  p->m_iSnapIpcNvr = 1;
  void *m3 = SnapMessage(0);
  EXPECT_EQ(Cmd(p, IPCHAN_CMD_SNAPSHOT, m3), -1) << "no third stream";
  ASSERT_EQ(Cmd(p, IPCHAN_CMD_START + MSG_STREAM3_OFFSET, nullptr), 0);
  ASSERT_NE(p->m_pPicIpChan.load(), nullptr);
  {
    // Starting the third stream also calls the plug-in, so the record is emptied to leave just the
    // snapshot's call. The scope gives the lock back before the next command adds to the same
    // list.
    std::lock_guard<std::mutex> g(priv_->lock);
    priv_->slotCalls.clear();
  }
  ASSERT_EQ(Cmd(p, IPCHAN_CMD_SNAPSHOT, m3), 0);
  std::lock_guard<std::mutex> g(priv_->lock);
  ASSERT_EQ(priv_->slotCalls.size(), 1u);
  EXPECT_EQ(priv_->slotCalls[0].slot, "DoCmd");
  EXPECT_EQ(priv_->slotCalls[0].id, IPCHAN_CMD_SNAPSHOT);
  // The call uses the main stream's handle, but its value is the id stored in the third stream's
  // record. Intake compares that id with the one inside an arriving composite snapshot to
  // recognise the answer.
  EXPECT_EQ(priv_->slotCalls[0].handle, p->m_pMchan.load());
  EXPECT_EQ(priv_->slotCalls[0].value, p->m_pPicIpChan.load()->m_iSnapId.load());
}

}  // namespace
}  // namespace fbtest
