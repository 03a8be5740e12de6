// The connection layer, frames and dispatch against the device simulator
// on loopback: logon in both forms, session texts, heartbeats, and input
// split, packed, garbage-led or long enough to wrap the receive ring.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx_md5.h"
#include "qx_test.h"
#include "qxhost_test.h"
#include "qxr_test_util.h"
#include "wire/qxr_frames.h"

using namespace qxrtest;

namespace {

// Record fills the parameters and Tagged then adds the path, so an entry is complete only after
// both have run.
struct Msg {
  std::string path;
  std::vector<std::string> params;
};
// Guards g_msgs and g_data. The count of empty frames is atomic and needs no lock.
std::mutex g_lock;
std::vector<Msg> g_msgs;
std::string g_data;
std::atomic<int> g_empty{0};

int Record(ppf_frame *, const char *, char **argv, int argc, void *) {
  Msg m;
  // The parameters are copied into strings, so they remain usable after the handler has returned.
  for (int i = 0; i < argc; ++i) m.params.push_back(argv[i]);
  std::lock_guard<std::mutex> g(g_lock);
  g_msgs.push_back(m);
  return 0;
}

template <int K>
int Tagged(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  // The index K is the link between a registered path and its name here: SetUp registers the HEART
  // text with Tagged<4>, and entry 4 is "HEART". A new path needs its place in both.
  static const char *const kPaths[] = {"CMDID", "CHARSET", "DEVICEABSTRACT", "PRODUCTMODEL", "HEART",
                                       "FINISHED", "LOGONFAILED", "X"};
  Record(frame, text, argv, argc, user);
  // Taken only after Record has let go of the same mutex, which is not recursive. back() is this
  // message as long as one thread at a time dispatches.
  std::lock_guard<std::mutex> g(g_lock);
  g_msgs.back().path = kPaths[K];
  return 0;
}

// Stands in for the command parser: it counts frames without text, which is how heartbeats show up
// here, and passes every frame on to AnalyzeCmd so the registered handlers still run.
int CountingCommand(qx_connection *conn, const char *text, int room, int len) {
  if (len == 0) ++g_empty;
  return AnalyzeCmd(conn, text, room, len);
}

// Appends without marking where a frame ended, so tests compare the joined bytes and not how they
// were divided.
int RecordData(qx_connection *, const unsigned char *payload, int, int len) {
  std::lock_guard<std::mutex> g(g_lock);
  g_data.append(reinterpret_cast<const char *>(payload), static_cast<size_t>(len));
  return 0;
}

std::vector<Msg> Msgs() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_msgs;
}

// Replaces the process-wide parser functions and handler table with recording ones for the length
// of a test. The test thread itself drives reception by calling Pump; nothing is dispatched to the
// handlers merely by waiting.
class Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    saved = nvs_ParserFrame();
    // Saved by value before the two replacements below, so TearDown can put back the complete set.
    savedParsers = qxr_FrameParsers();
    qxr_FrameParsers().command = CountingCommand;
    qxr_FrameParsers().data = RecordData;
    frame = ppf_Init();
    ppf_RegisterCmd(frame, "INNER\tCMDID", Tagged<0>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tCHARSET", Tagged<1>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tPARAGET\tDEVICEABSTRACT", Tagged<2>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tPARAGET\tPRODUCTMODEL", Tagged<3>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tPARAGET\tHEART", Tagged<4>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tLOGON\tFINISHED", Tagged<5>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tUSER\tLOGONFAILED", Tagged<6>, -1, nullptr);
    ppf_RegisterCmd(frame, "INNER\tX", Tagged<7>, -1, nullptr);
    // The new table is made current only once all its handlers are registered.
    nvs_SetParserFrame(frame);
    g_msgs.clear();
    g_data.clear();
    g_empty = 0;
  }
  void TearDown() override {
    // The connection goes first. The item's pointer to it is then cleared, so the item does not
    // keep the address of a released connection, and the handler table is taken out of use before
    // ppf_End frees it.
    if (conn) Release(conn, QXCONN_POOL_COMMAND);
    if (dev.item) dev.item->m_CmdConnect = nullptr;
    qxr_FrameParsers() = savedParsers;
    nvs_SetParserFrame(saved);
    ppf_End(frame);
  }
  // Runs the receive worker's part for this connection until `done` holds.
  bool Pump(const std::function<bool()> &done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      // The result is kept in last, so a test can wait for a particular return value, as the close
      // test does. The condition is tested after each call and once more when the time is up. With
      // a condition that is always false, Pump just receives for the given time.
      last = AnalyzeRecvBuf(conn, 0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  bool HasPath(const std::string &path) {
    for (const Msg &m : Msgs())
      if (m.path == path) return true;
    return false;
  }
  std::vector<std::string> XParams() {
    std::vector<std::string> out;
    for (const Msg &m : Msgs())
      if (m.path == "X") out.push_back(m.params.empty() ? "" : m.params[0]);
    return out;
  }
  int SendText(const std::string &text) { return _inner_SendCmd(conn, text.c_str(), static_cast<int>(text.size())); }
  // Takes the digests ready made. The same function builds the text that is sent and the text that
  // the device is expected to have received.
  std::string Logon(const std::string &user, const std::string &pw) {
    return "127.0.0.2\tIP\tUSER\tLOGON\t" + user + "\t" + pw + "\tcam\t0\tUTF-8\t1\n\n\n";
  }
  void Start(DeviceSim &sim) {
    ASSERT_TRUE(sim.ok());
    conn = ConnectCommand(dev.item, sim.listenPort());
    ASSERT_NE(nullptr, conn);
  }
  // On return g_msgs already holds the session texts, so later checks pick out the X messages or
  // wait for a further count.
  void LogOn() {
    ASSERT_EQ(QXR_OK, SendText(Logon(Digest("admin"), Digest("admin"))));
    ASSERT_TRUE(Pump([&] { return HasPath("FINISHED"); }));
  }

  Device dev{0, false};
  qx_connection *conn = nullptr;
  ppf_frame *frame = nullptr;
  ppf_frame *saved = nullptr;
  QxrFrameParsers savedParsers{};
  int last = 0;
};

TEST_F(Sim, DigestLogonAndTheDevicesSessionTexts) {
  DeviceSim sim("--channels 4 --heartbeat 0");
  Start(sim);
  LogOn();
  // The sequence is compared as a whole, so a missing, repeated or swapped session text fails the
  // test.
  std::vector<std::string> order;
  for (const Msg &m : Msgs()) order.push_back(m.path);
  EXPECT_EQ((std::vector<std::string>{"CMDID", "CHARSET", "DEVICEABSTRACT", "PRODUCTMODEL", "HEART", "FINISHED"}), order);
  auto msgs = Msgs();
  EXPECT_EQ(std::vector<std::string>{"7"}, msgs[0].params);
  EXPECT_EQ(std::vector<std::string>{"UTF-8"}, msgs[1].params);
  // Checked before the fields are indexed; the 4 comes from the --channels option.
  ASSERT_GE(msgs[2].params.size(), 4u);
  EXPECT_EQ("4", msgs[2].params[0]);
  EXPECT_EQ("00:11:22:33:44:55", msgs[2].params[3]);
  EXPECT_EQ(std::vector<std::string>{"524288"}, msgs[3].params);
  // The simulator checked the digests and kept what it received.
  EXPECT_TRUE(qxtest::WaitFor([&] {
    for (const std::string &l : sim.Log())
      if (l.find("logon ok digest") != std::string::npos) return true;
    return false;
  }));
  auto texts = sim.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(Logon(Digest("admin"), Digest("admin")), texts[0]);
}

// Three logons in a row: the first is refused with a key, the second repeats the same digests and
// is refused without one, the third uses digests over the account and the password with the key
// appended.
TEST_F(Sim, KeyedLogonAfterARefusalThatCarriesAKey) {
  DeviceSim sim("--refuse-reason 3 --refuse-key K3yK3y12 --password s3cret --heartbeat 0");
  Start(sim);
  ASSERT_EQ(QXR_OK, SendText(Logon(Digest("admin"), Digest("s3cret"))));
  ASSERT_TRUE(Pump([&] { return HasPath("LOGONFAILED"); }));
  auto refusal = Msgs().back().params;
  ASSERT_EQ(4u, refusal.size());
  EXPECT_EQ("3", refusal[0]);
  // Zeroed and longer than the key, so the eight decoded bytes can be compared as text.
  unsigned char key[17] = {};
  int keyLen = 0;
  ASSERT_EQ(8, base64_decode_s(key, sizeof key, &keyLen, refusal[3].c_str(), -1));
  const std::string k(reinterpret_cast<char *>(key), 8);
  EXPECT_EQ("K3yK3y12", k);

  // The plain digest is refused now; the keyed one is taken.
  ASSERT_EQ(QXR_OK, SendText(Logon(Digest("admin"), Digest("s3cret"))));
  // One refusal is already stored, so the answer to the second logon is the second message.
  ASSERT_TRUE(Pump([&] { return Msgs().size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"1", "0", "0"}), Msgs().back().params);
  // The key is joined to the plain text before the digest is taken: the account part is the digest
  // of "adminK3yK3y12".
  ASSERT_EQ(QXR_OK, SendText(Logon(Digest("admin" + k), Digest("s3cret" + k))));
  ASSERT_TRUE(Pump([&] { return HasPath("FINISHED"); }));
}

TEST_F(Sim, SplitPackedAndGarbageLedInput) {
  DeviceSim sim("--heartbeat 0");
  Start(sim);
  LogOn();
  // Stray bytes come ahead of a valid frame here and again before the data frame; the receiver has
  // to skip them and find the next frame.
  EXPECT_EQ("ok", sim.Control("garbage cmd 37"));
  // The doubled backslash sends a backslash and a t to the simulator, which makes the tab itself.
  // A real tab would already stand in the control command.
  EXPECT_EQ("ok", sim.Control("msg cmd INNER\\tX\\t1"));
  EXPECT_EQ("ok", sim.Control("split cmd 9 INNER\\tX\\t2"));
  EXPECT_EQ("ok", sim.Control("pack cmd INNER\\tX\\t3|INNER\\tX\\t4|INNER\\tX\\t5"));
  // One frame with two messages. Only the first has routing fields before it, yet both 6 and 7
  // must arrive.
  EXPECT_EQ("ok", sim.Control("frame cmd IP\\tIP\\tINNER\\tX\\t6\\n\\n\\nINNER\\tX\\t7\\n\\n\\n"));
  EXPECT_EQ("ok", sim.Control("garbage cmd 3"));
  EXPECT_EQ("ok", sim.Control("data cmd 00010203ff"));
  ASSERT_TRUE(Pump([&] { return XParams().size() >= 7 && g_data.size() >= 5; }));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}), XParams());
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(std::string("\x00\x01\x02\x03\xff", 5), g_data);
}

TEST_F(Sim, ScriptedMessagesFollowTheLogon) {
  // The path is handed over on the simulator's command line, so the script has to be written
  // before the simulator starts.
  const std::string script = qxtest::WorkDir() + "/session.script";
  ASSERT_TRUE(qxtest::WriteFile(script, "# after the logon\nsleep 0.05\nmsg cmd INNER\\tX\\t8\n"
                                        "pack cmd INNER\\tX\\t9|INNER\\tX\\tGB2312\n"));
  DeviceSim sim("--heartbeat 0 --script " + script);
  Start(sim);
  LogOn();
  ASSERT_TRUE(Pump([&] { return XParams().size() >= 3; }));
  EXPECT_EQ((std::vector<std::string>{"8", "9", "GB2312"}), XParams());
}

TEST_F(Sim, LongInputWrapsTheReceiveRingByteForByte) {
  DeviceSim sim("--heartbeat 0");
  Start(sim);
  LogOn();
  std::string blob;
  // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so a piece lost or put
  // in the wrong place changes the comparison. The 400000 bytes make 100 pieces of 4000.
  for (int i = 0; i < 400000; ++i) blob += static_cast<char>((i * 7 + i / 251) & 0xff);
  const std::string path = qxtest::WorkDir() + "/pieces.bin";
  ASSERT_TRUE(qxtest::WriteFile(path, blob));
  // 4000-byte pieces: frames longer than 1499 bytes cross the ring's end.
  EXPECT_EQ("ok", sim.Control("pieces cmd " + path + " 4000"));
  ASSERT_TRUE(Pump([&] {
    // Held only while the condition is tested. It must be free again when Pump receives, because
    // RecordData takes the same lock.
    std::lock_guard<std::mutex> g(g_lock);
    return g_data.size() >= blob.size();
  }, 20000));
  std::lock_guard<std::mutex> g(g_lock);
  // A plain truth check keeps a failure from printing both 400000-byte strings; the sizes are
  // given instead.
  EXPECT_TRUE(g_data == blob) << "received " << g_data.size() << " of " << blob.size();
}

TEST_F(Sim, HeartbeatsSilenceAndClose) {
  DeviceSim sim("--heartbeat 0.1");
  Start(sim);
  LogOn();
  ASSERT_TRUE(Pump([&] { return g_empty.load() >= 3; })) << "heartbeat frames arrive";
  EXPECT_EQ("ok", sim.Control("silence on"));
  // Receives the heartbeats that were sent before the silence began, so that they are not counted
  // in the next 500 ms.
  Pump([] { return false; }, 300);
  int before = g_empty.load();
  Pump([] { return false; }, 500);
  EXPECT_EQ(before, g_empty.load()) << "a silent device sends nothing";

  // What the recorder sends the device keeps: an empty frame and a text.
  ASSERT_EQ(QXR_OK, SendText(""));
  ASSERT_EQ(QXR_OK, SendText("127.0.0.2\tPROXY\tCMD\tFORCE_IFRAME\t0\n\n\n"));
  EXPECT_TRUE(qxtest::WaitFor([&] {
    auto t = sim.Texts();
    // The logon is the first text, so the empty frame and the command make at least three, with
    // the empty one second to last.
    return t.size() >= 3 && t[t.size() - 2].empty() && t.back() == "127.0.0.2\tPROXY\tCMD\tFORCE_IFRAME\t0\n\n\n";
  }));

  EXPECT_EQ("ok", sim.Control("close cmd"));
  // The loss is seen as the return value of AnalyzeRecvBuf, which Pump keeps in last.
  ASSERT_TRUE(Pump([&] { return last == QXR_CONNECTION_LOST; }))
      << last << " state " << conn->state.load() << " reason " << conn->closeReason.load() << " data "
      << rngbuf_DataLen(conn->m_RcvRngBuf) << " " << sim.Control("conns");
  // The receive side stores the close reason before it finishes closing.
  EXPECT_TRUE(qxtest::WaitFor([&] { return conn->state.load() == QXCONN_IDLE && conn->socket.load() == -1; }));
  // Once the loss has been returned, the stored reason is back at QXCONN_OPEN, so a further call
  // finds nothing to report.
  EXPECT_EQ(QXCONN_OPEN, conn->closeReason.load()) << "the loss is reported once";
}

TEST_F(Sim, ConnectTakesTwoCallsAndRegistersTheSocket) {
  DeviceSim sim("--heartbeat 0");
  ASSERT_TRUE(sim.ok());
  conn = qx_get_connection(QXCONN_POOL_COMMAND, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
  ASSERT_NE(nullptr, conn);
  qx_init_connection(conn, 0, 0, QXCONN_COMMAND, -1, dev.item, nullptr, nullptr);
  // The counter runs for the whole process, so the test compares with the value before the connect
  // and not with a fixed number.
  const int registered = qxhost_calls("QxLoop_SetFd");
  // The first call only starts the connection and returns -1; the same call is repeated until it
  // returns 0. A caller must not take the first -1 as a failure.
  EXPECT_EQ(-1, conn->connection_connect(conn, "127.0.0.2", sim.listenPort()));
  EXPECT_TRUE(qxtest::WaitFor([&] { return conn->connection_connect(conn, "127.0.0.2", sim.listenPort()) == 0; }));
  EXPECT_EQ(QXCONN_CONNECTED, conn->state.load());
  EXPECT_LT(registered, qxhost_calls("QxLoop_SetFd"));
  EXPECT_GT(conn->localPort, 0);
  // A name is not an address: nothing connects to 0.0.0.0 instead.
  qx_connection *other = qx_get_connection(QXCONN_POOL_COMMAND, 1024, 1024);
  qx_init_connection(other, 0, 0, QXCONN_COMMAND, -1, nullptr, nullptr, nullptr);
  EXPECT_EQ(-1, other->connection_connect(other, "camera.local", sim.listenPort()));
  EXPECT_EQ(-1, other->socket.load());
  // TearDown releases only conn, so this second connection is given back here.
  Release(other, QXCONN_POOL_COMMAND);
  EXPECT_EQ(nullptr, qx_get_connection(2, 1024, 1024));
}

// Runs without the fixture, so it gives back its connection and socket itself. Unlike the command
// connection, a datagram connection is ready after one call.
TEST(QxrDatagram, SendsAndReceivesThroughTheLoop) {
  SetUpPlugin();
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  // The port is left at 0, so the system picks a free one; getsockname then reads it back for the
  // connect.
  ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr *>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len);
  qx_connection *c = qx_get_connection(QXCONN_POOL_COMMAND, 4096, 4096);
  ASSERT_NE(nullptr, c);
  qx_init_connection(c, 0, 0, QXCONN_DATAGRAM, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(0, c->connection_connect(c, "127.0.0.2", ntohs(a.sin_port)));
  ASSERT_EQ(0, c->connection_send(c, "ping", 4));
  char buf[16] = {};
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  // Also yields the address the datagram came from, to which the reply is sent. The buffer is
  // zeroed, so the four bytes end as a text.
  ASSERT_EQ(4, recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen));
  EXPECT_STREQ("ping", buf);
  ASSERT_EQ(4, sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), flen));
  // No receive function is called here: the event loop has to put the reply into the ring by
  // itself.
  ASSERT_TRUE(qxtest::WaitFor([&] { return rngbuf_DataLen(c->m_RcvRngBuf) == 4; }));
  char got[5] = {};
  rngbuf_Peek(c->m_RcvRngBuf, got, 4);
  EXPECT_STREQ("pong", got);
  Release(c, QXCONN_POOL_COMMAND);
  close(peer);
}

}  // namespace
