// Byte rings, frame heads, the two senders and the frame extractor, on
// connection records whose rings the test fills itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugkit/byte_reader.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxr_test_util.h"
#include "wire/qxr_frames.h"
#include "wire/qxr_secrets.h"

using namespace qxrtest;

namespace {

TEST(QxrRing, HoldsItsCapacityAndWraps) {
  rngbuf *r = rngbuf_Create(4);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1, rngbuf_IsEmpty(r));
  EXPECT_EQ(4, rngbuf_Put(r, "abcde", 5));  // the fifth byte is refused
  EXPECT_EQ(0, rngbuf_Put(r, "x", 1));
  EXPECT_EQ(3, rngbuf_Skip(r, 3));
  EXPECT_EQ(3, rngbuf_Put(r, "fgh", 3));  // wraps
  char out[8] = {};
  EXPECT_EQ(4, rngbuf_Peek(r, out, 8));
  EXPECT_STREQ("dfgh", out);
  EXPECT_EQ(4, rngbuf_DataLen(r));  // peeking consumes nothing
  EXPECT_EQ(2, rngbuf_ContiguousLen(r));  // "df" before the end
  EXPECT_EQ(4, rngbuf_Skip(r, 10));
  EXPECT_EQ(1, rngbuf_IsEmpty(r));
  rngbuf_Destroy(r);
  EXPECT_EQ(nullptr, rngbuf_Create(0));
  EXPECT_EQ(0, rngbuf_DataLen(nullptr));
  EXPECT_EQ(1, rngbuf_IsEmpty(nullptr));
}

// What the extractor handed to the parsers.
struct Parsed {
  char kind;  // 'c' command, 'd' data, 'r' directory
  int len;
  int room;
  std::string body;
};
std::vector<Parsed> g_parsed;
int g_commandAnswer = 0;

int RecCommand(qx_connection *, const char *text, int room, int len) {
  g_parsed.push_back({'c', len, room, len > 0 ? std::string(text, static_cast<size_t>(len)) : ""});
  return g_parsed.back().body == "STOP" ? -7 : g_commandAnswer;
}
int RecData(qx_connection *, const unsigned char *payload, int room, int len) {
  g_parsed.push_back({'d', len, room, std::string(reinterpret_cast<const char *>(payload), static_cast<size_t>(len))});
  return 0;
}
int RecDirectory(qx_connection *, const unsigned char *packet, int len) {
  g_parsed.push_back({'r', len, len, std::string(reinterpret_cast<const char *>(packet), static_cast<size_t>(len))});
  return 0;
}

class Extractor : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    saved = qxr_FrameParsers();
    qxr_FrameParsers() = QxrFrameParsers{RecCommand, RecData, RecDirectory, nullptr};
    g_parsed.clear();
    g_commandAnswer = 0;
  }
  void TearDown() override {
    qxr_FrameParsers() = saved;
    for (auto &c : conns) Release(c.first, c.second);
  }
  qx_connection *Take(int type, int receiveRing, int sendRing = 4096) {
    int pool = type == QXCONN_DATA ? QXCONN_POOL_DATA : QXCONN_POOL_COMMAND;
    qx_connection *c = qx_get_connection(pool, sendRing, receiveRing);
    EXPECT_NE(nullptr, c);
    qx_init_connection(c, 0, 0, type, -1, nullptr, nullptr, nullptr);
    conns.push_back({c, pool});
    return c;
  }
  QxrFrameParsers saved{};
  std::vector<std::pair<qx_connection *, int>> conns;
};

std::string Head(uint32_t magic, int total) {
  std::string h(QXR_HEAD_LEN, '\0');
  plugkit::StoreU32le(&h[0], magic);
  if (magic == QXR_DATA_MAGIC)
    plugkit::StoreU16le(&h[QXR_DATA_LEN_OFFSET], static_cast<uint16_t>(total));
  else
    plugkit::StoreU16le(&h[QXR_CMD_LEN_OFFSET], static_cast<uint16_t>(total));
  return h;
}

std::string BigData(int payload, char fill) {
  return Head(QXR_DATA_MAGIC, QXR_HEAD_LEN + payload) + std::string(static_cast<size_t>(payload), fill);
}

TEST_F(Extractor, TakesWholeFramesAndResynchronises) {
  std::string dir(QXR_DIR_PACKET_LEN, '\x5a');
  plugkit::StoreU32le(&dir[0], QXR_DIR_MAGIC);
  plugkit::StoreU32le(&dir[QXR_DIR_LEN_OFFSET], QXR_DIR_PACKET_LEN);
  const std::string a = CmdFrame("a\tb\tINNER\tX\n\n\n"), b = CmdFrame("second");
  struct Row {
    const char *name;
    std::vector<std::string> chunks;  // put one by one, extracting after each
    std::vector<std::string> parsed;  // kind:len:body
  } rows[] = {
      {"garbage before a frame", {"xyz\x01" + a}, {"c:14:a\tb\tINNER\tX\n\n\n"}},
      {"split frame", {a.substr(0, 10), a.substr(10)}, {"c:14:a\tb\tINNER\tX\n\n\n"}},
      {"packed frames", {a + b + DataFrame("pay")}, {"c:14:a\tb\tINNER\tX\n\n\n", "c:6:second", "d:3:pay"}},
      {"head shorter than itself", {Head(QXR_CMD_MAGIC, 12) + b}, {"c:-8:", "c:6:second"}},
      {"zero length", {Head(QXR_CMD_MAGIC, 0) + b}, {"c:6:second"}},
      {"lone empty frame waits", {CmdFrame("")}, {}},
      {"empty frame then another", {CmdFrame(""), b}, {"c:0:", "c:6:second"}},
      {"directory packet", {dir}, {"r:176:" + dir}},
  };
  for (const Row &r : rows) {
    qx_connection *c = Take(QXCONN_COMMAND, 65536);
    g_parsed.clear();
    for (const std::string &chunk : r.chunks) {
      ASSERT_EQ(static_cast<int>(chunk.size()), rngbuf_Put(c->m_RcvRngBuf, chunk.data(), static_cast<int>(chunk.size())));
      EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0)) << r.name;
    }
    std::vector<std::string> got;
    for (const Parsed &p : g_parsed) got.push_back(std::string(1, p.kind) + ":" + std::to_string(p.len) + ":" + p.body);
    EXPECT_EQ(r.parsed, got) << r.name;
  }
}

TEST_F(Extractor, FramesAcrossTheRingEndAreCopiedWhole) {
  qx_connection *c = Take(QXCONN_DATA, 4096);  // a 4097-byte buffer
  auto put = [&](const std::string &f) {
    ASSERT_EQ(static_cast<int>(f.size()), rngbuf_Put(c->m_RcvRngBuf, f.data(), static_cast<int>(f.size())));
    ASSERT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0));
  };
  put(BigData(3480, 'f'));  // read index at 3500
  put(BigData(600, 's'));   // 620 bytes across the end
  put(BigData(3380, 'g'));  // read index at 3423
  put(BigData(2400, 'b'));  // 2420 bytes across the end
  ASSERT_EQ(4u, g_parsed.size());
  EXPECT_EQ(std::string(600, 's'), g_parsed[1].body);
  EXPECT_EQ(QXR_WRAP_COPY_LIMIT + 1 - QXR_HEAD_LEN, g_parsed[1].room);
  EXPECT_EQ(std::string(2400, 'b'), g_parsed[3].body) << "a wrapped frame over 1499 bytes is parsed, not dropped";
  EXPECT_EQ(1, rngbuf_IsEmpty(c->m_RcvRngBuf));
}

TEST_F(Extractor, LengthsBeyondTheRingAreSkipped) {
  qx_connection *c = Take(QXCONN_COMMAND, 1024);
  std::string bad = Head(QXR_CMD_MAGIC, 2000);  // never fits a 1024-byte ring
  const std::string good = CmdFrame("after");
  std::string in = bad + std::string(40, 'z') + good;
  rngbuf_Put(c->m_RcvRngBuf, in.data(), static_cast<int>(in.size()));
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0));
  ASSERT_EQ(1u, g_parsed.size());
  EXPECT_EQ("after", g_parsed[0].body);
}

TEST_F(Extractor, ParserResultsAndConnectionLoss) {
  qx_connection *c = Take(QXCONN_COMMAND, 8192);
  const std::string in = CmdFrame("STOP") + CmdFrame("later");
  rngbuf_Put(c->m_RcvRngBuf, in.data(), static_cast<int>(in.size()));
  EXPECT_EQ(-7, AnalyzeRecvBuf(c, 0));  // a negative parser result ends the pass
  EXPECT_EQ(1u, g_parsed.size());
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(2u, g_parsed.size());

  // The peer closed after a frame and the start of another: the frame is
  // parsed, the piece dropped, and the next pass reports the loss once.
  c->closeReason.store(QXCONN_RECV_CLOSED);
  const std::string tail = in.substr(24) + CmdFrame("never whole").substr(0, 12);
  rngbuf_Put(c->m_RcvRngBuf, tail.data(), static_cast<int>(tail.size()));
  EXPECT_EQ(-1, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(3u, g_parsed.size());
  EXPECT_EQ(QXR_CONNECTION_LOST, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(QXCONN_OPEN, c->closeReason.load());
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0));
  // A bare 20-byte frame left behind does not hide the loss either.
  const std::string bare = CmdFrame("");
  rngbuf_Put(c->m_RcvRngBuf, bare.data(), static_cast<int>(bare.size()));
  c->closeReason.store(QXCONN_RECV_CLOSED);
  EXPECT_EQ(-1, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(QXR_CONNECTION_LOST, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(nullptr, 0));

  g_commandAnswer = QXR_CONNECTION_LOST;  // a handler tore the session down
  rngbuf_Put(c->m_RcvRngBuf, in.data() + 24, static_cast<int>(in.size()) - 24);
  c->closeReason.store(QXCONN_RECV_CLOSED);
  EXPECT_EQ(QXR_CONNECTION_LOST, AnalyzeRecvBuf(c, 0));
}

// The extractor asks its gate before each frame and leaves the frame (and
// those after it) in the ring where the gate says no.
TEST_F(Extractor, FramesTakenOnlyWhereTheGateSaysSo) {
  struct Counted : FrameGate {
    int allowed = 0, asked = 0;
    bool Take() override {
      ++asked;
      return allowed-- > 0;
    }
  } gate;
  qx_connection *c = Take(QXCONN_COMMAND, 8192);
  bool stopped = false;
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, &gate, &stopped));
  EXPECT_FALSE(stopped) << "nothing was waiting";
  EXPECT_EQ(0, gate.asked);
  const std::string in = CmdFrame("one") + CmdFrame("two") + CmdFrame("three");
  rngbuf_Put(c->m_RcvRngBuf, in.data(), static_cast<int>(in.size()));
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, &gate, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(g_parsed.empty());
  gate.allowed = 1;
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, &gate, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(1u, g_parsed.size()) << "one frame a yes";
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, nullptr, &stopped));
  EXPECT_FALSE(stopped);
  EXPECT_EQ(3u, g_parsed.size());
}

TEST_F(Extractor, ResyncOnADataConnectionDropsTheFrameBeingBuilt) {
  Device dev(2);
  VideoChannel *vc = dev.Stream(0, NVS_STREAM_MAIN);
  qx_connection *c = Take(QXCONN_DATA, 8192);
  c->channel = vc;
  vc->m_iWaitHeader = 0;
  vc->m_iDropFrame = 0;
  vc->m_pVideoPack = datacenter_CreatePackage(100);
  int packages = qxhost_package_count();
  std::string in = "junk" + DataFrame("x") + "more";
  rngbuf_Put(c->m_RcvRngBuf, in.data(), static_cast<int>(in.size()));
  EXPECT_EQ(QXR_NOTHING_TO_DO, AnalyzeRecvBuf(c, 0));
  EXPECT_EQ(1, vc->m_iWaitHeader);
  EXPECT_EQ(1, vc->m_iDropFrame);
  EXPECT_EQ(nullptr, vc->m_pVideoPack);
  EXPECT_EQ(packages - 1, qxhost_package_count());
  EXPECT_EQ(4, vc->m_iResyncBytes);  // "more" stays: 4 bytes are too few to look at
  EXPECT_EQ(1, vc->m_iStats[NVS_STAT_HEADER_ERRORS]);
  EXPECT_EQ(1, vc->m_iStats[NVS_STAT_RESYNCS]);
}

// Senders ------------------------------------------------------------------

std::vector<std::string> g_sent;
int g_sendAnswer = 0;
int RecSend(qx_connection *, const void *data, int len) {
  g_sent.emplace_back(static_cast<const char *>(data), static_cast<size_t>(len));
  return g_sendAnswer;
}

TEST(QxrSend, FramesAndLimits) {
  qx_connection conn;
  conn.connection_send = RecSend;
  std::snprintf(conn.peerAddress, sizeof conn.peerAddress, "10.0.0.9");
  g_sent.clear();
  ASSERT_EQ(QXR_OK, _inner_SendCmd(&conn, "", 0));
  ASSERT_EQ(1u, g_sent.size());
  ASSERT_EQ(20u, g_sent[0].size());  // the heartbeat frame
  EXPECT_EQ(QXR_CMD_MAGIC, plugkit::LoadU32le(g_sent[0].data()));
  EXPECT_EQ(20, plugkit::LoadU16le(g_sent[0].data() + QXR_CMD_LEN_OFFSET));
  EXPECT_EQ(0, plugkit::LoadU16le(g_sent[0].data() + QXR_CMD_TEXTLEN_OFFSET));

  std::string t(2979, 't');
  EXPECT_EQ(QXR_OK, _inner_SendCmd(&conn, t.c_str(), 2979));
  EXPECT_EQ(2999, plugkit::LoadU16le(g_sent.back().data() + QXR_CMD_LEN_OFFSET));
  EXPECT_EQ(2979, plugkit::LoadU16le(g_sent.back().data() + QXR_CMD_TEXTLEN_OFFSET));
  EXPECT_EQ(QXR_ERR_OBJECT, _inner_SendCmd(&conn, t.c_str(), 2980));
  std::string p(1004, 'p');
  EXPECT_EQ(QXR_OK, _inner_SendData(&conn, p.data(), 1003));
  EXPECT_EQ(QXR_DATA_MAGIC, plugkit::LoadU32le(g_sent.back().data()));
  EXPECT_EQ(1023, plugkit::LoadU16le(g_sent.back().data() + QXR_DATA_LEN_OFFSET));
  EXPECT_EQ(std::string(g_sent.back().data() + 4, 10), std::string(10, '\0'));
  EXPECT_EQ(QXR_ERR_OBJECT, _inner_SendData(&conn, p.data(), 1004));
  EXPECT_EQ(QXR_ERR_ARG, _inner_SendCmd(nullptr, "x", 1));
  EXPECT_EQ(QXR_ERR_ARG, _inner_SendCmd(&conn, nullptr, 1));
  EXPECT_EQ(QXR_ERR_ARG, _inner_SendCmd(&conn, "x", -1));
  EXPECT_EQ(QXR_ERR_ARG, _inner_SendData(&conn, nullptr, 1));
  g_sendAnswer = -1;
  EXPECT_EQ(QXR_ERR_SEND, _inner_SendCmd(&conn, "x", 1));
  EXPECT_EQ(QXR_ERR_SEND, _inner_SendData(&conn, "x", 1));
  g_sendAnswer = 0;
  conn.connection_send = nullptr;
  EXPECT_EQ(QXR_ERR_STATE, _inner_SendCmd(&conn, "x", 1));
  EXPECT_EQ(QXR_ERR_STATE, _inner_SendData(&conn, "x", 1));
}

TEST(QxrSend, AFrameThatDoesNotFitIsRefusedWhole) {
  SetUpPlugin();
  qx_connection *c = qx_get_connection(QXCONN_POOL_COMMAND, 100, 1024);
  ASSERT_NE(nullptr, c);
  qx_init_connection(c, 0, 0, QXCONN_COMMAND, -1, nullptr, nullptr, nullptr);
  // No socket yet: what is queued stays in the send ring.
  EXPECT_EQ(QXR_OK, _inner_SendCmd(c, std::string(40, 'a').c_str(), 40));
  EXPECT_EQ(60, rngbuf_DataLen(c->m_SndRngBuf));
  EXPECT_EQ(QXR_ERR_SEND, _inner_SendCmd(c, std::string(30, 'b').c_str(), 30));
  EXPECT_EQ(60, rngbuf_DataLen(c->m_SndRngBuf)) << "nothing of the refused frame is queued";
  EXPECT_EQ(QXR_OK, _inner_SendCmd(c, std::string(20, 'c').c_str(), 20));
  EXPECT_EQ(100, rngbuf_DataLen(c->m_SndRngBuf));
  Release(c, QXCONN_POOL_COMMAND);
}

std::vector<std::string> g_trace;
void TraceSink(const char *line) { g_trace.push_back(line); }

TEST(QxrTrace, SecretsNeverReachTheTrace) {
  struct Row {
    const char *text;
    const char *shown;
  } rows[] = {
      {"10.0.0.9\tIP\tUSER\tLOGON\tISMvKXpXpadDiUoOSoAfww==\tISMvKXpXpadDiUoOSoAfww==\tcam\t0\tUTF-8\t1\n\n\n",
       "IP\tUSER\tLOGON\t******\t******\tcam\t0\tUTF-8\t1\n\n\n"},
      {"10.0.0.9\tIP\tUSER\tLOGOFF\tYWRtaW4=\n\n\n", "IP\tUSER\tLOGOFF\t******\n\n\n"},
      {"10.0.0.9\tPROXY\tUSER\tMODIFYPWD\told\tnew\tnewer\n\n\n", "PROXY\tUSER\tMODIFYPWD\t******\t******\t******\n\n\n"},
      {"10.0.0.9\tPROXY\tPARASET\tVIDEOENCRYPT\t0\t1\tstreampw\n\n\n", "PROXY\tPARASET\tVIDEOENCRYPT\t0\t1\t******\n\n\n"},
      {"10.0.0.9\tPROXY\tUSER\tRESERVEPHONE\t4\t0\t+4912345\n\n\n", "PROXY\tUSER\tRESERVEPHONE\t4\t0\t******\n\n\n"},
      {"10.0.0.9\tPROXY\tPARASET\tBITRATE\t0\t1024\n\n\n", "PROXY\tPARASET\tBITRATE\t0\t1024\n\n\n"},
  };
  qxtest::WriteFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"), "");
  qxr_TraceRecheckForTest();
  qxr_SetTraceSinkForTest(TraceSink);
  qx_connection conn;
  conn.connection_send = RecSend;
  std::snprintf(conn.peerAddress, sizeof conn.peerAddress, "10.0.0.9");
  for (const Row &r : rows) {
    g_trace.clear();
    ASSERT_EQ(QXR_OK, _inner_SendCmd(&conn, r.text, static_cast<int>(std::strlen(r.text))));
    ASSERT_EQ(1u, g_trace.size());
    EXPECT_EQ(std::string("qxravelon_cmd -> 10.0.0.9: ") + r.shown, g_trace[0]);
  }
  qxtest::RemoveFile(qxtest::RootPath("/dvrfile/qxravelon_cmd"));
  qxr_TraceRecheckForTest();
  g_trace.clear();
  _inner_SendCmd(&conn, "x", 1);
  EXPECT_TRUE(g_trace.empty()) << "no marker, no trace";
  qxr_SetTraceSinkForTest(nullptr);
}

}  // namespace
