// Smart-alert and analytics builders in-process, through the attribute and
// command dispatch, on a device whose command connection records what it
// is given: one row per builder case with the exact texts (or nothing) and
// the result. Host records are filled with their own byte offsets as
// values, so a field's value names the offset it was read from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmd/qxr_picture.h"
#include "cmd/qxr_settings.h"
#include "cmd/qxr_vca.h"
#include "plugkit/byte_reader.h"
#include "qxr_test_util.h"
#include "wire/qxr_frames.h"

using namespace qxrtest;

namespace {

// Command texts in the order they were sent. Rows compare the whole vector, so an extra, missing
// or swapped text fails the row. SetUp() and Run() empty it.
std::vector<std::string> g_texts;
// Takes the place of the connection's send function. A frame is recorded if its first four bytes,
// read little-endian, equal QXR_CMD_MAGIC, and then without its QXR_HEAD_LEN header bytes; other
// frames are dropped. Both cases report 0, so a failing send is not covered by these tests.
int SendRec(qx_connection *, const void *data, int len) {
  std::string f(static_cast<const char *>(data), static_cast<size_t>(len));
  if (plugkit::LoadU32le(f.data()) == QXR_CMD_MAGIC) g_texts.push_back(f.substr(QXR_HEAD_LEN));
  return 0;
}

// The leading address has to equal the m_cCmdPrefix set in SetUp(). Rows pass just the
// TAB-separated fields from PARASET or CMD on; the three newlines close the text.
std::string T(const std::string &fields) { return "10.0.0.9\tPROXY\t" + fields + "\n\n\n"; }

// A host record of `bytes` bytes whose every word holds its own offset.
struct Rec {
  explicit Rec(int bytes) : b(static_cast<size_t>(bytes), 0) {
    // The bound off + 4 <= bytes leaves a remainder of one to three bytes at zero.
    for (int off = 0; off + 4 <= bytes; off += 4) W(off, off);
  }
  // Copies through memcpy, so off need not be a multiple of four: the link-mode record has its
  // scene at offset 3. Nothing checks the bounds; off + 4 must stay within the record. Where two
  // chained writes overlap, the later one wins.
  Rec &W(int off, int v) {
    std::memcpy(&b[static_cast<size_t>(off)], &v, 4);
    return *this;
  }
  // Keeps the low byte of v and leaves the neighbouring bytes of the same word as they were.
  Rec &B(int off, int v) {
    b[static_cast<size_t>(off)] = static_cast<unsigned char>(v);
    return *this;
  }
  // A point list at `off`: the count, then the points.
  Rec &List(int off, std::vector<std::pair<int, int>> pts) {
    // The count goes to off, x of point i to off + 4 + 8 * i and y four bytes later. List(0x38,
    // ...) with three points fills 56 to 83; the slots behind keep their offsets, so a builder
    // reading one point too many would send 84:88.
    W(off, static_cast<int>(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) W(off + 4 + 8 * static_cast<int>(i), pts[i].first).W(off + 8 + 8 * static_cast<int>(i), pts[i].second);
    return *this;
  }
  // Points into b, so the Rec must outlive the call. It is not const because a builder may write
  // into the host's record, as the alarm link does.
  void *p() { return b.data(); }
  int Word(int off) const {
    int v;
    std::memcpy(&v, &b[static_cast<size_t>(off)], 4);
    return v;
  }
  std::vector<unsigned char> b;
};

// The texts that arm a rule: schedule enable, [seven all-day schedules],
// the snapshot link.
std::vector<std::string> Arm(int chn, int rule, int event, int scene, bool weekly) {
  // The rule and event pair is the same in each text built below.
  const std::string tail = "\t" + std::to_string(rule) + "\t" + std::to_string(event);
  std::vector<std::string> out = {T("PARASET\tSCHEDULE_ENABLE\t" + std::to_string(chn) + "\t4\t1" + tail + "\t0\t" +
                                    std::to_string(scene))};
  // weekly sits in the loop condition, so false adds no schedule text and Arm() returns two texts
  // instead of nine. d is the day field, 0 to 6; the first segment runs from 00:00 to 23:59 and is
  // on, the other three are zero and off.
  for (int d = 0; weekly && d < 7; ++d)
    out.push_back(T("PARASET\tALARM_SCHEDULE\t" + std::to_string(chn) + "\t4" + tail + "\t" + std::to_string(d) +
                    "\t00:00:23:59:1\t00:00:00:00:0\t00:00:00:00:0\t00:00:00:00:0\t" + std::to_string(scene)));
  out.push_back(T("PARASET\tALARMLINK\t" + std::to_string(chn) + "\t4" + tail + "\t5\t1\t0\t0\t" + std::to_string(scene)));
  return out;
}
// Joins in sending order. Whether a row puts Arm() first or second states if the rule is armed
// before or after its own text goes out.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Logged-on device of four channels with three open streams, whose command connection is the local
// conn with SendRec() behind it. Tests change the equipment type, logon state or product model on
// nvs() between batches of rows, and each Run() sees the device as the previous one left it.
class VcaCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    conn.connection_send = SendRec;
    nvs()->m_CmdConnect = &conn;
    nvs()->m_iLogonState = LOGON_SUCCESS;
    nvs()->m_iEquipType = 0;
    std::strcpy(nvs()->m_cCmdPrefix, "10.0.0.9");
    // Host channel numbers 10, 12 and 17 differ from the device channels 0, 2 and 1, so a text
    // that carried the wrong one of the two would not match.
    main0 = dev.Stream(0, NVS_STREAM_MAIN, {&h10});
    main2 = dev.Stream(2, NVS_STREAM_MAIN, {&h12});
    sub1 = dev.Stream(1, NVS_STREAM_SUB, {&h17});
    g_texts.clear();
  }
  // conn is declared after dev and is therefore destroyed first; the device must not keep a
  // pointer to it.
  void TearDown() override { nvs()->m_CmdConnect = nullptr; }
  NvsItem *nvs() { return dev.item; }

  struct Row {
    const char *what;
    std::function<int()> call;
    int result;
    // Empty means that nothing may be sent, which is checked for refused calls too.
    std::vector<std::string> texts;
  };
  // Device state and host records carry over from row to row; just the recorded texts start
  // afresh. The call has to come before the comparison of the texts, and EXPECT lets the remaining
  // rows run after a mismatch.
  void Run(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
      g_texts.clear();
      EXPECT_EQ(r.result, r.call()) << r.what;
      EXPECT_EQ(r.texts, g_texts) << r.what;
    }
  }
  // Captures the pointers and makes the call later, inside Run(). The record is therefore read as
  // it stands at that time, and it has to stay alive and in place until then.
  std::function<int()> Attr(VideoChannel *vc, int id, void *value) {
    return [vc, id, value] { return nvs_SetAttribute(vc, id, value); };
  }
  std::function<int()> Attr(int id, Rec &r) { return Attr(main0, id, r.p()); }

  Device dev{4};
  qx_connection conn{};
  HostChan h10{10}, h12{12}, h17{17};
  VideoChannel *main0 = nullptr, *main2 = nullptr, *sub1 = nullptr;
};

TEST_F(VcaCmds, SmartAlertTexts) {
  Rec cfg = Rec(8).W(0, 1).W(4, 0);
  // The bytes 0 to 4 and 7 get small values of their own because they are sent as single fields;
  // the words from 8 on keep their offsets. The word at 32 is the scene.
  Rec trip = Rec(36).B(0, 1).B(1, 2).B(2, 3).B(3, 4).B(4, 5).B(7, 7).W(32, 3);
  Rec peri = Rec(52).B(0, 1).B(1, 2).B(2, 3).B(3, 4).B(4, 5).B(7, 7).W(48, 0);
  // link and unlink differ in the word at 16 alone, so the second text in the unlink row comes
  // from that 0.
  Rec link = Rec(32).B(0, 1).B(1, 2).B(2, 3).B(3, 4).W(16, 1).W(24, 2);
  Rec unlink = Rec(32).B(0, 1).B(1, 2).B(2, 3).B(3, 4).W(16, 0).W(24, 2);
  Rec sch = Rec(12).B(0, 1).B(1, 0).B(2, 6).B(3, 0).W(4, 127).W(8, 1);
  Rec ev = Rec(8).W(0, 9).W(4, 2);
  Rec seg = Rec(12).W(0, 1).W(4, 600).W(8, 3);
  // Three single bytes, then the scene as a word at offset 3.
  Rec mode = Rec(8).B(0, 1).B(1, 3).B(2, 4).W(3, 2);
  // Line 0: ten points, the third repeats the first, eight looked at; line
  // 1: one point; line 2: none; line 3: two. Six lines announced.
  Rec draw = Rec(288).W(0, 5).W(4, 6).W(8, 6).W(284, 1);
  draw.List(12, {{1, 1}, {2, 2}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}});
  draw.W(12, 10).List(80, {{10, 10}}).List(148, {}).List(216, {{11, 11}, {12, 12}});
  Rec none = Rec(288).W(8, 0).W(284, 0);
  // Scenes go out as 65536 plus the number: scene 3 gives 65539, scene 0 gives 65536. The channel
  // switch has no scene field. In the lines row the announced 6 is sent unchanged, while four
  // lines follow it.
  std::vector<Row> rows = {
      {"channel switch", Attr(main2, 0x701, cfg.p()), 0, {T("PARASET\tALERT\tCFGCHN\t2\t1\t0")}},
      {"tripwire, scene 3", Attr(0x703, trip), 0,
       {T("PARASET\tALERT\tTRIPWIRE\t0\t65539\t1\t12\t2\t3\t4\t5\t2\t1\t8\t16\t20\t7\t24\t28")}},
      {"perimeter, with the blank after the fixed 1", Attr(0x702, peri), 0,
       {T("PARASET\tALERT\tPERIMETER\t0\t65536\t1\t8\t2\t3\t4\t5\t2\t1 \t12\t16\t7\t20\t24\t28\t32\t36\t40\t44")}},
      {"alarm link on", Attr(0x706, link), 0, {T("PARASET\tALERT\tALARMLINK\t0\t65538\t28\t1\t1\t12\t20\t2\t3\t4\t4")}},
      {"alarm link off: a second text with 5, 1, 0, 0", Attr(0x706, unlink), 0,
       {T("PARASET\tALERT\tALARMLINK\t0\t65538\t28\t1\t0\t12\t20\t2\t3\t4\t4"),
        T("PARASET\tALERT\tALARMLINK\t0\t65538\t28\t1\t0\t12\t20\t5\t1\t0\t0")}},
      {"alarm schedule", Attr(0x709, sch), 0, {T("PARASET\tALERT\tALARM_SCHEDULE\t0\t1\t65537\t0\t6\t127")}},
      {"event switch", Attr(0x70a, ev), 0, {T("PARASET\tALERT\tEVENTSET\t0\t65538\t9")}},
      {"scene time segment", Attr(0x70b, seg), 0, {T("PARASET\tALERT\tSCENETIMESEG\t0\t65539\t1\t600")}},
      {"link mode, scene unaligned", Attr(0x70c, mode), 0, {T("PARASET\tALERT\tLINKMODE\t0\t65538\t1\t3\t4")}},
      {"lines", Attr(0x70d, draw), 0,
       {T("PARASET\tALERT\tDRAWLINE\t0\t65537\t5\t6\t6\t0:0\t7\t1:1\t2:2\t3:3\t4:4\t5:5\t6:6\t7:7\t1\t10:10\t0\t2\t11:11"
          "\t12:12")}},
      {"no lines", Attr(0x70d, none), 0, {T("PARASET\tALERT\tDRAWLINE\t0\t65536\t0\t4\t0\t0:0")}},
      {"the sub stream names its device channel", Attr(sub1, 0x70a, ev.p()), 0,
       {T("PARASET\tALERT\tEVENTSET\t1\t65538\t9")}},
      {"no record", Attr(main0, 0x701, nullptr), QXR_ERR_ARG, {}},
      {"no handle", Attr(nullptr, 0x701, cfg.p()), QXR_ERR_ARG, {}},
      {"not logged on",
       [&] {
         // Offline for this one call. The result is held in r so that the logon state is restored
         // before returning; otherwise rows added behind this one would run offline.
         nvs()->m_iLogonState = LOGON_ING;
         int r = nvs_SetAttribute(main0, 0x70a, ev.p());
         nvs()->m_iLogonState = LOGON_SUCCESS;
         return r;
       },
       QXR_ERR_OBJECT, {}},
  };
  Run(rows);
}

// Most records here end in a scene, a rule number and a further word, so the numbers passed to
// Arm() are mostly offsets: the perimeter has its scene at 124 and its rule at 128, hence Arm(0,
// 128, 2, 124, true).
TEST_F(VcaCmds, RuleTextsAndArming) {
  // The third point repeats the first and is left out, so the text says 2 points. The tripwire
  // below keeps its two equal points, while the second line of the double tripwire drops its
  // repeated 2:2.
  Rec peri = Rec(0x88).List(0x38, {{1, 2}, {3, 4}, {1, 2}});
  // The polygons lie 0x44 bytes apart: 0x2c, then 0x70, 0xb4 and 0xf8. The one at 0xf8 claims
  // three points but stands behind an empty one at 0xb4, and the expected text carries just the
  // further polygon at 0x70.
  Rec osc = Rec(0x148).List(0x2c, {{9, 9}}).W(0xb4, 0).W(0xf8, 3);
  osc.W(0x70, 5);  // points 0x74.. hold their offsets
  Rec trip = Rec(0x94).List(0x44, {{1, 1}, {1, 1}});
  Rec db = Rec(0xd0).List(0x3c, {{1, 1}}).List(0x80, {{2, 2}, {2, 2}, {3, 3}});
  // The word at 4 is a bit mask over the items. 2 has bit 1 set, so item 1 is sent as on and item
  // 6 as off. The values of item i start at 20 + 8 * i: 28 for item 1, 68 for item 6. The audio
  // record below works alike with mask 1 and items 0 and 1.
  Rec avd = Rec(0x68).W(0x04, 2);
  Rec aad = Rec(0x44).W(0x04, 1);
  // Scene 31 with rule 10 is the pair whose fifteen values are replaced by 2147483647. alert2 has
  // scene 0 and rule 3 and sends the record's own words. The list at 0x40 has room for 32 points,
  // up to the scene at 0x144.
  Rec alert = Rec(0x150).W(0x144, 31).W(0x148, 10).List(0x40, {{5, 5}});
  Rec alert2 = Rec(0x150).W(0x144, 0).W(0x148, 3).List(0x40, {{5, 5}});
  Rec cdd = Rec(0xb4).List(0x54, {{1, 1}, {2, 2}});
  // Announces five lines, but the record holds four of 16 bytes each, from 52 up to the scene at
  // 116. The text keeps the 5 and sends four.
  Rec svd = Rec(0x80).W(0x24, 5);
  Rec cap = Rec(0x38), cpc = Rec(0xb4).List(0x28, {{1, 1}}).List(0x6c, {});
  Rec rule = Rec(28).W(0, 0).W(4, 3).W(8, 1);
  // The name fills bytes 12 to 27, the end of the record, so a builder that looked for a NUL would
  // read past the vector.
  std::memcpy(&rule.b[12], "abcdefghijklmnop", 16);  // no terminator
  // TAB separates the fields of a text; sent as part of the name it would shift the fields behind
  // it.
  Rec tabName = Rec(28).W(4, 3);
  std::memcpy(&tabName.b[12], "ab\tcd", 6);
  // Shared start of both perimeter texts. The first ends in 0, the second in the word at 124, the
  // scene, and the words at 48 and 52.
  const std::string periText = "PARASET\tVCA\tRULEEVENT2\t0\t128\t132\t28\t32\t40\t44\t4\t8\t20\t24\t12\t16\t2\t1:2\t3:4";
  std::vector<Row> rows = {
      {"perimeter: two texts, then the weekly arming", Attr(0x35a, peri), 0,
       Cat({T(periText + "\t0"), T(periText + "\t124\t48\t52")}, Arm(0, 128, 2, 124, true))},
      {"objects removed: one further polygon, no second frame", Attr(0x35e, osc), 0,
       Cat({T("PARASET\tVCA\tRULEEVENT7\t0\t320\t324\t12\t16\t24\t28\t32\t36\t0\t1\t9:9\t1\t5\t116:120\t124:128"
              "\t132:136\t140:144\t148:152\t0")},
           Arm(0, 320, 7, 316, true))},
      {"tripwire: event and line texts", Attr(0x358, trip), 0,
       Cat({T("PARASET\tVCA\tRULEEVENT0\t0\t140\t144\t4\t16\t20\t24\t28\t36\t40\t8\t12\t44:48\t52:56\t136"),
            T("PARASET\tVCA\tTRIPWIRE\t0\t136\t140\t144\t4\t24\t28\t36\t40\t8\t12\t60\t64\t2\t1:1\t1:1")},
           Arm(0, 140, 0, 136, true))},
      {"double tripwire", Attr(0x359, db), 0,
       Cat({T("PARASET\tVCA\tMULITTRIP\t0\t196\t200\t204\t4\t24\t28\t36\t40\t8\t12\t44\t48\t56\t52\t1\t1:1\t2\t2:2"
              "\t3:3")},
           Arm(0, 200, 1, 196, true))},
      {"video diagnosis: items 1 and 6", Attr(0x361, avd), 0,
       Cat({T("PARASET\tVCA\tVIDEODIAGNOSE\t0\t96\t8\t12\t1\t1\t28\t32"),
            T("PARASET\tVCA\tVIDEODIAGNOSE\t0\t96\t8\t12\t6\t0\t68\t72")},
           Arm(0, 100, 10, 96, false))},
      {"audio diagnosis", Attr(0x366, aad), 0,
       Cat({T("PARASET\tVCA\tAUDIODIAGNOSE\t0\t60\t9\t12\t0\t1\t20"),
            T("PARASET\tVCA\tAUDIODIAGNOSE\t0\t60\t9\t12\t1\t0\t28")},
           Arm(0, 64, 16, 60, false))},
      {"alert area of scene 31 rule 10: fifteen values replaced, armed first", Attr(0x36b, alert), 0,
       Cat(Arm(0, 10, 22, 31, false),
           {T("PARASET\tVCA\tPROTECT\t0\t31\t10" + [] {
             std::string s;
             for (int i = 0; i < 15; ++i) s += "\t2147483647";
             return s;
           }() + "\t1\t5:5")})},
      {"alert area of another rule", Attr(0x36b, alert2), 0,
       Cat(Arm(0, 3, 22, 0, false),
           {T("PARASET\tVCA\tPROTECT\t0\t0\t3\t332\t28\t32\t40\t44\t4\t8\t20\t24\t12\t16\t48\t52\t56\t60\t1\t5:5")})},
      {"crowd density: armed first", Attr(0x364, cdd), 0,
       Cat(Arm(0, 172, 13, 168, false),
           {T("PARASET\tVCA\tRULEEVENT13\t0\t172\t176\t152\t156\t2\t1:1\t2:2\t168\t4\t80")})},
      {"scene change: five lines announced, four sent", Attr(0x365, svd), 0,
       Cat(Arm(0, 120, 14, 116, false),
           {T("PARASET\tVCA\tRULEEVENT14\t0\t120\t124\t20\t24\t28\t32\t4\t8\t5\t2\t52:56\t60:64\t2\t68:72\t76:80\t2"
              "\t84:88\t92:96\t2\t100:104\t108:112\t40\t44\t48\t12\t116")})},
      {"capture advance", Attr(0x362, cap), 0, {T("PARASET\tVCA\tCAPADVANCE\t0\t48\t8\t20\t24\t28\t32\t36\t40")}},
      {"people counting", Attr(0x363, cpc), 0, {T("PARASET\tVCA\tCPCADVANCE\t0\t176\t4\t8\t12\t16\t20\t1\t1:1\t0")}},
      {"rule header, sixteen characters unterminated", Attr(0x357, rule), 0,
       {T("PARASET\tVCA\tRULESET\t0\t3\tabcdefghijklmnop\t1\t0")}},
      {"rule name with TAB", Attr(0x357, tabName), QXR_ERR_ARG, {}},
  };
  Run(rows);

  // A device without analytics messages (equipment type 1).
  nvs()->m_iEquipType = 1;
  // The same records once more, to show what depends on the equipment type: the rule header loses
  // its last field, and video diagnosis shrinks to one text but is armed as before. The refusals
  // use two different codes.
  std::vector<Row> equip = {
      {"rule header without scene", Attr(0x357, rule), 0, {T("PARASET\tVCA\tRULESET\t0\t3\tabcdefghijklmnop\t1")}},
      {"video diagnosis in the single form", Attr(0x361, avd), 0,
       Cat({T("PARASET\tVCA\tRULEEVENT10\t0\t2\t0\t1\t16")}, Arm(0, 100, 10, 96, false))},
      {"double tripwire refused", Attr(0x359, db), QXR_ERR_OBJECT, {}},
      {"alert area refused", Attr(0x36b, alert), QXR_ERR_OBJECT, {}},
      {"capture refused", Attr(0x362, cap), QXR_ERR_STATE, {}},
      {"audio diagnosis refused", Attr(0x366, aad), QXR_ERR_STATE, {}},
  };
  Run(equip);
  // Neither type 0 nor 1: the call succeeds, yet nothing is sent, not even the arming texts.
  nvs()->m_iEquipType = 5;
  Run({{"video diagnosis of another equipment type", Attr(0x361, avd), 0, {}}});
}

TEST_F(VcaCmds, ChannelSchedulesLinksAndControl) {
  // Left at its offsets, which shows the order of the fields: 44 goes out behind 48 and 52. The
  // same record serves the row that has nothing to send.
  Rec target(0x3c);
  Rec cruise = Rec(4).W(0, 2);
  // The mode is the word at 0x0c. Modes 1 and 2 do not send the word at 0x08 as it stands: 10 is
  // expected as 3600 and 8 as 5947. Modes 3 and 0 send the 8, and mode 3 alone fills the text
  // field behind it.
  Rec seg1 = Rec(0x18).W(0x0c, 1).W(0x08, 10), seg2 = Rec(0x18).W(0x0c, 2), seg3 = Rec(0x18).W(0x0c, 3),
      seg0 = Rec(0x18).W(0x0c, 0);
  Rec enable = Rec(0x18).W(0x0c, 1);
  Rec week = Rec(0x78);
  // Four segments of five words from 0x28 to the end of the record: start hour and minute, end
  // hour and minute, switch. Numbers are padded to two digits, so segment 0 reads 08:30:17:05:1.
  for (int s = 0; s < 4; ++s) {
    const int off = 0x28 + 20 * s;
    week.W(off, 8 + s).W(off + 4, 30).W(off + 8, 17).W(off + 12, 5).W(off + 16, s == 0 ? 1 : 0);
  }
  // A -1 at 0x08 shortens the text to the template number; with the plain 8 in tpl5 the words at 4
  // and 8 follow.
  Rec tpl = Rec(0x2c).W(0x08, -1).W(0x24, 31).W(0x28, 10), tpl5 = Rec(0x2c).W(0x24, 31).W(0x28, 10);
  Rec stage = Rec(0x2c);
  // Scene 31 with rule 10 again, the pair with the replaced values in the alert-area rows; here
  // the call fails and sends nothing.
  Rec linkT = Rec(292).W(0x08, 10).W(0x20, 31);
  Rec link15 = Rec(292).W(0x00, 1).W(0x04, 4).W(0x0c, 15).W(0x10, 12).W(0x20, 0);
  std::memcpy(&link15.b[0x24], "door", 5);
  Rec cached = Rec(292).W(0x00, 1).W(0x04, 2).W(0x10, 0).W(0x0c, 1).W(0x20, 0);
  // An empty name makes the text end in a TAB. Without this line the byte would still hold the low
  // byte of offset 36.
  cached.b[0x24] = 0;
  // The 8 and 9 at the end replace the record's words at 24 and 28 in the text of the cached row;
  // the 20 in front of them still comes from the record.
  nvs()->m_stAlarmLinkCache[0] = AlarmLinkParam{1, 2, 0, 7, 8, 9};
  // Bit 16 in the word at 0x08 selects the ALERT form of the reset, where the 3 at 0x04 goes out
  // as 8, that is 1 << 3. clearVca has a plain 5 there and sends its words unchanged.
  Rec clearAlert = Rec(12).W(0x08, 0x10000).W(0x04, 3), clearVca = Rec(12).W(0x08, 5);
  // Set to 1 beforehand so that the 0 checked after Run() proves a write.
  nvs()->m_stDevInfo.m_cVcaSuspend[0] = 1;
  std::vector<Row> rows = {
      {"analytics on", Attr(main0, 0x350, reinterpret_cast<void *>(intptr_t{1})), 0,
       {T("PARASET\tVCA\tCFGCHN\t0\t1")}},
      {"nothing to send", Attr(0x352, target), 0, {}},
      {"target filter", Attr(0x353, target), 0, {T("PARASET\tVCA\tCFGTARGET\t0\t36\t40\t48\t52\t44\t56")}},
      {"cruise type", Attr(0x355, cruise), 0, {T("PARASET\tANYCRUISETYPE\t0\t2")}},
      {"time segment mode 1", Attr(0x356, seg1), 0, {T("PARASET\tSCENETIMESEG\t0\t1\t16\t20\t4\t0\t3600\t")}},
      {"time segment mode 2", Attr(0x356, seg2), 0, {T("PARASET\tSCENETIMESEG\t0\t2\t16\t20\t4\t0\t5947\t")}},
      {"time segment mode 3", Attr(0x356, seg3), 0, {T("PARASET\tSCENETIMESEG\t0\t3\t16\t20\t4\t0\t8\t0:3600")}},
      {"time segment mode 0: an empty text field", Attr(0x356, seg0), 0,
       {T("PARASET\tSCENETIMESEG\t0\t0\t16\t20\t4\t0\t8\t")}},
      {"schedule enable", Attr(0x241, enable), 0, {T("PARASET\tSCHEDULE_ENABLE\t0\t4\t1\t4\t8\t0\t20")}},
      {"schedule enable without record", Attr(main0, 0x241, nullptr), QXR_ERR_STATE, {}},
      {"weekly segments", Attr(0x242, week), 0,
       {T("PARASET\tALARM_SCHEDULE\t0\t4\t4\t8\t16\t08:30:17:05:1\t09:30:17:05:0\t10:30:17:05:0\t11:30:17:05:0\t20")}},
      {"alert template, number only", Attr(0x397, tpl), 0, {T("PARASET\tVCA\tALERTTEMPLATE\t0\t31\t10\t0")}},
      {"alert template, five fields", Attr(0x397, tpl5), 0, {T("PARASET\tVCA\tALERTTEMPLATE\t0\t31\t10\t0\t4\t8")}},
      {"multi-stage", Attr(0x39b, stage), 0,
       {T("PARASET\tVCA\tALERTMULTISTAGE\t0\t36\t40\t0\t4\t12\t16\t20\t24\t28\t32")}},
      {"alarm link of the template slot", Attr(0x5200, linkT), QXR_ERR, {}},
      {"alarm link: event 15 goes out as 14, link type 12 as 0", Attr(0x5200, link15), 0,
       {T("PARASET\tALARMLINK\t0\t4\t8\t14\t0\t20\t24\t28\t0\tdoor")}},
      {"alarm link of kind 2 takes the cached parameters", Attr(0x5200, cached), 0,
       {T("PARASET\tALARMLINK\t0\t2\t8\t1\t0\t20\t8\t9\t0\t")}},
      {"template map", Attr(main0, 0x3502, reinterpret_cast<void *>(intptr_t{7})), 0,
       {T("PARASET\tTEMPLATEMAP\t0\t0\t0\t1\t7\t")}},
      {"smart-alert alarm reset", [&] { return nvs_DoCmd(main0, 0x301, clearAlert.p()); }, 0,
       {T("CMD\tALERT\tALARMSTATCLR\t0\t65536\t8\t0")}},
      {"analytics alarm reset", [&] { return nvs_DoCmd(main0, 0x301, clearVca.p()); }, 0,
       {T("CMD\tVCA\tALARMSTATCLR\t0\t0\t4\t5")}},
      {"analytics restart", [&] { return nvs_DoCmd(main2, 0x300, nullptr); }, 0, {T("CMD\tVCA\tREBOOT\t2")}},
      {"analytics pause, switch 5", [&] { return nvs_DoCmd(main0, 0x368, reinterpret_cast<void *>(intptr_t{5})); }, 0,
       {T("CMD\tSUSPENDVCA\t0\t1")}},
  };
  Run(rows);
  // The builder writes its replacements into the caller's record, so a host that reuses the record
  // finds 14 and 0 instead of 15 and 12.
  EXPECT_EQ(14, link15.Word(0x0c)) << "the record keeps the event type sent";
  EXPECT_EQ(0, link15.Word(0x10));
  EXPECT_EQ(0, nvs()->m_stDevInfo.m_cVcaSuspend[0]);

  nvs()->m_iProductModle = 0x100d1;
  nvs()->m_iEquipType = 1;
  std::vector<Row> refused = {
      {"analytics on a model without it", Attr(main0, 0x350, reinterpret_cast<void *>(intptr_t{1})), QXR_ERR_STATE, {}},
      {"alert template on equipment type 1", Attr(0x397, tpl), QXR_ERR_OBJECT, {}},
      {"pause on equipment type 1", [&] { return nvs_DoCmd(main0, 0x368, nullptr); }, QXR_ERR_STATE, {}},
  };
  Run(refused);
  nvs()->m_iLogonState = LOGON_ING;
  // The arming steps called one by one check different things: the schedule step refuses an
  // offline device, the link step still sends, and the weekly step takes a null device as nothing
  // to do and returns 0.
  Run({{"template map offline", Attr(main0, 0x3502, nullptr), QXR_ERR_STATE, {}},
       {"schedule step offline", [&] { return nvs_SetIpcVcaScheduleEnable(nvs(), 0, 1, 2, 3); }, QXR_ERR_OBJECT, {}},
       {"snapshot link has no logon check", [&] { return nvs_SetIpcAlarmLinkSnap(nvs(), 0, 1, 2, 3); }, 0,
        {T("PARASET\tALARMLINK\t0\t4\t1\t2\t5\t1\t0\t0\t3")}},
       {"weekly step without device", [&] { return nvs_SetIpc7X24hAlarmLinkSnap(nullptr, 0, 1, 2, 3); }, 0, {}}});
}

TEST_F(VcaCmds, SceneCorridorZoomAndHelmet) {
  // Copies the NUL too; off plus the text and its NUL must fit in bytes. Behind the NUL the offset
  // pattern goes on.
  auto named = [](int bytes, int off, const std::string &text) {
    Rec r(bytes);
    std::memcpy(&r.b[static_cast<size_t>(off)], text.c_str(), text.size() + 1);
    return r;
  };
  Rec scene = named(40, 8, "hall").W(0, 3).W(4, 9);
  // Forty characters with their NUL at 48, inside the 60 bytes. The cut to 31 therefore has to
  // come from the builder and not from the end of the record.
  Rec longScene = named(60, 8, std::string(40, 's')).W(0, 3).W(4, 9);
  Rec tabScene = named(40, 8, "ha\tll");
  constexpr int kDz = 16400;
  Rec dz = named(kDz + 1400, kDz, "zoom=1;x=2");
  // Must go out whole, so no buffer of 1024 bytes may sit on the way.
  Rec dzLong = named(kDz + 1400, kDz, std::string(1300, 'z'));
  Rec dzTab = named(kDz + 64, kDz, "zoom\tREBOOT"), dzCr = named(kDz + 64, kDz, "zoom\rREBOOT"),
      dzLf = named(kDz + 64, kDz, "zoom\nREBOOT");
  int32_t dzQuery[2] = {5, 6};
  // Ten points claimed, eight in the record; bytes 0-11 hold 1 to 12.
  Rec helmet = Rec(92).List(16, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}});
  for (int i = 0; i < 12; ++i) helmet.B(i, i + 1);
  // Written after List(), which had set the count to 8. The text repeats the claimed 10 but
  // carries eight points, since the scene starts at 84 right behind them. It also sends byte 7
  // before byte 6, hence 8 and then 7 among the small numbers.
  helmet.W(12, 33).W(16, 10).W(84, 31).W(88, 7);
  const std::string helmetText =
      T("PARASET\tVCA\tHELMET\t2\t31\t7\t1\t2\t3\t4\t5\t6\t8\t7\t9\t10\t11\t12\t33\t10"
        "\t1:2\t3:4\t5:6\t7:8\t9:10\t11:12\t13:14\t15:16");
  Run({
      {"scene", Attr(main2, 0x354, scene.p()), 0, {T("PARASET\tANYSCENE\t2\t3\thall\t9")}},
      {"scene name cut to 31 bytes", Attr(main0, 0x354, longScene.p()), 0,
       {T("PARASET\tANYSCENE\t0\t3\t" + std::string(31, 's') + "\t9")}},
      {"scene name with TAB", Attr(main0, 0x354, tabScene.p()), QXR_ERR_ARG, {}},
      {"scene without record", Attr(main0, 0x354, nullptr), QXR_ERR_ARG, {}},
      {"corridor zoom", Attr(main2, 0x9022, dz.p()), 0, {T("PARASET\tDZPARAM\t12\t2\t4\tzoom=1;x=2")}},
      {"corridor zoom text beyond 1 KiB", Attr(main0, 0x9022, dzLong.p()), 0,
       {T("PARASET\tDZPARAM\t12\t0\t4\t" + std::string(1300, 'z'))}},
      {"corridor zoom text with TAB", Attr(main0, 0x9022, dzTab.p()), QXR_ERR_ARG, {}},
      {"corridor zoom text with CR", Attr(main0, 0x9022, dzCr.p()), QXR_ERR_ARG, {}},
      {"corridor zoom text with LF", Attr(main0, 0x9022, dzLf.p()), QXR_ERR_ARG, {}},
      {"corridor zoom without record", Attr(main0, 0x9022, nullptr), QXR_ERR_ARG, {}},
      {"corridor zoom query", Attr(main2, 0x9023, dzQuery), 0, {T("CMD\tQUERYDZPARAM\t5\t2\t6")}},
      {"helmet: armed, then eight of ten points", Attr(main2, 0x39f, helmet.p()), 0,
       Cat(Arm(2, 7, 30, 31, false), {helmetText})},
      {"helmet without record", Attr(main0, 0x39f, nullptr), QXR_ERR_ARG, {}},
  });

  // With two channels left, both calls for channel 2 return 0 without a text, so the result alone
  // does not tell that something was sent.
  nvs()->m_iRealVidChnNum = 2;  // channel 2 has no parameter record
  Run({{"corridor zoom without parameter record", Attr(main2, 0x9022, dz.p()), 0, {}},
       {"corridor zoom query without parameter record", Attr(main2, 0x9023, dzQuery), 0, {}}});
  nvs()->m_iRealVidChnNum = 4;
  nvs()->m_iEquipType = 1;
  Run({{"scene on equipment type 1", Attr(main0, 0x354, scene.p()), QXR_ERR_STATE, {}},
       {"helmet on equipment type 1", Attr(main0, 0x39f, helmet.p()), QXR_ERR_OBJECT, {}}});
  nvs()->m_iEquipType = 0;
  nvs()->m_iLogonState = LOGON_ING;
  Run({{"scene offline", Attr(main0, 0x354, scene.p()), QXR_ERR_OBJECT, {}},
       {"corridor zoom offline", Attr(main0, 0x9022, dz.p()), QXR_ERR_OBJECT, {}},
       {"helmet offline", Attr(main0, 0x39f, helmet.p()), QXR_ERR_OBJECT, {}}});
}

// The network-card mode (slot 52) and the batch-action word: recorded
// only, with or without a handle.
TEST_F(VcaCmds, RecordedWords) {
  NvsModule table{};
  nvs_FillSettingSlots(&table);
  // ASSERT and not EXPECT, because the rows call through this pointer.
  ASSERT_NE(nullptr, table.module_SetNetCardConfig);
  auto val = [](intptr_t v) { return reinterpret_cast<void *>(v); };
  // Hides the fixture's Row. Both words are listed after each call, so a row also shows that the
  // other word stayed as it was. The rows build on each other and must keep their order: the 5
  // from batch start 2 has to survive batch stop 0 before batch stop 3 clears it.
  struct Row {
    const char *what;
    std::function<int()> call;
    int netCard, batch;
  } rows[] = {
      {"net card 1", [&] { return table.module_SetNetCardConfig(val(1)); }, 1, 0},
      {"net card 2 keeps the mode", [&] { return table.module_SetNetCardConfig(val(2)); }, 1, 0},
      {"batch start 4 changes nothing", [&] { return nvs_DoCmd(nullptr, 0x306, val(4)); }, 1, 0},
      {"batch start 2 without handle", [&] { return nvs_DoCmd(nullptr, 0x306, val(2)); }, 1, 5},
      {"batch stop 0 changes nothing", [&] { return nvs_DoCmd(main0, 0x307, val(0)); }, 1, 5},
      {"batch stop 3 with a handle", [&] { return nvs_DoCmd(main0, 0x307, val(3)); }, 1, 0},
      {"net card 0", [&] { return table.module_SetNetCardConfig(val(0)); }, 0, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(0, r.call()) << r.what;
    EXPECT_EQ(r.netCard, nvs_NetCardMode()) << r.what;
    EXPECT_EQ(r.batch, nvs_BatchActionWord()) << r.what;
  }
  EXPECT_TRUE(g_texts.empty());
}

}  // namespace
