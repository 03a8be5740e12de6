// On-screen displays: conversions, reading and changes against the fake
// camera's kept OSD list (Media and Media 2).
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "fake_camera.h"
#include "qx_test.h"
#include "plugin/onvif_device.h"
#include "soap/onvif_osd.h"

using namespace onvif;

// Checks the pure conversions without a camera: colours between packed RGB and the camera's YCbCr,
// pixel positions to corner names, and date and time patterns to the order, separator and code the
// host uses.
TEST(OnvifOsdConversions, ColoursCornersAndDateFormats) {
  float w[3], k[3];
  // White becomes Y 235 and black Y 16, the limited video range, with 128 as neutral chroma. A
  // full-range formula would give 255 and 0 and fail here.
  ColorPrivate2Onvif(0xFFFFFF, w);
  EXPECT_NEAR(235.0, w[0], 0.1);
  EXPECT_NEAR(128.0, w[1], 0.01);
  EXPECT_NEAR(128.0, w[2], 0.01);
  int rgb = 0;
  ColorOnvif2Private(w, &rgb);
  EXPECT_EQ(0xFEFEFE, rgb);  // each component truncated
  ColorPrivate2Onvif(0, k);
  EXPECT_NEAR(16.0, k[0], 0.01);
  ColorOnvif2Private(k, &rgb);
  EXPECT_EQ(0, rgb);
  // Pure red in the same range: Y is 16 + 0.257 * 255 = 81.535. It shows that the two chroma
  // values are not swapped, which white and black cannot show.
  float red[3] = {81.535f, 90.26f, 239.945f};
  ColorOnvif2Private(red, &rgb);
  // Red sits in the top byte of the packed colour. Truncation may cost a step, hence 0xFE and not
  // 0xFF.
  EXPECT_EQ(0xFE, rgb >> 16);  // camera red reads back red
  EXPECT_LT(rgb & 0xFFFF, 0x0303);

  // A null name marks a position that must be refused. The picture is split at 960 and 540, and
  // the split itself counts as right and lower. The far edge is still inside, so a top of 1080
  // passes while a left of 1921 does not.
  struct Corner {
    int left, top;
    const char *name;
  } corners[] = {{960, 540, "LowerRight"}, {959, 539, "UpperLeft"}, {1919, 0, "UpperRight"},
                 {0, 1080, "LowerLeft"},   {1921, 0, nullptr},       {-1, 5, nullptr}};
  TVideoParam v{};
  v.m_iWidth = 1920;
  v.m_iHeight = 1080;
  for (const Corner &c : corners) {
    SCOPED_TRACE(c.left);
    v.m_OsdChanTitle.m_iLeft = c.left;
    v.m_OsdChanTitle.m_iTop = c.top;
    char out[32] = "";
    EXPECT_EQ(c.name ? 0 : -1, OsdFourPositon(ONVIF_OSD_TITLE, &v, out, sizeof(out)));
    if (c.name) {
      EXPECT_STREQ(c.name, out);
    }
  }

  // The order is 0 for year first, 1 for month first and 2 for day first, with 0x200 added for a
  // 12-hour time. The code is what the order and separator convert to, with -1 for a pair that has
  // none. A missing time pattern is accepted and leaves the 24-hour form.
  struct Format {
    const char *date, *time;
    int result, order, sep, code;
  } formats[] = {
      {"dd-MM-yyyy", "HH:mm:ss", 0, 2, '-', -1},  // day first needs '/'
      {"dd/MM/yyyy", "HH:mm:ss", 0, 2, '/', 13},
      {"yyyy/MM/dd", "hh:mm:ss tt", 0, 0x200, '/', 11},
      {"yyyy-MM-dd", "HH:mm:ss", 0, 0, '-', 1},
      {"MM/dd/yyyy", nullptr, 0, 1, '/', 12},
      {"yyyy.MM.dd", "HH:mm:ss", -1, 0, 0, 0},  // no separator known
      {"dd/MM/yy", "HH:mm:ss", -1, 0, 0, 0},    // too short
      {"MMM dd yyyy", "HH:mm:ss", -1, 0, 0, 0}, // "dd" in no known place
  };
  for (const Format &f : formats) {
    SCOPED_TRACE(f.date);
    TOsdTime t{};
    ASSERT_EQ(f.result, DateAndTimeConvertToInt(f.date, f.time, &t));
    // After a refusal only the result counts; the table gives no meaning to the order and
    // separator of such a row.
    if (f.result != 0) continue;
    EXPECT_EQ(f.order, t.m_iFormate);
    EXPECT_EQ(f.sep, t.m_iSeparator);
    EXPECT_EQ(f.code, onvif_SetOsdTimeConvert(t.m_iFormate, t.m_iSeparator));
  }
}

namespace {

// `osd`: the members of the camera's overlay set-up.
std::string Config(const std::string &osd = "") { return CameraConfig("\"osd\": {" + osd + "}"); }

// Logged on, with a 1080p main stream.
void Logon(TestDevice &d, const FakeCamera &cam, int mediaVer) {
  // Positions are kept in pixels but travel as fractions of the picture, so the size has to be set
  // before any OSD is read or written.
  LogonProfiles(d, cam, mediaVer);
  TVideoParam &v = d.main[0].m_tVideoParam;
  v.m_iWidth = 1920;
  v.m_iHeight = 1080;
}


// Gives the name under which the fake camera records a request, for example media2_SetOSD for
// version 2.
std::string Op(int ver, const char *name) { return std::string(ver == 1 ? "media_" : "media2_") + name; }

}  // namespace

// One read must fill everything the later change tests start from: the title, the time stamp and
// the first text line, each with the token that a change or a deletion has to name.
TEST(OnvifOsd, ReadFillsTitleStampAndLines) {
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    FakeCamera cam(Config());
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, ver);
    TVideoParam &v = d.main[0].m_tVideoParam;
    ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
    EXPECT_EQ(1, v.m_iOsdTitleEnable);
    EXPECT_STREQ("Gate 1", v.m_OsdChanTitle.m_strText);
    EXPECT_STREQ("OSD_T", v.m_OsdTitleToken);
    EXPECT_EQ(0, v.m_OsdChanTitle.m_iLeft);
    EXPECT_EQ(0, v.m_OsdChanTitle.m_iTop);
    EXPECT_EQ(1, v.m_iOsdTimeEnable);
    EXPECT_EQ(0, v.m_OsdTime.m_iFormate);
    EXPECT_EQ('-', v.m_OsdTime.m_iSeparator);
    EXPECT_EQ(0xFE, v.m_OsdTime.m_iColor >> 16);
    EXPECT_STREQ("Line A", v.m_OsdText[0].m_strText);
    EXPECT_STREQ("OSD_L0", v.m_OsdTextToken[0]);
    // 960 and 540 are the middle of the 1920 x 1080 picture from Logon.
    EXPECT_EQ(960, v.m_OsdText[0].m_iLeft);
    EXPECT_EQ(540, v.m_OsdText[0].m_iTop);
    // Options with Custom (0x11), a custom position with coordinates, a
    // corner without (0x22), a font colour (0x100).
    EXPECT_EQ(0x133, v.m_cOsdType);
    EXPECT_TRUE(d.main[0].m_iCapbility & (1 << 13));
    ASSERT_EQ(1u, cam.Requests(Op(ver, "GetOSDs")).size());
    // The request must carry the source configuration token that goes with the service in use. The
    // two expected tokens differ, so mixing up the profile tables would show here.
    EXPECT_TRUE(BodyHas(cam.Requests(Op(ver, "GetOSDs"))[0], ver == 1 ? "VSCVS1" : "VSC1"));
    // Sub streams carry no OSD.
    EXPECT_EQ(-1, onvif_GetOsdInfo(&d.sub[0]));
  }
}

namespace {

// Replaces the first occurrence only. When the text is not found, the string comes back unchanged,
// so a case built with it depends on the fixture's exact wording.
std::string Replace(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// A camera that marks its title in the text configuration's extension: the
// title is the marked OSD wherever it stands, and a changed title goes back
// with its mark.
TEST(OnvifOsd, MarkedTitleIsReadFromTheExtensionAndKeepsItsMark) {
  for (int ver : {1, 2}) {
    SCOPED_TRACE(ver);
    FakeCamera cam(Config("\"initial\": \"media_GetOSDs_marked.xml\""));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, ver);
    TVideoParam &v = d.main[0].m_tVideoParam;
    ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
    EXPECT_EQ(1, v.m_iOsdTitleEnable);
    EXPECT_STREQ("Gate 1", v.m_OsdChanTitle.m_strText);
    EXPECT_STREQ("OSD_T", v.m_OsdTitleToken);
    // A quarter of 1920 and of 1080: on the camera's scale from -1 to 1, these pixels lie halfway
    // between the edge and the middle.
    EXPECT_EQ(480, v.m_OsdChanTitle.m_iLeft);
    EXPECT_EQ(270, v.m_OsdChanTitle.m_iTop);
    EXPECT_STREQ("Line A", v.m_OsdText[0].m_strText);
    EXPECT_STREQ("OSD_L0", v.m_OsdTextToken[0]);
    EXPECT_STREQ("Line B", v.m_OsdText[1].m_strText);
    EXPECT_STREQ("OSD_L1", v.m_OsdTextToken[1]);
    // The full width is a valid position, the same limit the corner conversion keeps.
    EXPECT_EQ(1920, v.m_OsdText[1].m_iLeft);
    EXPECT_EQ(1, v.m_iOsdTimeEnable);

    // A change is handed over as a full copy of the record with the wanted fields altered. The
    // channel's own record is left for the set function to update.
    TVideoParam np = v;
    snprintf(np.m_OsdChanTitle.m_strText, sizeof(np.m_OsdChanTitle.m_strText), "Hall");
    ASSERT_EQ(0, onvif_SetOsdTitle(&d.main[0], &np));
    auto sent = cam.Requests(Op(ver, "SetOSD"));
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(BodyHas(sent[0], "OSD_T")) << sent[0];
    EXPECT_TRUE(BodyHas(sent[0], "<tt:PlainText>Hall</tt:PlainText>")) << sent[0];
    // The mark has to be sent back with the new text; without it the next read would no longer
    // recognise this OSD as the title.
    EXPECT_TRUE(BodyHas(sent[0], ">true</tt:ChannelName>")) << sent[0];
    // The camera's list is read into a copy, so what is checked is what the camera now stores and
    // the channel's record is not touched.
    TVChan fresh = d.main[0];
    ASSERT_EQ(0, onvif_GetOsdInfo(&fresh));
    EXPECT_STREQ("Hall", fresh.m_tVideoParam.m_OsdChanTitle.m_strText);
    EXPECT_STREQ("OSD_T", fresh.m_tVideoParam.m_OsdTitleToken);
  }
}

// Marks the reader cannot trust send the whole list to the reader by
// position; a list with no title marked has no title.
TEST(OnvifOsd, IncompleteMarksFallBackToPositions) {
  // The cases are made by altering one spot of the marked fixture, so that each differs from a
  // good answer in a single respect.
  const std::string marked =
      qxtest::ReadFile(std::string(ONVIF_PEER_DIR) + "/fixtures/media_GetOSDs_marked.xml");
  ASSERT_FALSE(marked.empty());
  const std::string lineB = "<tt:PlainText>Line B</tt:PlainText>";
  struct Case {
    const char *what;
    std::string osds;
    const char *title, *titleToken, *line0, *line1;
  } cases[] = {
      {"one text without a mark",
       Replace(marked, lineB + "<tt:Extension><tt:ChannelName>false</tt:ChannelName></tt:Extension>", lineB),
       "Line A", "OSD_L0", "Gate 1", "Line B"},
      {"a mark neither true nor false", Replace(marked, "<tt:ChannelName>false", "<tt:ChannelName>yes"), "Line A",
       "OSD_L0", "Gate 1", "Line B"},
      {"another element first",
       Replace(marked, "<tt:Extension><tt:ChannelName>true",
               "<tt:Extension><tt:Other>1</tt:Other><tt:ChannelName>true"),
       "Line A", "OSD_L0", "Gate 1", "Line B"},
      {"no title marked", Replace(marked, ">true<", ">false<"), "", "", "Line A", "Gate 1"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The camera loads its list from a file, so each round writes its altered answer before the
    // camera starts.
    std::string file = qxtest::WorkDir() + "/osds.xml";
    ASSERT_TRUE(qxtest::WriteFile(file, k.osds));
    FakeCamera cam(Config("\"initial\": \"" + file + "\""));
    ASSERT_TRUE(cam.ok());
    TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
    Logon(d, cam, 1);
    TVideoParam &v = d.main[0].m_tVideoParam;
    ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
    EXPECT_STREQ(k.title, v.m_OsdChanTitle.m_strText);
    EXPECT_EQ(k.title[0] ? 1 : 0, v.m_iOsdTitleEnable);
    // Without a title there is no token to expect, so it is compared only where the case names
    // one.
    if (k.titleToken[0]) {
      EXPECT_STREQ(k.titleToken, v.m_OsdTitleToken);
    }
    EXPECT_STREQ(k.line0, v.m_OsdText[0].m_strText);
    EXPECT_STREQ(k.line1, v.m_OsdText[1].m_strText);
  }
}

namespace {

// A change case: the parameters to change, the operation, what the camera
// must have received and the result.
struct Change {
  const char *name;
  // Works on a copy of the record as read from the camera, so a row states only what differs.
  void (*edit)(TVideoParam *);
  int (*call)(TVChan *, const TVideoParam *);
  // In these rows 99 stands for a change that cannot be expressed, such as a sixth text line or a
  // title colour, and -1 for a value that is itself bad, such as broken text or a position outside
  // the picture.
  int result;
  const char *sentOp;   // null: no change request at all
  const char *sentText;
  int report;           // id reported after success, or 0
};

int TextLine0(TVChan *c, const TVideoParam *p) { return onvif_SetOsdTextCfg(c, p, 0); }
int TextLine1(TVChan *c, const TVideoParam *p) { return onvif_SetOsdTextCfg(c, p, 1); }
int TextLine5(TVChan *c, const TVideoParam *p) { return onvif_SetOsdTextCfg(c, p, 5); }

// Text for a line without an OSD creates one, emptied text deletes it, and a change to an existing
// OSD sets it. The cut title ends in two bytes of a three-byte UTF-8 character, which cannot be
// sent as valid text. For the green stamp, Y is 16 + 0.504 * 255, about 144.5.
const Change kChanges[] = {
    {"title text", [](TVideoParam *v) { StrlCpy(v->m_OsdChanTitle.m_strText, "Hall", 256); }, onvif_SetOsdTitle, 0,
     "SetOSD", "<tt:PlainText>Hall</tt:PlainText>", 0x101},
    {"title cut inside a character",
     [](TVideoParam *v) { StrlCpy(v->m_OsdChanTitle.m_strText, "Hall \xe4\xb8", 256); }, onvif_SetOsdTitle, -1,
     nullptr, nullptr, 0},
    {"new text line", [](TVideoParam *v) { StrlCpy(v->m_OsdText[1].m_strText, "Door", 512); }, TextLine1, 0,
     "CreateOSD", "<tt:PlainText>Door</tt:PlainText>", 0x121},
    {"emptied text line", [](TVideoParam *v) { v->m_OsdText[0].m_strText[0] = 0; }, TextLine0, 0, "DeleteOSD",
     "OSD_L0", 0x121},
    {"line number 5", [](TVideoParam *) {}, TextLine5, 99, nullptr, nullptr, 0},
    {"stamp off", [](TVideoParam *v) { v->m_iOsdTimeEnable = 0; }, onvif_SetOsdDisplay_DateTime, 0, "DeleteOSD",
     "OSD_D", 0x110},
    {"stamp day first with '-'",
     [](TVideoParam *v) {
       // Day first with '-' is the pair for which the conversion test above expects code -1, so
       // the change is refused before a request is made.
       v->m_OsdTime.m_iFormate = 2;
       v->m_OsdTime.m_iSeparator = '-';
     },
     onvif_SetOsdTime, 99, nullptr, nullptr, 0},
    {"stamp day first with '/'",
     [](TVideoParam *v) {
       // Together this is 0x202: day first with a 12-hour clock, which is why the time pattern
       // sent ends in "tt".
       v->m_OsdTime.m_iFormate = 2 | 0x200;
       v->m_OsdTime.m_iSeparator = '/';
     },
     onvif_SetOsdTime, 0, "SetOSD", "<tt:DateFormat>dd/MM/yyyy</tt:DateFormat><tt:TimeFormat>hh:mm:ss tt", 0x111},
    {"stamp colour", [](TVideoParam *v) { v->m_OsdTime.m_iColor = 0x00FF00; }, onvif_SetOsdColor_DateTime, 0,
     "SetOSD", "<tt:Color X=\"144.5", 0x111},
    // The title OSD carries no colour: the camera cannot take one.
    {"title colour", [](TVideoParam *v) { v->m_OsdChanTitle.m_iColor = 0x00FF00; }, onvif_SetOsdColor_Title, 99,
     nullptr, nullptr, 0},
    {"title moved to a corner",
     [](TVideoParam *v) {
       // 1500 is right of 960 and 900 is below 540, hence LowerRight in the request.
       v->m_OsdChanTitle.m_iLeft = 1500;
       v->m_OsdChanTitle.m_iTop = 900;
     },
     onvif_SetOsdDisplay_Title, 0, "SetOSD", "<tt:Type>LowerRight</tt:Type>", 0x100},
    {"title outside the picture", [](TVideoParam *v) { v->m_OsdChanTitle.m_iLeft = 2000; },
     onvif_SetOsdDisplay_Title, -1, nullptr, nullptr, 0},
};

}  // namespace

namespace {

// Runs each row against a fresh camera and device, so no change builds on another. A row that is
// refused must leave no trace in requests, record or reports; one that is accepted must show up in
// all three and read back the same.
void RunChanges(int ver) {
  {
    for (const Change &c : kChanges) {
      SCOPED_TRACE(std::string(c.name) + (ver == 1 ? " media 1" : " media 2"));
      FakeCamera cam(Config());
      ASSERT_TRUE(cam.ok());
      TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
      Logon(d, cam, ver);
      ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
      // Kept apart from the edited copy, to compare the channel's record with after a refusal.
      TVideoParam before = d.main[0].m_tVideoParam;
      TVideoParam np = before;
      c.edit(&np);
      reportlog::Start();
      EXPECT_EQ(c.result, c.call(&d.main[0], &np));
      size_t changes = 0;
      // All three kinds of change are counted, so a refused change cannot slip through as a
      // different operation.
      for (const char *op : {"SetOSD", "CreateOSD", "DeleteOSD"}) changes += cam.Requests(Op(ver, op)).size();
      if (!c.sentOp) {
        EXPECT_EQ(0u, changes);
      } else {
        auto sent = cam.Requests(Op(ver, c.sentOp));
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(BodyHas(sent[0], c.sentText)) << sent[0];
      }
      if (c.result != 0) {
        // A refusal must not leave even part of the wanted values in the record, or the host would
        // show something the camera does not have.
        EXPECT_EQ(0, memcmp(&before, &d.main[0].m_tVideoParam, sizeof(before)));
        EXPECT_TRUE(reportlog::All().empty());
        continue;
      }
      EXPECT_FALSE(reportlog::Of(1, c.report).empty());
      // The camera's list now reads back as the channel holds it.
      TVChan fresh = d.main[0];
      ASSERT_EQ(0, onvif_GetOsdInfo(&fresh));
      // a is the record as the change left it, b the same channel as just read from the camera.
      const TVideoParam &a = d.main[0].m_tVideoParam, &b = fresh.m_tVideoParam;
      EXPECT_STREQ(a.m_OsdChanTitle.m_strText, b.m_OsdChanTitle.m_strText);
      EXPECT_EQ(a.m_iOsdTimeEnable, b.m_iOsdTimeEnable);
      EXPECT_EQ(a.m_OsdTime.m_iFormate, b.m_OsdTime.m_iFormate);
      // The tokens are compared because a created line must take over the one the camera assigned
      // and a deleted line must lose its own; later changes address the OSD by it.
      for (int i = 0; i < 2; ++i) EXPECT_STREQ(a.m_OsdTextToken[i], b.m_OsdTextToken[i]) << i;
    }
  }
}

}  // namespace

TEST(OnvifOsd, MediaOneChangesReachTheCameraAndOnlyAcceptedOnesAreKept) { RunChanges(1); }
TEST(OnvifOsd, MediaTwoChangesReachTheCameraAndOnlyAcceptedOnesAreKept) { RunChanges(2); }

TEST(OnvifOsd, TextThatDoesNotFitIsRefused) {
  FakeCamera cam(Config());
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 1);
  // The logon may already have sent requests, so the count is compared with this one and not with
  // zero.
  size_t before = cam.Requests().size();
  TVideoParam np = d.main[0].m_tVideoParam;
  // The whole buffer is filled without a final zero, so the check has to stop at the buffer's size
  // and refuse before the text is used as a string.
  memset(np.m_OsdText[2].m_strText, 'x', sizeof(np.m_OsdText[2].m_strText));  // no terminator
  EXPECT_EQ(-1, onvif_SetOsdTextCfg(&d.main[0], &np, 2));
  EXPECT_EQ(before, cam.Requests().size());
}

TEST(OnvifOsd, CreationRefusedWithCoordinatesIsRetriedWithCorners) {
  // This camera turns down an OSD that is placed by coordinates.
  FakeCamera cam(Config("\"coords\": false"));
  ASSERT_TRUE(cam.ok());
  TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
  Logon(d, cam, 2);
  ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
  TVideoParam np = d.main[0].m_tVideoParam;
  np.m_iOsdTimeEnable = 0;
  // The stamp exists at first, and switching on an existing one would not create anything.
  // Removing it forces the next call to use CreateOSD.
  ASSERT_EQ(0, onvif_SetOsdDisplay_DateTime(&d.main[0], &np));  // deleted
  // The wanted state is taken again from the channel, because the deletion has changed the record.
  np = d.main[0].m_tVideoParam;
  np.m_iOsdTimeEnable = 1;
  np.m_OsdTime.m_iLeft = 1800;
  np.m_OsdTime.m_iTop = 20;
  // Reports are collected from here on, so the ones checked below belong to the creation and not
  // to the deletion.
  reportlog::Start();
  ASSERT_EQ(0, onvif_SetOsdDisplay_DateTime(&d.main[0], &np));
  auto creates = cam.Requests("media2_CreateOSD");
  // The first request carries the exact position and is refused; the second gives only the nearest
  // corner. 1800 is right of 960 and 20 is above 540, so that is UpperRight.
  ASSERT_EQ(2u, creates.size());
  EXPECT_TRUE(BodyHas(creates[0], "<tt:Pos "));
  EXPECT_FALSE(BodyHas(creates[1], "<tt:Pos "));
  EXPECT_TRUE(BodyHas(creates[1], "<tt:Type>UpperRight</tt:Type>"));
  EXPECT_EQ(1, d.main[0].m_tVideoParam.m_iOsdTimeEnable);
  ASSERT_FALSE(reportlog::Of(1, 0x110).empty());
  // The retry has to count as a plain success: the last report says the stamp is on.
  EXPECT_EQ(1, reportlog::Of(1, 0x110).back().value);
}

namespace {

// A change the camera answers OK for but does not (wholly) take: the record
// and the report must give what the camera then has.
struct Kept {
  const char *name;
  // "keep" lists elements whose old value the camera retains, and "fixed" lists OSDs it does not
  // delete, in both cases while answering OK.
  const char *osd;  // the camera's overlay set-up
  void (*edit)(TVideoParam *);
  int (*call)(TVChan *, const TVideoParam *);
  int report;  // id of the record's report
  // A function and not a value, since each case looks at different fields of the record.
  void (*expect)(const TVideoParam &);
};

// Each row expects the values from before the change, the ones the read test finds: Gate 1 at 0,
// 0, Line A, and a stamp in the form yyyy-MM-dd. The calls succeed, so only reading the list again
// can reveal that nothing changed.
const Kept kKept[] = {
    {"title text", "\"keep\": [\"PlainText\"]",
     [](TVideoParam *v) { StrlCpy(v->m_OsdChanTitle.m_strText, "Hall", 256); }, onvif_SetOsdTitle, 0x101,
     [](const TVideoParam &v) { EXPECT_STREQ("Gate 1", v.m_OsdChanTitle.m_strText); }},
    {"title moved", "\"keep\": [\"Position\"]",
     [](TVideoParam *v) {
       v->m_OsdChanTitle.m_iLeft = 1500;
       v->m_OsdChanTitle.m_iTop = 900;
     },
     onvif_SetOsdDisplay_Title, 0x101,
     [](const TVideoParam &v) {
       EXPECT_EQ(0, v.m_OsdChanTitle.m_iLeft);
       EXPECT_EQ(0, v.m_OsdChanTitle.m_iTop);
       // The failed move must not be mistaken for a title that is gone.
       EXPECT_EQ(1, v.m_iOsdTitleEnable);
     }},
    {"text line", "\"keep\": [\"PlainText\"]", [](TVideoParam *v) { StrlCpy(v->m_OsdText[0].m_strText, "Door", 512); },
     TextLine0, 0x121, [](const TVideoParam &v) { EXPECT_STREQ("Line A", v.m_OsdText[0].m_strText); }},
    {"stamp format", "\"keep\": [\"DateFormat\", \"TimeFormat\"]",
     [](TVideoParam *v) {
       v->m_OsdTime.m_iFormate = 2 | 0x200;
       v->m_OsdTime.m_iSeparator = '/';
     },
     onvif_SetOsdTime, 0x111,
     [](const TVideoParam &v) {
       // The wanted 0x202 with '/' has to give way to order 0 with '-', in both fields, or the
       // record would describe a format that is not on screen.
       EXPECT_EQ(0, v.m_OsdTime.m_iFormate);
       EXPECT_EQ('-', v.m_OsdTime.m_iSeparator);
     }},
    {"stamp colour", "\"keep\": [\"FontColor\"]", [](TVideoParam *v) { v->m_OsdTime.m_iColor = 0x00FF00; },
     onvif_SetOsdColor_DateTime, 0x111, [](const TVideoParam &v) { EXPECT_EQ(0xFE, v.m_OsdTime.m_iColor >> 16); }},
    {"stamp that cannot be removed", "\"fixed\": [\"OSD_D\"]", [](TVideoParam *v) { v->m_iOsdTimeEnable = 0; },
     onvif_SetOsdDisplay_DateTime, 0x111, [](const TVideoParam &v) { EXPECT_EQ(1, v.m_iOsdTimeEnable); }},
};

// The report's record is the channel's own (the host reads it there).
const void *ReportedRecord(const TVideoParam &v, int id) {
  switch (id) {
    case 0x101: return &v.m_OsdChanTitle;
    case 0x111: return &v.m_OsdTime;
    case 0x121: return &v.m_OsdText[0];
  }
  return nullptr;
}

}  // namespace

TEST(OnvifOsd, ChangesReportWhatTheCameraKeeps) {
  for (int ver : {1, 2}) {
    for (const Kept &k : kKept) {
      SCOPED_TRACE(std::string(k.name) + (ver == 1 ? " media 1" : " media 2"));
      FakeCamera cam(Config(k.osd));
      ASSERT_TRUE(cam.ok());
      TestDevice d("127.0.0.2", cam.port(), "admin", "secret");
      Logon(d, cam, ver);
      ASSERT_EQ(0, onvif_GetOsdInfo(&d.main[0]));
      TVideoParam np = d.main[0].m_tVideoParam;
      k.edit(&np);
      reportlog::Start();
      // The result is 0 even though the camera ignored the change: it did accept the request, and
      // the difference shows only in the record and the report.
      ASSERT_EQ(0, k.call(&d.main[0], &np));
      // A reference and not a copy, because the addresses inside the channel's record are compared
      // below.
      const TVideoParam &v = d.main[0].m_tVideoParam;
      k.expect(v);
      auto rep = reportlog::Of(1, k.report);
      ASSERT_FALSE(rep.empty());
      // The report carries a pointer as its value. It must point into the channel's record and not
      // into np, which is gone once the caller returns.
      EXPECT_EQ(reinterpret_cast<intptr_t>(ReportedRecord(v, k.report)), rep.front().value);
      // The on/off call reports the switch as well. For the stamp that cannot be removed this must
      // say 1, the state on the camera, and not the 0 that was asked for.
      if (k.call == onvif_SetOsdDisplay_DateTime) {
        ASSERT_FALSE(reportlog::Of(1, 0x110).empty());
        EXPECT_EQ(v.m_iOsdTimeEnable, reportlog::Of(1, 0x110).back().value);
      }
    }
  }
}
