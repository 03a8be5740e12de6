// The UDP command channel and its reliable list on loopback, and the
// parsers of search answers, change answers and directory replies fed
// directly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "dir/ddns.h"
#include "gtest/gtest.h"
#include "lan/lan.h"
#include "net/qx_udp.h"

using namespace qxravlon;

namespace {

// Filled by Record from the channel's callback while the test polls it, so both sides take the
// lock. Entry i of both vectors belongs to the same datagram.
struct Got {
  std::mutex lock;
  std::vector<std::string> payloads;
  std::vector<std::string> from;
};
// Record gets no context argument, so it finds the running test's Got through this pointer. SetUp
// sets it before QXCUDP_Init hands Record over.
Got *g_got = nullptr;

// Copies by length, not up to the first zero byte, so the tests can compare whole payloads. It
// then reads the byte just past the data, which holds the channel to ending each payload with a
// zero that `len` does not count.
void Record(const char *payload, int len, const char *from, int, int, int, const char *) {
  std::lock_guard<std::mutex> l(g_got->lock);
  g_got->payloads.emplace_back(payload, static_cast<size_t>(len));
  g_got->from.emplace_back(from);
  EXPECT_EQ(payload[len], '\0');
}

// Polls f every 5 ms of real time, whatever time scale the plug-in runs at. The default of 30000
// ms gives 6000 rounds. The time f itself takes comes on top, so the limit is approximate.
template <class F>
bool WaitFor(F f, int ms = 30000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (f()) return true;
    usleep(5000);
  }
  // One last look, for a condition that came true during the final sleep or when ms is below 5 and
  // the loop never runs.
  return f();
}

// A bare UDP socket on 127.0.0.2 standing for a device: sees the raw
// datagrams and answers only when told to.
struct Device {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  // Binds to port 0 so that the kernel picks a free one, then reads the choice back with
  // getsockname. Tests need that number as the destination for QXCUDP_SendData.
  Device() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Device() { close(s); }
  // One datagram within `ms`, with the sender's port; empty when none.
  std::string Read(int ms, int *fromPort = nullptr) {
    pollfd p{s, POLLIN, 0};
    // A time-out, a poll error and an empty datagram all come back as "", so callers can test for
    // silence with a plain string compare.
    if (poll(&p, 1, ms) <= 0) return "";
    unsigned char b[2048];
    sockaddr_in from{};
    socklen_t l = sizeof from;
    ssize_t n = recvfrom(s, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &l);
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return n > 0 ? std::string(reinterpret_cast<char *>(b), static_cast<size_t>(n)) : "";
  }
  void SendTo(int port, const std::string &d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
};

// Builds the ten-byte head: four fixed bytes, the sequence low byte first, the flag, a zero, then
// the payload length low byte first. A length of 1024 becomes the bytes 0x00 0x04. Flag 1 asks for
// an ack; flag 0 with length 0 is how the tests write an ack.
std::string Head(unsigned seq, unsigned flag, unsigned len) {
  unsigned char h[10] = {0xBE, 0xBE, 0xE5, 0xE5, static_cast<unsigned char>(seq), static_cast<unsigned char>(seq >> 8),
                         static_cast<unsigned char>(flag), 0, static_cast<unsigned char>(len),
                         static_cast<unsigned char>(len >> 8)};
  return std::string(reinterpret_cast<char *>(h), 10);
}
// Reads back what Head lays out. The casts to unsigned char matter because a plain char may be
// signed, and a byte of 0x80 or more would then spread its sign over the upper bits. The string
// must hold the full ten-byte head.
unsigned Seq(const std::string &d) { return static_cast<unsigned char>(d[4]) | (static_cast<unsigned char>(d[5]) << 8); }
unsigned Flag(const std::string &d) { return static_cast<unsigned char>(d[6]); }
unsigned Len(const std::string &d) { return static_cast<unsigned char>(d[8]) | (static_cast<unsigned char>(d[9]) << 8); }

// Gives each test its own channel on a port the kernel picks, read back through QXCUDP_BoundPort,
// so no fixed port has to be free.
class UdpChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_got = &got;
    QXCUDP_Init(&obj, 0, Record, nullptr, 0, 0);
    port = QXCUDP_BoundPort(&obj);
    ASSERT_GT(port, 0);
  }
  // Runs even when an ASSERT leaves the test early, so a faster clock set by one test cannot carry
  // over into the next.
  void TearDown() override {
    QXCUDP_Close(&obj);
    qxr_SetTimeScaleForTest(1);
  }
  Got got;
  CmdUdp obj;
  int port = 0;
};

// Walks one peer's queue through its steps: the first datagram goes out alone, a wrong ack leaves
// it in place, the right ack frees it and lets the second go, and the second ack empties the
// queue.
TEST_F(UdpChannel, ReliableDatagramIsQueuedSentAndFreedByItsAck) {
  Device dev;
  ASSERT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", dev.port, "first", 5, 1), 0);
  ASSERT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", dev.port, "second", 6, 1), 0);
  std::string d = dev.Read(1000);
  // Ten bytes of head and the five of "first".
  ASSERT_EQ(d.size(), 15u);
  EXPECT_EQ(Seq(d), 1u);  // a new peer's first datagram
  EXPECT_EQ(Flag(d), 1u);
  EXPECT_EQ(d.substr(10), "first");
  EXPECT_EQ(dev.Read(100), "");  // the second waits for the first's ack
  // A datagram that has been sent still counts until its ack arrives, so the length is 2 and not
  // 1.
  EXPECT_EQ(udp_QueueLen(&obj, "127.0.0.2"), 2);
  // An ack of another sequence frees nothing but times the round trip.
  dev.SendTo(port, Head(7, 0, 0));
  // The time-out falling below 4 s shows that the stray ack has been handled. Without this wait
  // the queue check below could pass simply because the ack had not been read yet.
  ASSERT_TRUE(WaitFor([&] { return udp_PeerTimeout(&obj, "127.0.0.2") < 4.0; }));
  // Twice the round trip, not below 0.4 s (a fast peer gets the lower
  // limit; a loaded machine may take longer to answer).
  EXPECT_GE(udp_PeerTimeout(&obj, "127.0.0.2"), 0.4);
  EXPECT_EQ(udp_QueueLen(&obj, "127.0.0.2"), 2);
  dev.SendTo(port, Head(1, 0, 0));
  d = dev.Read(1000);
  EXPECT_EQ(Seq(d), 2u);
  EXPECT_EQ(d.substr(10), "second");
  dev.SendTo(port, Head(2, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return udp_QueueLen(&obj, "127.0.0.2") == 0; }));
  EXPECT_TRUE(got.payloads.empty());  // acks deliver nothing
}

TEST_F(UdpChannel, UnansweredDatagramGoesOutFourTimesAndAFullQueueRefuses) {
  qxr_SetTimeScaleForTest(100);  // the 4-s time-out passes in 40 ms
  Device dev;
  // The device never acks, so nothing leaves the queue while it fills and the next send has to be
  // refused.
  for (int i = 0; i < QXCUDP_PEER_QUEUE; ++i) ASSERT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", dev.port, "x", 1, 1), 0);
  EXPECT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", dev.port, "x", 1, 1), -1);
  int sends = 0;
  // Counts the repeats of sequence 1. The 300 ms of silence allowed is far longer than the scaled
  // 40 ms between sends, so the loop ends when the repeats stop or another sequence shows up.
  while (true) {
    std::string d = dev.Read(300);
    if (d.empty() || Seq(d) != 1) break;
    ++sends;
  }
  EXPECT_EQ(sends, QXCUDP_MAX_SENDS);
  // More than 97 left behind a given-up datagram: the peer goes with them.
  EXPECT_TRUE(WaitFor([&] { return udp_PeerTimeout(&obj, "127.0.0.2") < 0; }));
}

TEST_F(UdpChannel, ReceivedDatagramsAreAckedAndDeliveredTerminated) {
  Device dev;
  const std::string big(1500, 'a');
  // With flag 0 the datagram is not queued, and success returns a positive count instead of the 0
  // a reliable send gives. The 1500 bytes are cut to QXCUDP_SEND_MAX, as the size and the length
  // field below confirm.
  ASSERT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", dev.port, big.data(), static_cast<int>(big.size()), 0), 1018);
  std::string d = dev.Read(1000);
  EXPECT_EQ(d.size(), 10u + QXCUDP_SEND_MAX);
  EXPECT_EQ(Len(d), static_cast<unsigned>(QXCUDP_SEND_MAX));
  EXPECT_EQ(Flag(d), 0u);

  dev.SendTo(port, Head(9, 1, 5) + "hello");       // reliable: acked, delivered
  dev.SendTo(port, Head(10, 1, 0));                 // reliable and empty: acked only
  dev.SendTo(port, Head(0, 0, 4) + "four");         // plain
  dev.SendTo(port, "no head at all, dropped");
  dev.SendTo(port, Head(0, 0, 1024) + std::string(1024, 'z'));  // the largest
  int ackPort = 0;
  // An ack repeats the sequence it answers, with flag and length 0, and comes from the channel's
  // own port. Sequence 9 must be acked before 10, the order in which they were sent.
  std::string ack = dev.Read(1000, &ackPort);
  EXPECT_EQ(ack, Head(9, 0, 0));
  EXPECT_EQ(ackPort, port);
  EXPECT_EQ(dev.Read(1000), Head(10, 0, 0));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(got.lock);
    // Five datagrams went in and three come out: the empty one and the one without a head deliver
    // nothing. The largest is sent last, so a wrongly delivered one would shift the payloads
    // compared below.
    return got.payloads.size() == 3;
  }));
  EXPECT_EQ(got.payloads[0], "hello");
  EXPECT_EQ(got.payloads[1], "four");
  EXPECT_EQ(got.payloads[2], std::string(1024, 'z'));
  EXPECT_EQ(got.from[0], "127.0.0.2");
}

TEST_F(UdpChannel, NothingIsReadWhileTheActiveTestSaysNo) {
  // SetUp has already opened the channel without a test. It is closed first so that `active` is in
  // place before the channel starts again.
  QXCUDP_Close(&obj);
  // Being static, it can be used by the lambda without a capture.
  static std::atomic<int> on{0};
  obj.active = [] { return on.load(); };
  QXCUDP_Init(&obj, 0, Record, nullptr, 0, 0);
  port = QXCUDP_BoundPort(&obj);
  Device dev;
  dev.SendTo(port, Head(0, 0, 3) + "abc");
  // Gives the channel time to read the datagram if it ignored the test; an immediate check would
  // prove nothing.
  usleep(150000);
  EXPECT_TRUE(got.payloads.empty());
  on = 1;  // the datagram waited in the socket
  QXCUDP_WakeAll();  // as a search or a change does when it starts
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(got.lock);
    return got.payloads.size() == 1;
  }));
  // The static value outlives this test, and a repeated run in the same process has to start from
  // 0.
  on = 0;
}

TEST(UdpChannelSlots, LoopbackIsNeverGivenASlotAndANinthIsRefused) {
  CmdUdp obj;
  QXCUDP_Init(&obj, 0, nullptr, nullptr, 0, 1);
  // Adding lo reports success but opens no socket, so a caller going through all interfaces need
  // not treat it as an error.
  EXPECT_EQ(QXCUDP_AddNetIf(&obj, "lo", 1), 0);
  EXPECT_EQ(QXCUDP_SlotSocket(&obj, "lo"), -1);
  // All QXCUDP_SLOTS names must fit, which also shows that lo used up none of them.
  for (int i = 0; i < QXCUDP_SLOTS; ++i) EXPECT_EQ(QXCUDP_AddNetIf(&obj, ("dummy" + std::to_string(i)).c_str(), 100 + i), 0);
  EXPECT_EQ(QXCUDP_AddNetIf(&obj, "dummy9", 200), -1);
  EXPECT_EQ(QXCUDP_AddNetIf(&obj, "dummy3", 103), 0);  // a known name keeps its slot
  EXPECT_EQ(QXCUDP_SendData(&obj, "127.0.0.2", 3000, "x", 1, 0), -1);  // no main socket
  QXCUDP_Close(&obj);
}

// ---- search answers ----

std::string Answer(int kind, const std::string &f0, int fieldCount, const std::string &f35 = "") {
  // Joins the fields with tabs and ends the text with three line breaks. Fields beyond fieldCount
  // are left out, which is how the cases get short answers; fields 0, 3 and 4 are written
  // unconditionally, so fieldCount must be at least 5.
  std::vector<std::string> f(static_cast<size_t>(fieldCount));
  f[0] = f0;
  f[3] = "CMD";
  f[4] = "NVSS";
  if (fieldCount > 5) f[5] = "00:11:22:33:44:55";
  if (fieldCount > 12) f[12] = std::to_string(kind);
  if (fieldCount > 10) f[10] = "3000";
  if (fieldCount > 9) f[9] = "4";
  if (fieldCount > 25) f[25] = "MODEL-7";
  if (fieldCount > 23) f[23] = "1";
  if (fieldCount > 35) f[35] = f35;
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "\t" : "") + f[i];
  return s + "\n\n\n";
}

std::vector<SearchRecord> g_records;
int g_nulls = 0;
// Copies each record, and counts the null pointer that marks the end of a list separately.
int OnSearch(const NvsModule *, const SearchRecord *r) {
  if (r)
    g_records.push_back(*r);
  else
    ++g_nulls;
  return 0;
}

// The search state belongs to the whole process. SetUp makes it look like a running search of type
// 0 without sending anything, and TearDown sets type to -1, no search, before it takes the
// callback away.
struct SearchFixture : ::testing::Test {
  void SetUp() override {
    g_records.clear();
    g_nulls = 0;
    NsLook &s = qxr_Search();
    s.callback = OnSearch;
    s.type = 0;
    s.liveTime = 7;
  }
  void TearDown() override {
    NsLook &s = qxr_Search();
    s.type = -1;
    s.liveTime = -1;
    s.callback = nullptr;
  }
};

TEST_F(SearchFixture, AnswersBecomeRecords) {
  // `records` is the number of callbacks expected; the fields after it describe the first record
  // and are not looked at when the number is 0.
  struct Case {
    const char *what;
    std::string datagram;
    const char *from;
    const char *ifName;
    int records;
    const char *ip;
    const char *kind;
    int activation;
  } cases[] = {
      {"kind 4 from an IPv4 sender: its address", Answer(4, "10.0.0.9", 30), "192.168.1.20", "eth0.5", 1,
       "192.168.1.20", "S-NVS", 1},
      {"kind 18, field 35 wins", Answer(18, "10.0.0.9", 36, "10.1.1.1"), "192.168.1.20", "eth0", 1, "10.1.1.1",
       "H-DC", 1},
      {"over IPv6: field 0", Answer(4, "10.0.0.9", 30), "fe80::1", "eth0", 1, "10.0.0.9", "S-NVS", 1},
      {"no field 23: activation unknown", Answer(4, "10.0.0.9", 20), "10.0.0.9", "eth0", 1, "10.0.0.9", "S-NVS", 2},
      {"kind 7 ignored", Answer(7, "10.0.0.9", 30), "10.0.0.9", "eth0", 0, "", "", 0},
      {"no interface (raw path) dropped", Answer(4, "10.0.0.9", 30), "10.0.0.9", "", 0, "", "", 0},
      {"two answers in one datagram", Answer(4, "a", 30) + Answer(18, "b", 30), "10.0.0.7", "eth1", 2, "10.0.0.7",
       "S-NVS", 1},
      {"unterminated", "IP\tIP\tx\tCMD\tNVSS\t1\t2\t3\t4\t5\t6\t7\t4", "10.0.0.9", "eth0", 0, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_records.clear();
    cbkUdpSerchRecv(c.datagram.c_str(), static_cast<int>(c.datagram.size()), c.from, 6001, 6001, 3, c.ifName);
    // Must be an ASSERT, since the checks below index the first record.
    ASSERT_EQ(static_cast<int>(g_records.size()), c.records);
    if (!c.records) continue;
    const SearchRecord &r = g_records[0];
    EXPECT_STREQ(r.m_cIp, c.ip);
    EXPECT_STREQ(r.m_cName, c.kind);
    EXPECT_EQ(r.m_iActivation, c.activation);
    EXPECT_STREQ(r.m_cMac, "00:11:22:33:44:55");
    EXPECT_EQ(r.m_iPort, 3000);
    EXPECT_EQ(r.m_iChanNum, 4);
    // Only the first four characters of the interface name are expected: "eth0.5" is reported as
    // "eth0".
    EXPECT_EQ(std::string(r.m_strEthName), std::string(c.ifName).substr(0, 4));
    EXPECT_STREQ(r.m_strServerType, "");
  }
  EXPECT_STREQ(g_records[1].m_cName, "H-DC");
}

TEST_F(SearchFixture, AStopOfAnyTypeEndsTheSearch) {
  qxr_Search().type = 5;
  EXPECT_EQ(nvs_SearchStop(0), 0);  // the manager stops with the type it was asked with
  EXPECT_EQ(qxr_Search().type.load(), -1);
  EXPECT_EQ(qxr_Search().ctrl.load(), 0);
  // An answer that comes in after the stop is well formed but must not reach the callback.
  const std::string a = Answer(4, "x", 30);
  cbkUdpSerchRecv(a.c_str(), static_cast<int>(a.size()), "10.0.0.9", 6001, 6001, 3, "eth0");
  EXPECT_TRUE(g_records.empty());
  // Stands for a running search, so that the refused call can be seen to leave it alone. Its
  // return value of 0 alone would not tell.
  qxr_Search().type = 3;
  EXPECT_EQ(nvs_SearchNvs(70000), 0);  // out of range: state untouched
  EXPECT_EQ(qxr_Search().type.load(), 3);
}

TEST(ChangeTexts, HostTextsWithTabOrLineBreaksAreRefused) {
  // Tabs part the fields and line breaks end a text in the messages used here, so a host text
  // containing one could alter the message it is put into.
  for (const char *bad : {"a\tb", "a\rb", "a\nb"}) {
    QxrChangeIpReq r{};
    std::strcpy(r.t[0], "dev");
    std::strcpy(r.t[1], "10.0.0.5");
    std::strcpy(r.t[4], bad);
    EXPECT_EQ(nvs_ChangeIpNoRep(&r), -1) << bad;
    QxrChangeMacReq m{};
    std::strcpy(m.t0, bad);
    EXPECT_EQ(nvs_IpcChangeMac(nullptr, &m), -1) << bad;
  }
  QxrChangeIpReq notAnAddress{};
  std::strcpy(notAnAddress.t[1], "10.0.0.5; reboot");
  EXPECT_EQ(NvsChangeIp(&notAnAddress), -1);
  QxrChangeIp6Req v6{};
  // A link-local address, an IPv4 address and a multicast address: none is taken as a device's new
  // IPv6 address.
  for (const char *addr : {"fe80::1", "10.0.0.5", "ff02::1"}) {
    std::strcpy(v6.t1, addr);
    EXPECT_EQ(NvsChangeIpv6(&v6), -1) << addr;
  }
  // A null request has a code of its own, -3, apart from the -1 for a bad text.
  EXPECT_EQ(NvsChangeIp(nullptr), -3);
}

// The wait for a change's answer, with the answers fed to the parser from
// another thread. In a network namespace of its own without interfaces, so
// nothing leaves the test; the plug-in's time runs 10 times faster.
TEST(ChangeAnswer, TheWaitEndsOnSuccessFromTheNewAddressOnly) {
  // The namespace is this thread's: it goes back to the machine's at the end,
  // with the change channels made in there, for the tests that follow.
  const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  // Restores the thread on every way out, the skip included. `left` stays false until unshare has
  // succeeded; before that there is only the descriptor to close.
  struct Home {
    int fd;
    bool left = false;
    ~Home() {
      if (left) {
        // A socket stays in the namespace it was made in, so the channels are closed before the
        // thread goes back and later tests make new ones at home.
        qxr_ChangeClose();
        EXPECT_EQ(setns(fd, CLONE_NEWNET), 0);
      }
      close(fd);
    }
  } back{home};
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root for a network namespace";
  back.left = true;
  qxr_SetTimeScaleForTest(2);  // the 4-s wait in 2 s: a success ends it well before
  // Field 4 names the device and field 5 holds the result code, 0 for success. The other two texts
  // each differ from this one in a single field.
  const std::string ok = "IP\tCMD\tXCHGIP\tRESULT\tdev1\t0\n\n\n";
  const std::string three = "IP\tCMD\tXCHGIP\tRESULT\tdev1\t3\n\n\n";
  const std::string other = "IP\tCMD\tXCHGIP\tRESULT\tdev2\t0\n\n\n";
  // Within this test the type hides the function Answer above.
  struct Answer {
    std::string text;
    const char *from;
  };
  struct Case {
    const char *what;
    std::vector<Answer> answers;
    int result;
  } cases[] = {
      {"no answer", {}, -1},
      {"success from the new address", {{ok, "10.9.0.77"}}, 0},
      {"success from the old address does not count", {{ok, "10.9.0.2"}}, -1},
      {"another device's success", {{other, "10.9.0.77"}}, -1},
      {"refusal: its code after the wait", {{three, "10.9.0.2"}}, 3},
      {"refusal, then success", {{three, "10.9.0.2"}, {ok, "10.9.0.77"}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QxrChangeIpReq r{};
    std::strcpy(r.t[0], "dev1");
    std::strcpy(r.t[1], "10.9.0.77");
    // NvsChangeIp blocks the test's own thread, so the answers come from a second one. It holds
    // them back until a change is running, because one fed earlier would find nobody waiting.
    std::thread device([&] {
      while (!nvs_IsChangingIp()) usleep(500);
      for (const Answer &a : c.answers) {
        cbkUdpChangeIpRecv(a.text.c_str(), static_cast<int>(a.text.size()), a.from, 3000, 6002, 3, "");
        usleep(1000);
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(NvsChangeIp(&r), c.result);
    device.join();
    // A success has to cut the wait short: 1.5 s is below the scaled full wait of 2 s. The other
    // results come after the wait, so their time is not checked.
    if (c.result == 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    }
  }
  qxr_SetTimeScaleForTest(1);
}

// ---- directory replies ----

std::string Text(const std::string &s) { return s + "\n\n\n"; }

TEST(DirectoryReplies, AddressAnswersFillTheWaitingEntry) {
  // In a CONNECTINFO reply field 2 is the address, 4 the name, 5 the proxy and 6 the port.
  // GETNVSBYDDNS packs its values into one field parted by semicolons, with the name at 1, the
  // address at 4 and the port at 8, and gives no proxy.
  struct Case {
    const char *what;
    std::string reply;
    // 1 is still waiting, 0 is found and -1 is failed.
    int state;
    const char *ip;
    const char *proxy;
    int port;
  } cases[] = {
      {"connect info", Text("REGISTER\tCONNECTINFO\t10.0.0.2\t-\tcam1\t10.9.9.9\t3001"), 0, "10.0.0.2", "10.9.9.9",
       3001},
      {"loopback address ignored", Text("REGISTER\tCONNECTINFO\t127.0.0.1\t-\tcam1\t10.9.9.9\t3001"), 1, "", "", 0},
      {"IPv6 loopback ignored", Text("REGISTER\tCONNECTINFO\t10.0.0.2\t-\tcam1\t10.9.9.9\t3001\t::1/128\tx"), 1, "",
       "", 0},
      {"20-character address fails", Text("REGISTER\tCONNECTINFO\t100.100.100.100.1000\t-\tcam1\t10.9.9.9\t1"), -1, "",
       "", 0},
      {"other name untouched", Text("REGISTER\tCONNECTINFO\t10.0.0.2\t-\tcam2\t10.9.9.9\t3001"), 1, "", "", 0},
      {"second service", Text("REGISTER\tGETNVSBYDDNS\tp0;cam1;p2;p3;10.0.0.3;p5;p6;p7;4001"), 0, "10.0.0.3", "",
       4001},
      {"refused", Text("REGISTER\tUSERINVALID\tx\tx\tx\tcam1"), -1, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Sets the entry back to waiting for cam1, so the result of the case before cannot pass for
    // this one's.
    qxr_DirMapWaitForTest(2, "cam1");
    ParseDirInfo(c.reply.c_str(), static_cast<int>(c.reply.size()));
    QxrDirEntry e = qxr_DirMapEntry(2);
    EXPECT_EQ(e.state, c.state);
    // A failure counts as answered too; only an entry still in state 1 gives 0.
    EXPECT_EQ(qxr_DirAnswered(2, true), c.state == 1 ? 0 : 1);
    EXPECT_STREQ(e.ip, c.ip);
    EXPECT_STREQ(e.proxyIp, c.proxy);
    EXPECT_EQ(e.port, c.port);
  }
}

TEST(DirectoryReplies, BinaryNameAnswerSplitsTheAddressText) {
  unsigned char p[QXR_DIR_PACKET + 16] = {};
  p[0] = 0xE1;
  p[4] = sizeof p;
  p[8] = 0x34;
  p[9] = 0x01;
  p[12] = 1;  // found
  std::strcpy(reinterpret_cast<char *>(p + 80), "CAM1");
  // The part before the slash ends up as the proxy address and the part after it as the device's
  // own.
  std::strcpy(reinterpret_cast<char *>(p + 112), "10.0.0.2/192.168.1.9");
  // The port is stored low byte first: 0x0B * 256 + 0xB9 = 2816 + 185 = 3001.
  p[176] = 0xB9;
  p[177] = 0x0B;  // 3001
  qxr_DirMapWaitForTest(4, "cam1");  // names compare without case
  AnalyzeDirPacket(p, sizeof p);
  QxrDirEntry e = qxr_DirMapEntry(4);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(qxr_DirAnswered(4, false), 1);
  EXPECT_STREQ(e.proxyIp, "10.0.0.2");
  EXPECT_STREQ(e.ip, "192.168.1.9");
  EXPECT_EQ(e.port, 3001);
  // The same packet with the found byte cleared. The entry is set waiting again first, since the
  // answer above has already settled it.
  p[12] = 0;
  qxr_DirMapWaitForTest(4, "cam1");
  AnalyzeDirPacket(p, sizeof p);
  EXPECT_EQ(qxr_DirMapEntry(4).state, -1);
}

// The first reply announces three devices and the second lists them. The third record reaches that
// number, which brings one null callback and sets the type to -1.
TEST_F(SearchFixture, TextListCountsToTheAnnouncedNumberThenEnds) {
  qxr_Search().type = 2;
  const std::string num = Text("REGISTER\tNVSNUM\t3");
  ParseDirInfo(num.c_str(), static_cast<int>(num.size()));
  // Within an entry, part 0 is the address, 1 the server type, 3 the UUID and 5 the channel count.
  // The third entry stops after part 1, so its count is missing altogether.
  const std::string list = Text("REGISTER\tNVSLIST\t3\t10.0.0.1;a;-;F1;-;4\t10.0.0.2;b;-;F2;-;0\t10.0.0.3;c");
  ParseDirInfo(list.c_str(), static_cast<int>(list.size()));
  ASSERT_EQ(g_records.size(), 3u);
  EXPECT_STREQ(g_records[0].m_cIp, "10.0.0.1");
  EXPECT_STREQ(g_records[0].m_strServerType, "a");
  EXPECT_STREQ(g_records[0].m_cUUID, "F1");
  EXPECT_EQ(g_records[0].m_iChanNum, 4);
  EXPECT_EQ(g_records[1].m_iChanNum, 1);  // 0 or missing: one channel
  EXPECT_EQ(g_records[2].m_iChanNum, 1);
  EXPECT_EQ(g_nulls, 1);
  EXPECT_EQ(qxr_Search().type.load(), -1);
  ParseDirInfo(list.c_str(), static_cast<int>(list.size()));  // no search runs: nothing delivered
  EXPECT_EQ(g_records.size(), 3u);
  EXPECT_EQ(g_nulls, 1);
}

// The same record is refused with a different module table and accepted with gQxNvsModule, so the
// table passed in decides the result.
TEST(DirectoryRecords, ForeignTableIsRefused) {
  NvsModule other{};
  DdnsServerRecord r{};
  EXPECT_EQ(Module_Set(&other, 1, &r), -1);
  EXPECT_EQ(Module_Set(&gQxNvsModule, 1, &r), 0);
}

}  // namespace
