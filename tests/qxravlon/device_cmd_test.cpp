// Device commands in-process, on a device whose command connection records
// what it is given: one row per builder case with the exact text (or
// nothing) and the result; the talk, upgrade, system and record-query
// messages with their results, reports and stored fields; the upgrade
// exchange, playback sessions and backup sessions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/qxr_ids.h"
#include "cmd/qxr_devcmd.h"
#include "msg/msg_common.h"
#include "msg_rows.h"
#include "plugkit/byte_reader.h"
#include "qx_test.h"
#include "qxr_test_util.h"
#include "wire/qxr_frames.h"

using namespace qxrtest;

namespace {

// ----------------------------------------------------------- recorders
struct Sent {
  // True when the frame began with QXR_CMD_MAGIC; other frames count as data packets and stay out
  // of Texts().
  bool cmd;
  std::string body;  // the text of a command frame, the payload of a data frame
};
std::vector<Sent> g_sent;
// Stands in for the connection's send function. The kind is read from the first four bytes, low
// byte first, and the header is cut off, so tests compare bodies only. A frame shorter than
// QXR_HEAD_LEN would make substr throw. The 0 tells the caller that the send worked.
int SendRec(qx_connection *, const void *data, int len) {
  std::string f(static_cast<const char *>(data), static_cast<size_t>(len));
  bool cmd = plugkit::LoadU32le(f.data()) == QXR_CMD_MAGIC;
  g_sent.push_back({cmd, f.substr(QXR_HEAD_LEN)});
  return 0;
}
// Keeps the command texts in the order sent and skips data frames; tests of audio and upgrade
// packets therefore read g_sent directly.
std::vector<std::string> Texts() {
  std::vector<std::string> out;
  for (const Sent &s : g_sent)
    if (s.cmd) out.push_back(s.body);
  return out;
}

// The address is the one SetUp copies into m_cCmdPrefix, so the two must change together.
constexpr const char *P = "10.0.0.9\tPROXY\t";
std::string T(const std::string &fields) { return P + fields + "\n\n\n"; }

// Fixture with one logged-on four-channel device. Channels 0 and 2 have a main stream, channel 1
// has a sub stream and channel 3 has none; many expected results below rest on this layout.
class DeviceCmds : public ::testing::Test {
 protected:
  // Commands are registered before a message can be run. The recorders are emptied last, so
  // nothing from the set-up itself shows up in a test's expectations.
  void SetUp() override {
    SetUpPlugin();
    frame = ppf_Init();
    ASSERT_EQ(0, nvs_CmdRegister(frame));
    conn.connection_send = SendRec;
    nvs()->m_CmdConnect = &conn;
    nvs()->m_iLogonState = LOGON_SUCCESS;
    std::strcpy(nvs()->m_cCmdPrefix, "10.0.0.9");
    std::strcpy(nvs()->m_NVSInfo.m_serIP, "10.1.2.3");
    main0 = dev.Stream(0, NVS_STREAM_MAIN, {&h10});
    main2 = dev.Stream(2, NVS_STREAM_MAIN, {&h12});
    sub1 = dev.Stream(1, NVS_STREAM_SUB, {&h17});
    gQxNvsModule.m_cbEvent = Record;
    nvs_SetEventCopy(Record);
    g_sent.clear();
    g_events.clear();
    // Report code mapped to the number of 32-bit words to keep from it. The lengths match the word
    // lists that SystemMessages compares: ten, four and two.
    g_recordWords = {{0x3503, 10}, {0x815, 4}, {0x9023, 2}};
  }
  // The global callbacks outlive the fixture, so they are taken back here. The connection is
  // detached because members are destroyed in reverse order: conn goes before dev, which would
  // otherwise still point at it.
  void TearDown() override {
    gQxNvsModule.m_cbEvent = nullptr;
    nvs_SetEventCopy(nullptr);
    nvs()->m_CmdConnect = nullptr;
    ppf_End(frame);
  }
  NvsItem *nvs() { return dev.item; }
  // Runs one message as if this device had sent it: INNER goes in front and a closing TAB behind,
  // so rows write just the fields between.
  int Msg(const std::string &text) { return ppf_RunCommand(frame, ("INNER\t" + text + "\t").c_str(), nvs()); }

  // One builder case: the call, its result, the texts it sends.
  struct Row {
    // Names the row in failure output, since the lambda itself can't be printed.
    const char *what;
    std::function<int()> call;
    int result;
    std::vector<std::string> texts;
  };
  // The recorder is emptied before each call, so the texts belong to that row alone. Device state
  // is not reset between rows: a later row sees what an earlier one left behind.
  void Run(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
      g_sent.clear();
      EXPECT_EQ(r.result, r.call()) << r.what;
      EXPECT_EQ(r.texts, Texts()) << r.what;
    }
  }

  // Declared first and so destroyed last, after the connection and host channels that its records
  // point to. The 4 also sets the numbering of sub streams in messages: channel 1's sub stream is
  // 4 + 1 = 5.
  Device dev{4};
  qx_connection conn{};
  ppf_frame *frame = nullptr;
  // The number is what a recorded report shows in chans, so a 12 there means the report reached
  // the main stream of channel 2.
  HostChan h10{10}, h12{12}, h17{17}, other{99};
  VideoChannel *main0 = nullptr, *main2 = nullptr, *sub1 = nullptr;
};

// ------------------------------------------------------------ builders
TEST_F(DeviceCmds, BuildersSendTheirTexts) {
  unsigned char ptz[64];
  // Values from 200 up do not fit a signed char, so a builder that printed them signed would show
  // negative numbers instead of 200 and 201.
  for (int i = 0; i < 64; ++i) ptz[i] = static_cast<unsigned char>(200 + i % 50);
  std::string ptz63;
  // 63 is the longest data the PTZ builder takes; 64 is refused with -2. The field after the data
  // is 256 plus the channel for a main stream, so channel 2 gives 258 and channel 0 gives 256,
  // while the sub stream gives 0.
  for (int i = 0; i < 63; ++i) ptz63 += "\t" + std::to_string(ptz[i]);
  // The rules are not sent as stored; the second highest byte changes. 0x02040305 goes out as
  // 0x02000305, which is 33555205, and 0 goes out as 0x00010000, which is 65536. The extra value
  // 60 is sent ahead of both rules, and the time zone follows in a text of its own.
  NvsDstRecord dst{};
  dst.m_iEnable = 1;
  dst.m_iTimeZone = 10800;
  dst.m_iStartRule = 0x02040305;  // March, last week, Wednesday, 5 h
  dst.m_iEndRule = 0;
  dst.m_iExtra = 60;
  NvsRecoverRecord rec{};
  rec.m_iKind = 2;
  std::strcpy(rec.m_cContact, "someone@example.org");
  int32_t vol[2] = {3, 80};
  // In the feature switch row the top bit of 0x80000001 is not sent as part of the value. It
  // selects the second stream, so channel 0 of this four-channel device goes out as target 4 with
  // value 1.
  Run({
      {"PTZ on a main stream of a 4-channel device", [&] { return nvs_PtzContorl(main2, ptz, 2, 5); }, 0,
       {T("CMD\tCOMSEND\t2\t200\t201\t258")}},
      {"PTZ on a sub stream: target 0", [&] { return nvs_PtzContorl(sub1, ptz, 1, 5); }, 0, {T("CMD\tCOMSEND\t1\t200\t0")}},
      {"PTZ with 63 bytes", [&] { return nvs_PtzContorl(main0, ptz, 63, 0); }, 0, {T("CMD\tCOMSEND\t63" + ptz63 + "\t256")}},
      {"PTZ with 64 bytes is refused", [&] { return nvs_PtzContorl(main0, ptz, 64, 0); }, -2, {}},
      {"PTZ without data", [&] { return nvs_PtzContorl(main0, nullptr, 1, 0); }, -2, {}},
      {"encrypt with a password", [&] { return Nvs_SetEncrypt(main2, "c2VjcmV0"); }, 0,
       {T("PARASET\tVIDEOENCRYPT\t2\t1\tc2VjcmV0")}},
      {"encrypt with an empty password", [&] { return Nvs_SetEncrypt(main2, ""); }, 0, {T("PARASET\tVIDEOENCRYPT\t2\t0\t")}},
      {"reboot", [&] { return nvs_IpcReboot(main0); }, 0, {T("CMD\tREBOOT")}},
      {"auto focus", [&] { return nvs_AutoFoucs(main0); }, 0, {T("CMD\tAUTOFOUCS")}},
      {"picture defaults", [&] { return nvs_CameraParaToDefault(sub1, 3); }, 0, {T("CMD\tDEFAULTPARA\t3\t1")}},
      {"video data", [&] { return nvs_IpcVideoData(main0, "1:2:3"); }, 0, {T("PARASET\tVIDEODATA\t1:2:3")}},
      {"video data with a TAB", [&] { return nvs_IpcVideoData(main0, "1\tCMD\tREBOOT"); }, -2, {}},
      {"FTP update", [&] { return nvs_FtpUpdate(main0, "FTPUPDATE"); }, 0, {T("FTPUPDATE")}},
      {"daylight saving", [&] { return nvs_SetNetTimeZone(main2, &dst); }, 0,
       {T("PARASET\tTIME\tDST\t1\t60\t33555205\t65536"), T("PARASET\tTIME\tTIMEZONE\t10800")}},
      {"time", [&] { return nvs_SetTime(main0, 2026, 12, 15, 4, 5, 6); }, 0, {T("CMD\tSETUPLOCALTIME\t2026\t12\t15\t4\t5\t6")}},
      {"calendar off goes out as 2", [&] { return nvs_SetIpcSalorCalender(main0, 0); }, 0,
       {T("PARASET\tCOMMONENABLE\t45066\t2147483647\t2")}},
      {"device defaults", [&] { return nvs_SetIpcParaDefault(main2, 1); }, 0, {T("CMD\tDEFAULTPARA\t1\t2")}},
      {"recovery contact", [&] { return nvs_SetIpcPasswordRecover(main0, &rec); }, 0,
       {T("USER\tRESERVEPHONE\t2\t0\tsomeone@example.org")}},
      {"feature switch, second stream", [&] { return nvs_SetIpcZortaType(main0, static_cast<int>(0x80000001u)); }, 0,
       {T("PARASET\tZORTA\t4\t1")}},
      {"output volume", [&] { return nvs_SetVoVolume(main2, vol); }, 0, {T("PARASET\tVOLUMEOUT\t2\t3\t80")}},
      {"volume control", [&] { return nvs_SetVolCtrl(sub1, vol); }, 0, {T("PARASET\tVOLUMECTRL\t1\t3\t80")}},
      {"volume without record", [&] { return nvs_SetVolCtrl(sub1, nullptr); }, -2, {}},
  });
  // Logged off: the common form's refusal per builder, nothing sent.
  nvs()->m_iLogonState = LOGON_RETRY;
  // The refusal is -4 from some builders and -3 from others, and these rows hold each one to its
  // own code. The connection is still attached, which is why the FTP update gets through.
  Run({
      {"PTZ offline", [&] { return nvs_PtzContorl(main0, ptz, 1, 0); }, -4, {}},
      {"reboot offline", [&] { return nvs_IpcReboot(main0); }, -4, {}},
      {"daylight saving offline", [&] { return nvs_SetNetTimeZone(main0, &dst); }, -3, {}},
      {"device defaults offline", [&] { return nvs_SetIpcParaDefault(main0, 1); }, -3, {}},
      {"volume control offline", [&] { return nvs_SetVolCtrl(sub1, vol); }, -4, {}},
      {"output volume offline", [&] { return nvs_SetVoVolume(sub1, vol); }, -3, {}},
      {"FTP update needs only the connection", [&] { return nvs_FtpUpdate(main0, "X"); }, 0, {T("X")}},
  });
  // Logged on again, so that the -2 below can come only from the missing handle and not from the
  // logon state.
  nvs()->m_iLogonState = LOGON_SUCCESS;
  Run({{"no handle", [&] { return nvs_IpcReboot(nullptr); }, -2, {}}});
}

// The same call is made without and with a key. The plain form is compared literally; the
// enciphered form is checked by its shape, because the test does not compute the cipher text
// itself.
TEST_F(DeviceCmds, PasswordTextsPlainOrEnciphered) {
  NvsPasswordRecord pw{};
  std::strcpy(pw.m_cText[0], "admin");
  std::strcpy(pw.m_cText[1], "old-pass");
  std::strcpy(pw.m_cText[2], "new-pass");
  nvs()->m_iLogonState = LOGON_RETRY;  // sent whatever the logon state
  nvs()->m_NVSInfo.m_iUseKey = NVS_KEY_NONE;
  Run({{"plain", [&] { return nvs_SetPassWd(main0, &pw); }, 0, {T("USER\tMODIFYPWD\tadmin\told-pass\tnew-pass")}}});
  nvs()->m_NVSInfo.m_iUseKey = NVS_KEY_USE;
  std::strcpy(nvs()->m_NVSInfo.m_cLogonKey, "k3yk3y");
  // Long runs of one letter make unenciphered text easy to spot: the first field would then
  // contain "aaaa", which the loop below looks for.
  for (int i = 0; i < 3; ++i) std::memset(pw.m_cText[i], 'a' + i, 31);
  g_sent.clear();
  ASSERT_EQ(0, nvs_SetPassWd(main0, &pw));
  ASSERT_EQ(1u, Texts().size());
  const std::string t = Texts()[0];
  ASSERT_EQ(0u, t.rfind(std::string(P) + "USER\tMODIFYPWD\t", 0));
  ASSERT_EQ("\n\n\n", t.substr(t.size() - 3));
  // Cuts out what lies between the command words and the closing newlines. "USER\tMODIFYPWD\t" is
  // 15 characters, and 18 is those 15 plus the three newlines.
  std::string fields = t.substr(std::strlen(P) + 15, t.size() - std::strlen(P) - 18);
  int n = 0;
  // Walks the TAB-separated fields and counts them in n. The last field has no TAB behind it,
  // which sets at to npos and ends the loop, so an empty last field would still be visited and
  // reported.
  for (size_t at = 0; at != std::string::npos; ++n) {
    size_t tab = fields.find('\t', at);
    std::string f = fields.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(0u, f.size() % 4) << f;  // base64
    EXPECT_EQ(std::string::npos, f.find("aaaa"));
    at = tab == std::string::npos ? tab : tab + 1;
  }
  EXPECT_EQ(3, n);
  nvs()->m_NVSInfo.m_iUseKey = NVS_KEY_NONE;
}

// An id of -1 asks for a lookup by name; other ids used here go out as given, even 100 with a
// total of 25 samples.
TEST_F(DeviceCmds, AudioSampleByIndexOrExactName) {
  VideoParam &p = nvs()->m_pstVidParam[2];
  p.m_stAudioSampleCount[0] = 25;  // total
  p.m_stAudioSampleCount[1] = 5;   // built-in samples
  std::strcpy(p.m_stAudioInfo[3].m_strName, "doorbell");
  // This slot number is not what goes out. The custom sample in slot 22 is sent as 7, whereas the
  // built-in one in slot 3 is sent as 3.
  std::strcpy(p.m_stAudioInfo[22].m_strName, "welcome");
  NvsPlayAudio a{};
  a.m_iValue = 9;
  // Fills the shared record anew for each row. The name is zeroed first, so no letters of a longer
  // earlier name remain behind the new one.
  auto play = [&](int id, int type, const char *name) {
    a.m_iAudioID = id;
    a.m_iType = type;
    std::memset(a.m_cName, 0, sizeof a.m_cName);
    std::strcpy(a.m_cName, name);
    return nvs_CmdPlayAudio(main2, &a);
  };
  // The value 9 set above closes each text. A name that is empty, partial or unknown gives -5 and
  // sends nothing, so a failed lookup can't play sample 0 by mistake.
  Run({
      {"by index", [&] { return play(4, 0, ""); }, 0, {T("CMD\tPLAYAUDIOSAMPLE\t2\t0\t4\t9")}},
      {"index 100", [&] { return play(100, 0, ""); }, 0, {T("CMD\tPLAYAUDIOSAMPLE\t2\t0\t100\t9")}},
      {"by name", [&] { return play(-1, 0, "doorbell"); }, 0, {T("CMD\tPLAYAUDIOSAMPLE\t2\t0\t3\t9")}},
      {"custom by name", [&] { return play(-1, 1, "welcome"); }, 0, {T("CMD\tPLAYAUDIOSAMPLE\t2\t1\t7\t9")}},
      {"a prefix is no match", [&] { return play(-1, 0, "door"); }, -5, {}},
      {"no match is not sample 0", [&] { return play(-1, 0, "siren"); }, -5, {}},
      {"empty name", [&] { return play(-1, 0, ""); }, -5, {}},
  });
}

// ---------------------------------------------------------------- talk
TEST_F(DeviceCmds, TalkOwnerAudioAndReplies) {
  // The rows form one sequence and can't be reordered: the first start makes h10 the owner, which
  // is what the refusals after it depend on. Stopping frees the talk at once, without a reply from
  // the device, so the encoder can be set again. The last row leaves h12 as owner for the audio
  // and reply checks.
  Run({
      {"encoder 0 refused", [&] { return nvs_SetTalkEnctype(main0, 0); }, -1, {}},
      {"encoder 52 refused", [&] { return nvs_SetTalkEnctype(main0, 52); }, -1, {}},
      {"rate 11025 refused", [&] { return nvs_SetTalkSample(main0, 11025); }, -1, {}},
      {"start without encoder and rate", [&] { return nvs_Talk(main0, h10.chan(), 1); }, 0, {T("CMD\tTALK\tBEGIN")}},
      {"start by the owner again", [&] { return nvs_Talk(main0, h10.chan(), 1); }, 0, {}},
      {"start by another channel", [&] { return nvs_Talk(main2, h12.chan(), 1); }, -1, {}},
      {"encoder while talking", [&] { return nvs_SetTalkEnctype(main0, 1); }, -1, {}},
      {"stop by another channel", [&] { return nvs_Talk(main2, h12.chan(), 0); }, -1, {}},
      {"stop by the owner", [&] { return nvs_Talk(main0, h10.chan(), 0); }, 0, {T("CMD\tTALK\tEND")}},
      {"stop when idle", [&] { return nvs_Talk(main0, h10.chan(), 0); }, 0, {}},
      {"encoder 51", [&] { return nvs_SetTalkEnctype(main0, 51); }, 0, {}},
      {"rate 16000", [&] { return nvs_SetTalkSample(main0, 16000); }, 0, {}},
      {"start with encoder and rate", [&] { return nvs_Talk(main2, h12.chan(), 1); }, 0, {T("CMD\tTALK\tBEGIN\t51\t16000")}},
  });
  // Audio: "NVS", 0, the address with its first octet as the top byte.
  std::string audio(995, '\x5a');
  // Drops the start text of the last row, so the audio packet is the only frame left to count.
  g_sent.clear();
  EXPECT_EQ(0, nvs_TalkingSend(main2, audio.data(), 995));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_FALSE(g_sent[0].cmd);
  EXPECT_EQ(std::string("NVS\0\x03\x02\x01\x0a", 8) + audio, g_sent[0].body);
  // 995 bytes is the largest piece taken; one more is refused.
  EXPECT_EQ(-2, nvs_TalkingSend(main2, audio.data(), 996));

  // Replies go to the owner only, and only in the state they fit.
  struct Reply {
    const char *text;
    // 1 is a start waiting for its answer, 2 a running talk and 0 no talk. An OK to BEGIN moves 1
    // to 2, and an error ends a running talk but leaves a waiting one alone.
    int stateBefore;
    int stateAfter;
    // Only the code and the channels are compared; the other members are just there to fill the
    // record.
    std::vector<Ev> reports;
  };
  const Reply replies[] = {
      {"CMD\tTALK\tERROR", 1, 1, {}},
      {"CMD\tTALK\tBEGIN\tOK", 1, 2, {{3, 0x600, {12}, 0, {}}}},
      {"CMD\tTALK\tBEGIN\tOK", 2, 2, {}},
      {"CMD\tTALK\tEND\tOK", 2, 2, {}},
      {"CMD\tTALK\tERROR", 2, 0, {{3, 0x601, {12}, 0, {}}}},
  };
  // The state is forced before each message, so a row does not depend on the one before. The
  // result is -1 for accepted and ignored replies alike, which is why the state and the reports
  // have to tell them apart.
  for (const Reply &r : replies) {
    g_events.clear();
    nvs()->m_iTalkState = r.stateBefore;
    EXPECT_EQ(-1, Msg(r.text)) << r.text;
    EXPECT_EQ(r.stateAfter, nvs()->m_iTalkState) << r.text;
    // Must end the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(r.reports.size(), g_events.size()) << r.text;
    for (size_t i = 0; i < g_events.size(); ++i) {
      EXPECT_EQ(r.reports[i].code, g_events[i].code);
      EXPECT_EQ(r.reports[i].chans, g_events[i].chans);
    }
  }
  // The error gave the session up: another channel may start.
  EXPECT_EQ(0, nvs()->m_iTalkPending);
  g_sent.clear();
  // A start and stop by h10 leave the talk idle with no owner, which is the state the next reply
  // is meant for.
  EXPECT_EQ(0, nvs_Talk(main0, h10.chan(), 1));
  EXPECT_EQ(0, nvs_Talk(main0, h10.chan(), 0));
  g_events.clear();
  EXPECT_EQ(-1, Msg("CMD\tTALK\tEND\tOK"));  // after the stop: to the device's channels
  ASSERT_EQ(2u, g_events.size());  // the channels with a stream
  EXPECT_EQ(0x602, g_events[0].code);

  // The coder list keeps at most 40 entries and never reads past the words.
  std::string list = "PARAGET\tTALKCODER_LIST\t0\t0\t50";
  // Entries run from "0:8000" to "49:8000". The list keeps the first 40, so the last one stored is
  // number 39.
  for (int i = 0; i < 50; ++i) list += "\t" + std::to_string(i) + ":8000";
  EXPECT_EQ(0, Msg(list));
  EXPECT_EQ(40, nvs()->m_iTalkCoderNum);
  EXPECT_EQ(39, nvs()->m_stTalkCoder[39].m_iEncType);
  // Announces 30 entries but carries two, and the count follows what is there. The second has no
  // rate and must get 0; its place held 8000 from the list before, so a value left standing would
  // show.
  EXPECT_EQ(0, Msg("PARAGET\tTALKCODER_LIST\t0\t0\t30\t22:16000\t7"));
  EXPECT_EQ(2, nvs()->m_iTalkCoderNum);
  EXPECT_EQ(16000, nvs()->m_stTalkCoder[0].m_iSample);
  EXPECT_EQ(7, nvs()->m_stTalkCoder[1].m_iEncType);
  EXPECT_EQ(0, nvs()->m_stTalkCoder[1].m_iSample);
}

// ------------------------------------------------------------- upgrade
class TempFile {
 public:
  // Writes the bytes to a file in the working directory, which the destructor removes. The name
  // matters beyond the path: a .box ending starts a web upgrade instead of the chunk exchange.
  explicit TempFile(const std::string &bytes, const char *name = "fw.bin") : path_(name) {
    FILE *f = std::fopen(name, "wb");
    // With no bytes the file is still created, with length zero; the zero-chunk case relies on
    // that.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Gives bytes that depend on their position, with one added per 984-byte chunk, so data taken from
// a wrong offset is noticed. Byte 0 is 0, and byte 984 is (6888 + 1) & 0xff = 233.
std::string Firmware(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 984) & 0xff);
  return s;
}

TEST_F(DeviceCmds, UpgradeChunkExchange) {
  // 984 * 9 + 100 = 8956 bytes: nine full chunks and a last one of 100 bytes starting at 8856.
  const std::string fw = Firmware(984 * 9 + 100);  // 10 chunks
  TempFile file(fw);
  Run({{"start", [&] { return nvs_IpcUpdate(main0, file.path()); }, 0, {T("CMD\tPROUPGRADE\tBEGIN")}}});
  EXPECT_EQ(1, nvs()->m_iUpgradeFlag);
  g_sent.clear();
  // The device's OK is answered with the number of chunks, not bytes, and the channel that started
  // the upgrade gets one report.
  EXPECT_EQ(0, Msg("CMD\tPROUPGRADE\tOK"));
  EXPECT_EQ(std::vector<std::string>{T("CMD\tPROUPGRADE\tLENGTH\t10")}, Texts());
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ((std::vector<int>{10}), g_events[0].chans);
  EXPECT_EQ(1, g_events[0].value);

  struct Step {
    std::string text;
    // Chunk n begins at n * 984, so chunk 4 is at 3936.
    size_t from, len;  // file bytes in the packet
    // The value the reports must carry; -1 marks the step whose result is checked instead.
    int progress;
  };
  // Chunks 1 to 3 and 5 to 8 are never asked for: a packet is chosen by the number in the request,
  // not by the one sent before. REPEAT yields the same packet and progress as NEXT. Number 10, one
  // past the last chunk, gets a packet without data, and progress stops at 99 until the device
  // reports the finish.
  const Step steps[] = {
      {"CMD\tPROUPGRADE\tFIRST", 0, 984, -1},   {"CMD\tPROUPGRADE\tNEXT\t4", 3936, 984, 45},
      {"CMD\tPROUPGRADE\tREPEAT\t4", 3936, 984, 45}, {"CMD\tPROUPGRADE\tNEXT\t9", 8856, 100, 90},
      {"CMD\tPROUPGRADE\tNEXT\t10", 0, 0, 99},
  };
  // The test's own running sum of the file bytes sent. Repeated chunks are left out, because the
  // upgrade's sum must count a chunk once however often it is resent.
  uint32_t sum = 0;
  for (const Step &s : steps) {
    g_sent.clear();
    g_events.clear();
    // A progress step answers what its reports gave (channels 1 and 3
    // have no stream here).
    const int result = Msg(s.text);
    if (s.progress < 0) {
      EXPECT_EQ(0, result) << s.text;
    }
    ASSERT_EQ(1u, g_sent.size()) << s.text;
    const std::string &pk = g_sent[0].body;
    // Ten bytes surround the data: eight in front and a two-byte checksum behind. The length
    // stored at offset 6 counts them too, so it is 994 for a full chunk, 110 for the last and 10
    // for the empty one.
    ASSERT_EQ(s.len + 10, pk.size()) << s.text;
    EXPECT_EQ(std::string("PRO\xff", 4), pk.substr(0, 4));
    EXPECT_EQ(s.len + 10, plugkit::LoadU16le(pk.data() + 6));
    EXPECT_EQ(fw.substr(s.from, s.len), pk.substr(8, s.len));
    // The checksum covers the eight leading bytes as well as the data; its low 16 bits follow
    // directly after the data, low byte first.
    unsigned check = 0;
    for (size_t i = 0; i < 8 + s.len; ++i) check += static_cast<unsigned char>(pk[i]);
    EXPECT_EQ(check & 0xffff, plugkit::LoadU16le(pk.data() + 8 + s.len));
    if (s.text.find("REPEAT") == std::string::npos)
      for (size_t i = 0; i < s.len; ++i) sum += static_cast<unsigned char>(fw[s.from + i]);
    if (s.progress >= 0) {
      ASSERT_EQ(2u, g_events.size()) << s.text;
      EXPECT_EQ(s.progress, g_events[0].value) << s.text;
    }
  }
  EXPECT_EQ(sum, nvs_UpgradeSum());
  g_sent.clear();
  // One number beyond the empty packet asks for the closing packet, which carries the whole 32-bit
  // sum right after the four marker bytes.
  Msg("CMD\tPROUPGRADE\tNEXT\t11");
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(std::string("PRO\xff", 4), g_sent[0].body.substr(0, 4));
  EXPECT_EQ(sum, plugkit::LoadU32le(g_sent[0].body.data() + 4));

  // Another device asking for a chunk gets nothing.
  Device stranger(1);
  // The second device is logged on and shares the recording connection, so its refusal can't be
  // blamed on a missing logon or link, and a chunk sent to it would show in g_sent.
  stranger.item->m_iLogonState = LOGON_SUCCESS;
  stranger.item->m_CmdConnect = &conn;
  g_sent.clear();
  EXPECT_EQ(-3, ppf_RunCommand(frame, "INNER\tCMD\tPROUPGRADE\tNEXT\t1\t", stranger.item));
  EXPECT_TRUE(g_sent.empty());
  // Nor can it start one while this one runs.
  VideoChannel *sv = stranger.Stream(0, NVS_STREAM_MAIN, {&other});
  EXPECT_EQ(-1, nvs_IpcUpdate(sv, file.path()));
  // The connection belongs to the fixture, so it is detached before this device is destroyed at
  // the end of the test, as TearDown does for the first one.
  stranger.item->m_CmdConnect = nullptr;

  g_events.clear();
  // The result is -1 although the finish is accepted; the cleared flag and the two reports of 100
  // show that it took effect.
  EXPECT_EQ(-1, Msg("CMD\tPROUPGRADE\tFINISH"));
  EXPECT_EQ(0, nvs()->m_iUpgradeFlag);
  ASSERT_EQ(2u, g_events.size());
  EXPECT_EQ(100, g_events[0].value);
  EXPECT_EQ(-3, Msg("CMD\tPROUPGRADE\tFIRST"));  // the file is closed
}

TEST_F(DeviceCmds, UpgradeCountsAndStarts) {
  const struct {
    size_t size;
    // Counts are rounded up: 984 bytes fill one chunk exactly, a single byte more opens a second,
    // and an empty file has none.
    int chunks;
  } sizes[] = {{984, 1}, {985, 2}, {0, 0}};
  for (const auto &s : sizes) {
    TempFile file(Firmware(s.size));
    ASSERT_EQ(0, nvs_IpcUpdate(main0, file.path()));
    EXPECT_EQ(0, Msg("CMD\tPROUPGRADE\tOK"));
    EXPECT_EQ(s.chunks, nvs_UpgradeTotal()) << s.size;
    // Ends the upgrade while its file still exists; the TempFile of this round removes it at the
    // closing brace, before the next size is written under the same name.
    nvs_UpgradeEnd(nvs());
  }
  TempFile box(Firmware(10), "fw.box");
  Run({
      {"a .box file starts a web upgrade", [&] { return nvs_IpcUpdate(main0, box.path()); }, 0,
       {T("CMD\tWEBUPGRADE\tBEGIN")}},
      {"a missing file", [&] { return nvs_IpcUpdate(main0, "no-such-file"); }, -5, {}},
      {"a stream without manager channel", [&] { return nvs_IpcUpdate(dev.Stream(3, NVS_STREAM_MAIN), box.path()); },
       -4, {}},
  });
  // A logoff ends the device's upgrade: its file is closed.
  ASSERT_EQ(0, nvs_IpcUpdate(main0, box.path()));
  // The upgrade is running on the .box file at this point, so the -3 to the next message comes
  // from the reset having ended it.
  nvs_ResetDeviceState(nvs());
  EXPECT_EQ(-3, Msg("CMD\tWEBUPGRADE\tOK"));
}

// ------------------------------------------------------ other replies
TEST_F(DeviceCmds, ConnectFailureAndDeviceState) {
  // Target 5 is the sub stream of channel 1, since sub streams follow the four main ones. Target 3
  // exists but has no stream and gives -3, while 8 is past the last target and gives -4. The
  // device state value is held between 0 and 255: 300 is reported as 255 and -5 as 0.
  const struct {
    std::string text;
    int result;
    std::vector<std::vector<int>> reports;  // {code, chan, value}
    // The state of the sub stream after the row. It carries over between rows, so refused messages
    // and those for other channels must still show the 4 set before them.
    int state;
  } rows[] = {
      {"CMD\tCONNECTFAILED\t5\t3", 0, {{0x30a, 17, 5}}, 5},
      {"CMD\tCONNECTFAILED\t5\t6", 0, {{0x30a, 17, 5}}, 5},
      {"CMD\tCONNECTFAILED\t5\t1", 0, {{0x30a, 17, 4}}, 4},
      {"CMD\tCONNECTFAILED\t5\t0", 0, {}, 4},
      {"CMD\tCONNECTFAILED\t8\t1", -4, {}, 4},
      {"CMD\tCONNECTFAILED\t3\t1", -3, {}, 4},
      {"CMD\tDEVICESTATE\t2\t0\t300", 0, {{0x57, 12, 255}}, 4},
      {"CMD\tDEVICESTATE\t2\t0\t-5", 0, {{0x57, 12, 0}}, 4},
      {"CMD\tDEVICESTATE\t2\t1\t5", -1, {}, 4},
      {"CMD\tDEVICESTATE\t9\t0\t5", -4, {}, 4},
  };
  for (const auto &r : rows) {
    g_events.clear();
    EXPECT_EQ(r.result, Msg(r.text)) << r.text;
    ASSERT_EQ(r.reports.size(), g_events.size()) << r.text;
    for (size_t i = 0; i < g_events.size(); ++i) {
      EXPECT_EQ(r.reports[i][0], g_events[i].code) << r.text;
      EXPECT_EQ(std::vector<int>{r.reports[i][1]}, g_events[i].chans) << r.text;
      EXPECT_EQ(r.reports[i][2], g_events[i].value) << r.text;
    }
    EXPECT_EQ(r.state, sub1->m_iState) << r.text;
  }
  EXPECT_EQ(1, sub1->m_iNoReport);
}

// Rows run in order on one device, and some check what an earlier row stored. Reports are compared
// by position, so the order in which channels are told counts too: FTPUPDATE reaches 12 before 10,
// DST 10 before 12.
TEST_F(DeviceCmds, SystemMessages) {
  VideoParam &p1 = nvs()->m_pstVidParam[1];
  VideoParam &p2 = nvs()->m_pstVidParam[2];
  struct Row {
    std::string text;
    int result;
    std::vector<std::pair<int, std::vector<int>>> reports;  // code, chans
    // Looks at stored fields or report words after the results match; nullptr where there is
    // nothing further to look at.
    std::function<void()> check;
  };
  // A template name is reported as a number: outdoor is 0 and darkroom is 9. A name without a
  // number gives -1, and so do the places the message leaves unfilled.
  const std::vector<Row> rows = {
      {"PARAGET\tAUTOREBOOT\t3\t7200", 0, {}, [&] { EXPECT_EQ(7200, nvs()->m_stDevInfo.m_stAutoReboot.m_iTime); }},
      {"PARAGET\tDOMEPTZ\t2\t5\t1\t2\t3\t0\tpark", 0, {},
       [&] { EXPECT_STREQ("park", reinterpret_cast<const char *>(&p2.m_stDomePtz[4][4])); }},
      {"PARASET\tDOMEPTZ\t2\t5\t0\t8\t9", 0, {{0x815, {12}}},
       [&] {
         // This message has no text field, so the text stored by the row before must survive while
         // the numbers change.
         EXPECT_STREQ("park", reinterpret_cast<const char *>(&p2.m_stDomePtz[4][4]));
         EXPECT_EQ(8, p2.m_stDomePtz[4][2]);
         // The report repeats the preset number 5 as received, although the record is kept at
         // index 4.
         EXPECT_EQ((std::vector<int32_t>{5, 0, 8, 9}), g_events[0].words);
       }},
      {"PARAGET\tDOMEPTZ\t1\t10\t1\t2\t3", -1, {}, nullptr},
      {"PARASET\tDOMEPTZ\t1\t0\t1\t2\t3", -4, {}, nullptr},
      {"PARAGET\tTEMPLATENAME\toutdoor\tnightmode\tdarkroom", -1, {{0x3503, {10}}},
       [&] { EXPECT_EQ((std::vector<int32_t>{0, -1, 9, -1, -1, -1, -1, -1, -1, -1}), g_events[0].words); }},
      {"PARAGET\tTEMPLATENAMEEX\t2\t3\tmotionx", -1, {{0x3503, {12}}},
       [&] { EXPECT_EQ((std::vector<int32_t>{4, -1, -1, -1, -1, -1, -1, -1, -1, -1}), g_events[0].words); }},
      {"PARAGET\tTEMPLATEMAP\t5\t0\t0\t0\t6", -1, {{0x3502, {17}}},
       [&] { EXPECT_EQ(6, p1.m_stMainParam.m_iTemplateMap); }},
      {"PARASET\tTEMPLATEMAP\t5\t0\t0\t0\t7", -1, {{0x3502, {17}}},
       [&] { EXPECT_EQ(7, p1.m_stSubParam.m_iTemplateMap); }},
      {"PARASET\tTEMPLATEMAP\t5\t0\t0\t0", -3, {}, nullptr},
      // To every channel; the last one (3) has no stream here.
      {"PARASET\tTIME\tDST", -3, {{0x105c, {10}}, {0x105c, {12}}}, nullptr},
      {"PARASET\tDZPARAM\t1\t0\t2\t58\tx\ty\tz", -1, {}, nullptr},
      {"CMD\tQUERYDZPARAM\t7\t2\tw\t2\ta\tb\tc", 0, {{0x9023, {12}}},
       [&] { EXPECT_EQ((std::vector<int32_t>{2, 7}), g_events[0].words); }},
      {"PARASET\tFTPUPDATE\tx\tfw.bin", 0, {{0x5000, {12}}, {0x5000, {10}}}, nullptr},
      {"PARASET\tFTPUPDATE\tx\tfirmware", -1, {{0x5000, {12}}, {0x5000, {10}}}, nullptr},
  };
  for (const Row &r : rows) {
    g_events.clear();
    EXPECT_EQ(r.result, Msg(r.text)) << r.text;
    // Ends the test on a mismatch, which also guarantees that checks reading g_events[0] find a
    // report there.
    ASSERT_EQ(r.reports.size(), g_events.size()) << r.text;
    for (size_t i = 0; i < g_events.size(); ++i) {
      EXPECT_EQ(r.reports[i].first, g_events[i].code) << r.text;
      EXPECT_EQ(r.reports[i].second, g_events[i].chans) << r.text;
    }
    if (r.check) {
      // Failures inside the check would otherwise name only the lambda's line and not the message
      // that led to it.
      SCOPED_TRACE(r.text);
      r.check();
    }
  }
}

// ------------------------------------------------------- record query
struct QueryLog {
  std::vector<std::string> names;
  std::vector<int32_t> begins;
  std::vector<int> calls;  // count per entries call, -1 for the end call
  intptr_t total = 0, id = 0;
};
QueryLog g_query;
// The second argument is a pointer carried as an integer, to an array of count records. Names and
// times are copied out during the call. With a count of 0 the pointer is never read, as in the
// empty answer below.
int OnEntries(intptr_t id, intptr_t entries, intptr_t count, intptr_t total) {
  const RecFileInfo *e = reinterpret_cast<const RecFileInfo *>(entries);
  for (intptr_t i = 0; i < count; ++i) {
    g_query.names.push_back(e[i].m_cFileName);
    g_query.begins.push_back(e[i].m_iBeginTime);
  }
  g_query.calls.push_back(static_cast<int>(count));
  g_query.total = total;
  g_query.id = id;
  return 0;
}
// Here the id is the second argument, not the first as in OnEntries. The -1 appended to calls lets
// a test see that the end came after the entries.
int OnEnd(intptr_t, intptr_t id, intptr_t code) {
  EXPECT_EQ(NVS_REC_QUERY_END, code);
  g_query.calls.push_back(-1);
  g_query.id = id;
  return 0;
}

TEST_F(DeviceCmds, RecordQueryAndItsAnswers) {
  // In this notation CST-8 means eight hours ahead of UTC, so local time differs by 28800 seconds
  // without daylight saving. Query times gain that on the way out, 1000 becoming 29800, and lose
  // it in the answers.
  setenv("TZ", "CST-8", 1);
  tzset();
  NvsRecQuery q{};
  q.m_iQueryId = 42;
  q.m_iChannel = 3;
  q.m_cByte161 = 1;
  q.m_cByte162 = 2;
  // Too large for 32 bits: cut down, it would go out as 705032704.
  q.m_llValue = 5000000000LL;
  q.m_iBeginTime = 1000;
  q.m_iEndTime = 2000;
  std::strcpy(q.m_cText1, "a");
  q.m_uiPageSize = 20;
  q.m_iWord320 = 4;
  q.m_pfEntries = OnEntries;
  q.m_pfEnd = OnEnd;
  q.m_iQueryKind = 1;
  q.m_iValid = 0;
  Run({
      {"not valid: nothing sent", [&] { return nvs_IpcRecRemoteQuery(nullptr, main2, &q); }, 0, {}},
  });
  // Also shows that the call just made, though it returned 0, did not open a query.
  EXPECT_EQ(-1, Msg("CMD\tLOCALSTORE\tQUERYFILES\t0\t0"));  // no query open
  q.m_iValid = 1;
  Run({
      {"query", [&] { return nvs_IpcRecRemoteQuery(nullptr, main2, &q); }, 0,
       {T("CMD\tLOCALSTORE\tQUERYFILES\t2\t2\t29800\t30800\t20\t4\t1\t5000000000\ta\t\t0\t0\t\t\t\t\t42\t1")}},
  });
  g_query = QueryLog{};
  // Two entries announced as five, the second without its last fields.
  EXPECT_EQ(0, Msg("CMD\tLOCALSTORE\tQUERYFILES\t9\t5\tf1.264\t2\t1\t4096\t1000000\t1000060\t"
                   "f2.264\t2\t3\t10\t2000000\t2000060\tx\t77"));
  EXPECT_EQ((std::vector<std::string>{"f1.264", "f2.264"}), g_query.names);
  // 1000000 - 28800 = 971200, and the same difference for the second entry.
  EXPECT_EQ((std::vector<int32_t>{971200, 1971200}), g_query.begins);
  // Five entries were announced but two delivered, so the callback's count follows what the
  // message really holds.
  EXPECT_EQ((std::vector<int>{2, -1}), g_query.calls);
  EXPECT_EQ(9, g_query.total);
  // The id comes from the end of the answer; the query itself was sent with 42.
  EXPECT_EQ(77, g_query.id);
  // The query ended: a late answer reaches nobody.
  EXPECT_EQ(-1, Msg("CMD\tLOCALSTORE\tQUERYFILES\t0\t0"));
  EXPECT_EQ(2u, g_query.calls.size());

  // An empty answer: the entries call without entries, then the end.
  ASSERT_EQ(0, nvs_IpcRecRemoteQuery(nullptr, main2, &q));
  g_query = QueryLog{};
  EXPECT_EQ(0, Msg("CMD\tLOCALSTORE\tQUERYFILES\t0\t0\tx\t43"));
  EXPECT_EQ((std::vector<int>{0, -1}), g_query.calls);
  EXPECT_EQ(43, g_query.id);

  // Times at the ends of the 64-bit range: the difference to local time is
  // taken whole and kept to its low 32 bits, as for every other time.
  ASSERT_EQ(0, nvs_IpcRecRemoteQuery(nullptr, main2, &q));
  g_query = QueryLog{};
  EXPECT_EQ(0, Msg("CMD\tLOCALSTORE\tQUERYFILES\t1\t1\tf.264\t2\t1\t4096\t-9223372036854775808\t1\tx\t44"));
  // The lowest 64-bit value has 32 zero low bits, so taking off 28800 leaves -28800 in the low
  // half, even though the full difference no longer fits in 64 bits.
  EXPECT_EQ((std::vector<int32_t>{-28800}), g_query.begins);
  // The time zone belongs to the whole process, so later tests would inherit it.
  unsetenv("TZ");
  tzset();
}

// ---------------------------------------------------------- playback
struct VodLog {
  std::vector<std::pair<int, int>> msgs;  // vod id, message
  std::vector<std::string> data;
  // What OnVodData gives back to the caller; a test sets it to 1 to end the session from inside
  // the callback.
  int answer = 0;
};
VodLog g_vod;
// The pieces carry a length and need no closing zero, so the string is built from both.
int OnVodData(int, int, const void *d, int len, VideoChannel *) {
  g_vod.data.emplace_back(static_cast<const char *>(d), static_cast<size_t>(len));
  return g_vod.answer;
}
int OnVodMsg(int, int vodId, int msg) {
  g_vod.msgs.emplace_back(vodId, msg);
  return 0;
}

TEST_F(DeviceCmds, PlaybackSessions) {
  g_vod = VodLog{};
  NvsVodRequest r{};
  r.m_iVodId = 5;
  r.m_iCommand = RVCL_START;
  // The part after the last colon is replaced when the request is sent: the 5 here goes out as 2,
  // the channel of main2.
  std::strcpy(r.m_stParam.m_cText, "REC:TM:20261201:5");
  r.m_stParam.m_iValueA = 11;
  r.m_stParam.m_iValueB = 2;
  r.m_stParam.m_iValueC = 33;
  r.m_stParam.m_iValueD = 4;
  std::strcpy(r.m_stParam.m_cTextE, "E");
  r.m_stParam.m_pfData = OnVodData;
  r.m_stParam.m_pfMsg = OnVodMsg;
  ASSERT_EQ(0, nvs_VodRemoteCtrl(nullptr, main2, &r));
  ASSERT_EQ(0, nvs_VodRemoteCtrl(nullptr, main2, &r));  // the same id again: the first is released
  // One message only, for the released first session; the second is still waiting to be connected.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{5, 1}}), g_vod.msgs);
  VideoChannel *s = videochannel_search_vod(nvs(), 5, NVS_STREAM_PLAYBACK);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(NVS_PLAYBACK_WIRE, s->m_iChan);
  // Compares equal only while m_iStarted is zero: the session exists but has not begun.
  EXPECT_EQ(nullptr, s->m_stPlayback.m_iStarted ? s : nullptr);

  // Control before the session is connected: nothing is sent.
  NvsVodRequest c{};
  c.m_iVodId = 5;
  c.m_iCommand = RVCL_PAUSE;
  g_sent.clear();
  EXPECT_EQ(0, nvs_VodRemoteCtrl(nullptr, main2, &c));
  EXPECT_TRUE(g_sent.empty());

  // Connected: the announcement, then the control commands.
  qx_connection data{};
  // Links the session and the connection in both directions: sending goes from the stream to its
  // connection, and incoming data finds the stream through channel.
  data.connection_send = SendRec;
  data.channel = s;
  data.type = QXCONN_DATA;
  s->m_Connect = &data;
  // Fixed so that the 7 in the expected head is known.
  nvs()->m_iCmdId = 7;
  const std::string head = "10.0.0.9\tIP\tINNER\tCONNECT\t250\t1\t7\tREC:TM:20261201:2\t";
  const struct {
    int cmd;
    // Words laid over the start of the parameters. For FAST the first word is the speed, 4; for
    // SEEK the third is the position, 300, sent with -1 in the speed's place.
    std::vector<int32_t> args;
    std::string text;
  } steps[] = {
      {RVCL_START, {}, head + "0\t-1\t2\t33\t11\t0:0:0:0\t\t1\t0\t4:E\n\n\n"},
      {RVCL_PAUSE, {}, head + "1\t-1\t0\t33\t11\t\t\t1\n\n\n"},
      {RVCL_FAST, {4, 1}, head + "1\t-1\t4\t33\t11\t\t\t1\n\n\n"},
      {RVCL_SEEK, {1, 2, 300}, head + "1\t300\t-1\t33\t0\t\t\t1\n\n\n"},
  };
  for (const auto &st : steps) {
    g_sent.clear();
    if (st.cmd == RVCL_START) {
      // The announcement comes from connecting the stream. Sending RVCL_START again would release
      // this session and open a new one, as the repeated start above did.
      EXPECT_EQ(0, nvs_ConnectVideo(s, NVS_STREAM_PLAYBACK));
    } else {
      c.m_iCommand = st.cmd;
      // Cleared each time, so words of the previous command do not reach the next. The size check
      // keeps memcpy from being handed the null pointer an empty vector may return.
      std::memset(&c.m_stParam, 0, sizeof c.m_stParam);
      if (!st.args.empty()) std::memcpy(&c.m_stParam, st.args.data(), st.args.size() * 4);
      EXPECT_EQ(0, nvs_VodRemoteCtrl(nullptr, main2, &c));
    }
    EXPECT_EQ(std::vector<std::string>{st.text}, Texts()) << st.cmd;
  }
  // Pieces go to the data callback as they are; a non-zero answer ends it.
  // Inside the extraction the release waits for the extractor.
  g_vod.answer = 1;
  // Marks the code as running inside the extractor, so the callback's answer only flags the
  // session. It must still be found afterwards, with m_iReleasePending set.
  nvs_SetWorkerInside(1);
  EXPECT_EQ(0, AnalyzeData(&data, reinterpret_cast<const unsigned char *>("abc"), 3, 3));
  nvs_SetWorkerInside(0);
  EXPECT_EQ(std::vector<std::string>{"abc"}, g_vod.data);
  EXPECT_EQ(s, videochannel_search_vod(nvs(), 5, NVS_STREAM_PLAYBACK));
  EXPECT_EQ(1, s->m_iReleasePending);
  s->m_Connect = nullptr;  // the test's connection is not the pool's
  // Now the release really happens: the session can no longer be found, and its message callback
  // is called a second time.
  nvs_ReleasePendingStreams(nvs());
  EXPECT_EQ(nullptr, videochannel_search_vod(nvs(), 5, NVS_STREAM_PLAYBACK));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{5, 1}, {5, 1}}), g_vod.msgs);

  // An unknown id is fine for a stop, which has nothing left to do, but not for PLAY; an unknown
  // command is told apart by -2.
  c.m_iCommand = RVCL_STOP;
  EXPECT_EQ(0, nvs_VodRemoteCtrl(nullptr, main2, &c));  // unknown now: still 0
  c.m_iCommand = RVCL_PLAY;
  EXPECT_EQ(-1, nvs_VodRemoteCtrl(nullptr, main2, &c));
  c.m_iCommand = 9;
  EXPECT_EQ(-2, nvs_VodRemoteCtrl(nullptr, main2, &c));
}

// -------------------------------------------------------------- backup
TEST_F(DeviceCmds, BackupRecordsOfAnotherSessionAreRefused) {
  // An empty record names no device and gets -3, unlike a null pointer, which gets -2.
  NvsBackupCtrl never{};
  EXPECT_EQ(-3, nvs_BackupChannelLogoff(&never));
  EXPECT_EQ(-2, nvs_BackupChannelState(nullptr));
  // A record made for this device while it was a backup session ...
  nvs()->m_iBackupSession = 1;
  int32_t state = -1;
  // Holds the device, the place for the answer and the session generation at the time the record
  // was made.
  NvsBackupCtrl ctrl{nvs(), &state, nvs()->m_uiSessionGen};
  EXPECT_EQ(0, nvs_BackupChannelState(&ctrl));
  EXPECT_EQ(LOGON_SUCCESS, state);
  // ... is stale once the device record was reset for another session.
  nvs_ResetDeviceState(nvs());
  // The flag is set again, so the refusals below can't come from the device simply not being a
  // backup session.
  nvs()->m_iBackupSession = 1;
  EXPECT_EQ(-3, nvs_BackupChannelState(&ctrl));
  EXPECT_EQ(-3, nvs_BackupChannelQuery(&ctrl));
  EXPECT_EQ(-3, nvs_BackupChannelControl(&ctrl));
}

}  // namespace

namespace {

std::vector<std::string> g_trace;
void TraceSink(const char *line) { g_trace.push_back(line); }

// The stream password, the account texts and the recovery contact never
// reach the command trace.
TEST_F(DeviceCmds, SecretsStayOutOfTheTrace) {
  // The trace is switched by the presence of this file, and the recheck makes the module notice
  // the change at once.
  qxtest::WriteFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"), "");
  qxr_TraceRecheckForTest();
  qxr_SetTraceSinkForTest(TraceSink);
  std::strcpy(conn.peerAddress, "10.0.0.9");
  NvsPasswordRecord pw{};
  std::strcpy(pw.m_cText[0], "admin");
  std::strcpy(pw.m_cText[1], "oldsecret");
  std::strcpy(pw.m_cText[2], "newsecret");
  NvsRecoverRecord rec{};
  std::strcpy(rec.m_cContact, "contactsecret");
  // Starts from empty, so each of the three calls below must account for exactly one line.
  g_trace.clear();
  ASSERT_EQ(0, nvs_SetPassWd(main0, &pw));
  ASSERT_EQ(0, nvs_SetIpcPasswordRecover(main0, &rec));
  ASSERT_EQ(0, Nvs_SetEncrypt(main0, "streamsecret"));
  // Sink and file are taken away before the lines are checked: a failed count leaves the test at
  // once and would otherwise keep the trace on for later tests.
  qxr_SetTraceSinkForTest(nullptr);
  qxtest::RemoveFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"));
  qxr_TraceRecheckForTest();
  ASSERT_EQ(3u, g_trace.size());
  // The hidden texts, apart from the account name, all contain "secret", so one search covers
  // them.
  for (const std::string &line : g_trace) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
  // Each of the three texts, the account name included, is replaced by six stars whatever its
  // length, so the trace does not give the length away either.
  EXPECT_NE(std::string::npos, g_trace[0].find("MODIFYPWD\t******\t******\t******"));
}

}  // namespace
