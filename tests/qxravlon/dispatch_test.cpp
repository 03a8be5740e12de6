// Reception of device texts: routing fields, messages per frame, the stop
// on a lost session, the last-command buffer and the receive trace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx_test.h"
#include "qxr_test_util.h"
#include "wire/qxr_frames.h"

using namespace qxrtest;

namespace {

// What a handler was given, copied. The item is the user argument of the call; registration passes
// nullptr, so the item seen here comes from the dispatch.
struct Seen {
  std::string text;
  std::vector<std::string> params;
  NvsItem *item;
};
std::vector<Seen> g_seen;

int Record(ppf_frame *, const char *text, char **argv, int argc, void *user) {
  Seen s{text, {}, static_cast<NvsItem *>(user)};
  for (int i = 0; i < argc; ++i) s.params.push_back(argv[i]);
  g_seen.push_back(s);
  // A message whose only parameter is "lost" plays the handler that ends the session. The tests
  // use it to see that the rest of the frame is then left alone.
  return s.params.size() == 1 && s.params[0] == "lost" ? QXR_CONNECTION_LOST : 0;
}

std::string g_dirText;
int RecDirText(qx_connection *, const char *text, int len) {
  // The text is taken by its length and not up to a null.
  g_dirText.assign(text, static_cast<size_t>(len));
  return 0;
}

// Swaps in a table whose handlers all record, then feeds texts straight to AnalyzeCmd. No socket
// is involved, so results can be checked right after each call.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    saved = nvs_ParserFrame();
    frame = ppf_Init();
    for (const char *p : {"INNER\tCMDID", "INNER\tCHARSET", "INNER\tUSER\tLOGONFAILED", "INNER\tUSER\tMODIFYPWD",
                          "HTTP\tREPLY", "INNER\tALARM\tINPORT"})
      ppf_RegisterCmd(frame, p, Record, -1, nullptr);
    nvs_SetParserFrame(frame);
    g_seen.clear();
  }
  void TearDown() override {
    nvs_SetParserFrame(saved);
    ppf_End(frame);
  }
  // Runs a frame's text through AnalyzeCmd as a device command connection.
  int Receive(qx_connection *conn, const std::string &text) {
    // The whole text is passed as both room and length, as if the frame had arrived complete.
    return AnalyzeCmd(conn, text.data(), static_cast<int>(text.size()), static_cast<int>(text.size()));
  }
  ppf_frame *frame = nullptr;
  ppf_frame *saved = nullptr;
};

TEST_F(Dispatch, RoutingFieldsAndMessagesOfAFrame) {
  Device dev(2);
  qx_connection conn;
  conn.type = QXCONN_COMMAND;
  conn.owner = dev.item;
  // Any value but 0 will do; it lets the check after the loop show that the count was reset.
  dev.item->m_iHeartCount = 9;

  // Each row pairs a frame with the texts that must reach handlers. The two leading fields are
  // dropped and the three newlines become a tab, so "a, b, INNER, CMDID, 1" arrives as "INNER,
  // CMDID, 1" with a closing tab.
  struct Row {
    std::string text;
    std::vector<std::string> seen;  // texts the handlers got
  } rows[] = {
      {"10.0.0.9\tP\tINNER\tCMDID\t7\n\n\n", {"INNER\tCMDID\t7\t"}},
      {"a\tHTTP\tREPLY\t200\n\n\n", {"HTTP\tREPLY\t200\t"}},  // "HTTP" keeps its place
      {"a\tb\tINNER\tCMDID\t1\n\n\nINNER\tCHARSET\tUTF-8\n\n\n", {"INNER\tCMDID\t1\t", "INNER\tCHARSET\tUTF-8\t"}},
      {"a\tb\tINNER\tCMDID\t1\n\n\nINNER\tCHARSET\tUTF-8", {"INNER\tCMDID\t1\t"}},  // unterminated rest
      {"a\tb\tINNER\tCMDID\t1\n\n\nshort\n\n\nINNER\tCMDID\t2\n\n\n", {"INNER\tCMDID\t1\t", "INNER\tCMDID\t2\t"}},
      {"a\tb\tINNER\tUSER\tLOGONFAILED\tlost\n\n\nINNER\tCMDID\t3\n\n\n", {"INNER\tUSER\tLOGONFAILED\tlost\t"}},
      {"no routing fields\n\n\n", {}},
      {"one\tfield only\n\n\n", {}},
  };
  for (const Row &r : rows) {
    g_seen.clear();
    int result = Receive(&conn, r.text);
    std::vector<std::string> got;
    for (const Seen &s : g_seen) {
      got.push_back(s.text);
      EXPECT_EQ(dev.item, s.item);
    }
    EXPECT_EQ(r.seen, got) << r.text;
    // The expected result is derived from the row: only the one containing "lost" ends with
    // QXR_CONNECTION_LOST. Texts without usable routing fields call no handler and still return
    // QXR_OK.
    EXPECT_EQ(r.text.find("lost") != std::string::npos ? QXR_CONNECTION_LOST : QXR_OK, result) << r.text;
  }
  EXPECT_EQ(0, dev.item->m_iHeartCount) << "every command frame counts as a sign of life";
  char last[QXR_MSG_BUF];
  // Two messages in one frame: the last-command buffer must hold the second, without its routing
  // fields.
  Receive(&conn, "a\tb\tINNER\tCMDID\t1\n\n\nINNER\tCHARSET\tGB2312\n\n\n");
  nvs_GetLastCmd(last, sizeof last);
  EXPECT_STREQ("INNER\tCHARSET\tGB2312\t", last);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(std::vector<std::string>{"GB2312"}, g_seen.back().params);
}

TEST_F(Dispatch, CapsAndConnectionKinds) {
  Device dev(2);
  VideoChannel *vc = dev.Stream(1, NVS_STREAM_SUB);
  qx_connection data;
  data.type = QXCONN_DATA;
  data.channel = vc;
  // Set above 0 to show that a command frame on a data connection also resets the channel's count
  // of seconds without data.
  vc->m_iNoDataSecs = 30;
  EXPECT_EQ(0, Receive(&data, "a\tb\tINNER\tALARM\tINPORT\t1\t1\n\n\n"));
  EXPECT_EQ(0, vc->m_iNoDataSecs);
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(dev.item, g_seen[0].item) << "a command frame on a data connection is the device's";

  qx_connection cmd;
  cmd.type = QXCONN_COMMAND;
  cmd.owner = dev.item;
  g_seen.clear();
  // The message is 20 bytes long, so the text has 2120 bytes and goes over the limit. It is
  // dropped whole, although its first message is complete.
  std::string longText = "a\tb\tINNER\tCMDID\t1\n\n\n" + std::string(2100, 'x');
  EXPECT_EQ(0, Receive(&cmd, longText));
  EXPECT_TRUE(g_seen.empty()) << "a device text of 2048 bytes or more is dropped";
  std::string justFits = "a\tb\tINNER\tCMDID\t1\n\n\n";
  // Adds 2027 bytes to the 20, which gives 2047, the longest text still taken. The filler has no
  // closing newlines, so only the first message reaches a handler.
  justFits += std::string(2047 - justFits.size(), 'x');
  EXPECT_EQ(0, Receive(&cmd, justFits));
  EXPECT_EQ(1u, g_seen.size());
  // A negative length is answered with 0, like a frame without content.
  EXPECT_EQ(0, AnalyzeCmd(&cmd, "a\tb\tINNER\tCMDID\t1\n\n\n", 20, -8));

  // The directory's replies are not cut to the device cap.
  QxrFrameParsers savedParsers = qxr_FrameParsers();
  qxr_FrameParsers().directoryText = RecDirText;
  qx_connection dir;
  dir.type = QXCONN_DIRECTORY;
  std::string list = "REGISTER\tNVSLIST\t80";
  // The 80 entries of 37 or 38 bytes and the 19 bytes before them come to 3049, well over the 2048
  // of a device text.
  for (int i = 0; i < 80; ++i) list += "\t10.0.0." + std::to_string(i) + ";name;-;factoryid0000000;-;4";
  ASSERT_GT(list.size(), 2048u);
  EXPECT_EQ(0, Receive(&dir, list));
  EXPECT_EQ(list, g_dirText);
  // The fixture saves only the handler table, so the parser functions are put back here.
  qxr_FrameParsers() = savedParsers;
}

std::vector<std::string> g_trace;
void TraceSink(const char *line) { g_trace.push_back(line); }

TEST_F(Dispatch, SecretsStayOutOfTheLastCommandAndTheTrace) {
  Device dev(1);
  std::snprintf(dev.item->m_cConnectIp, sizeof dev.item->m_cConnectIp, "127.0.0.2");
  // The trace depends on this file being there, even when empty; the recheck makes the module look
  // for it again.
  qxtest::WriteFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"), "");
  qxr_TraceRecheckForTest();
  qxr_SetTraceSinkForTest(TraceSink);
  // Only the secret fields are masked: LOGONFAILED keeps its first three parameters and hides the
  // fourth, MODIFYPWD hides all three, and CMDID is shown as it is.
  struct Row {
    const char *text;
    const char *shown;
  } rows[] = {
      {"INNER\tUSER\tLOGONFAILED\t3\t0\t0\tS2V5S2V5\n\n\n", "INNER\tUSER\tLOGONFAILED\t3\t0\t0\t******\t"},
      {"INNER\tUSER\tMODIFYPWD\tone\ttwo\tthree\n\n\n", "INNER\tUSER\tMODIFYPWD\t******\t******\t******\t"},
      {"INNER\tCMDID\t7\n\n\n", "INNER\tCMDID\t7\t"},
  };
  for (const Row &r : rows) {
    g_trace.clear();
    g_seen.clear();
    // Called directly, below AnalyzeCmd, so the texts carry no routing fields.
    ASSERT_EQ(0, DispatchCmdText(dev.item, nullptr, r.text, static_cast<int>(std::strlen(r.text))));
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_NE(std::string::npos, g_seen[0].text.find(r.text, 0, 12)) << "the handler gets the real text";
    char last[QXR_MSG_BUF];
    nvs_GetLastCmd(last, sizeof last);
    EXPECT_STREQ(r.shown, last);
    ASSERT_EQ(1u, g_trace.size());
    EXPECT_EQ(std::string("qxravelon_cmd <- 127.0.0.2: ") + r.shown, g_trace[0]);
  }
  // Undone in full: without the file and the second recheck, later tests in the process would
  // still be traced.
  qxr_SetTraceSinkForTest(nullptr);
  qxtest::RemoveFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"));
  qxr_TraceRecheckForTest();
}

}  // namespace
