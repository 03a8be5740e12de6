// Search answers of the three vendor protocols handed straight to their
// reply handlers (no network): impossible texts and answers that announce
// another address than the sender's are dropped; within a round the first
// sender of a MAC keeps it.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qx_test.h"

#include "plugin/onvif_discovery.h"
#include "vendor/dahua.h"
#include "vendor/hikvision.h"
#include "vendor/seetong.h"
#include "vendor/vendor_lists.h"

using namespace onvif;

namespace {

// Records reported by the vendor lists. Collect stores copies, so a test can look at them after
// the report has returned. The tests clear it before each case because the callback only appends.
std::vector<SearchRecord> g_found;
int Collect(void *, SearchRecord *r) {
  g_found.push_back(*r);
  return 0;
}

// What one answer announces.
struct Answer {
  // The defaults form an answer that all three protocols accept, so a case that changes one field
  // is dropped for that field alone. Port is text to allow impossible values such as "80.5".
  std::string ip = "10.78.0.2";
  std::string mac = "44-19-b6-0a-0b-0c";
  std::string port = "8080";
  std::string mask = "255.255.255.0";
};

std::string HkAnswer(const Answer &a) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProbeMatch><Uuid>1</Uuid><Types>inquiry</Types><MAC>" + a.mac +
         "</MAC><IPv4Address>" + a.ip + "</IPv4Address><IPv4SubnetMask>" + a.mask +
         "</IPv4SubnetMask><IPv4Gateway>10.78.0.1</IPv4Gateway><HttpPort>" + a.port +
         "</HttpPort><Activated>false</Activated></ProbeMatch>";
}

std::string DhAnswer(const Answer &a) {
  // The port goes in without quotes and so becomes a JSON number, whereas the other two protocols
  // carry it as text.
  std::string json = "{\"mac\": \"" + a.mac +
                     "\", \"method\": \"client.notifyDevInfo\", \"params\": {\"deviceInfo\": {\"HttpPort\": " + a.port +
                     ", \"IPv4Address\": {\"DefaultGateway\": \"10.78.0.1\", \"IPAddress\": \"" + a.ip +
                     "\", \"SubnetMask\": \"" + a.mask + "\"}, \"DeviceType\": \"IPC\", \"Init\": 1}}}\n";
  std::string head(32, '\0');
  head[0] = 0x20;
  memcpy(&head[4], "DHIP", 4);
  // The length of the JSON text is written twice, low byte first: 300 is 0x012c, so bytes 16 and
  // 17 become 0x2c and 0x01. Two bytes suffice for texts below 65536 bytes. It is computed from
  // the finished text, so that a 500-digit address still has a matching header and is judged by
  // its content.
  head[16] = head[24] = static_cast<char>(json.size() & 0xff);
  head[17] = head[25] = static_cast<char>(json.size() >> 8);
  return head + json;
}

std::string StAnswer(const Answer &a) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<XML_TOPSEE>\n"
         "<MESSAGE_HEADER Msg_type=\"SYSTEM_SEARCHIPC_MESSAGE\" Msg_code=\"3\" Msg_flag=\"0\"/>\n<MESSAGE_BODY>"
         "<IPC_SERIALNUMBER SerialNumber=\"TS1\"/><LANConfig MacAddress=\"" +
         a.mac + "\" IPAddress=\"" + a.ip + "\" Netmask=\"" + a.mask +
         "\" Gateway=\"10.78.0.1\"/><MediaStreamConfig><StreamAccess PTZPort=\"" + a.port +
         "\"/></MediaStreamConfig></MESSAGE_BODY>\n</XML_TOPSEE>\n";
}

// Puts the three protocols behind one interface, so that each test runs the same steps for all:
// reset the list, make an answer, hand it to the reply handler as if it came from host, then
// report the list to the search callback.
struct Vendor {
  const char *name;
  std::function<std::string(const Answer &)> make;
  std::function<void(const std::string &, const char *host)> reply;
  std::function<void()> report, reset;
};

std::vector<Vendor> Vendors() {
  return {
      {"hikvision", HkAnswer,
       [](const std::string &d, const char *host) {
         inner_HkSearchReply(d.data(), static_cast<int>(d.size()), host, "vr0");
       },
       [] { hk_SendSearch(); }, [] { hk_ResetForTest(); }},
      {"dahua", DhAnswer,
       [](const std::string &d, const char *host) {
         inner_DhSearchReply(d.data(), static_cast<int>(d.size()), host, "vr0");
       },
       [] { dh_SendSearch(); }, [] { dh_ResetForTest(); }},
      {"seetong", StAnswer,
       [](const std::string &d, const char *host) {
         inner_SearchRes(d.data(), static_cast<int>(d.size()), host, "vr0", nullptr);
       },
       [] { SeeTong_SendSearch(); }, [] { SeeTong_ResetForTest(); }},
  };
}

class SearchAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // All three vendors are set up, since each test walks through the whole table. The reports
    // reach the test through the shared search context.
    hk_Init();
    dh_Init();
    SeeTong_Init();
    g_found.clear();
    g_tSearchCtx.InnerSerchProcess = Collect;
    g_tSearchCtx.m_pArg = &g_found;
  }
  // Without this, a report from a later test would still call into this one's collector.
  void TearDown() override { g_tSearchCtx.InnerSerchProcess = nullptr; }
};

TEST_F(SearchAnswers, ImpossibleTextsAndForeignAddressesAreDropped) {
  struct Case {
    const char *name;
    std::function<void(Answer *)> change;
    const char *host;
    bool listed;
  } cases[] = {
      {"well formed", [](Answer *) {}, "10.78.0.2", true},
      {"address of 500 digits", [](Answer *a) { a->ip = std::string(500, '1'); }, "10.78.0.2", false},
      {"address with a fifth number", [](Answer *a) { a->ip = "10.78.0.2.5"; }, "10.78.0.2", false},
      {"address number above 255", [](Answer *a) { a->ip = "10.78.0.256"; }, "10.78.0.2", false},
      {"address with a sign", [](Answer *a) { a->ip = "10.78.0.+2"; }, "10.78.0.2", false},
      {"MAC of 300 letters", [](Answer *a) { a->mac = std::string(300, 'a'); }, "10.78.0.2", false},
      {"MAC of five groups", [](Answer *a) { a->mac = "44-19-b6-0a-0b"; }, "10.78.0.2", false},
      {"MAC with a seventh group", [](Answer *a) { a->mac = "44-19-b6-0a-0b-0c-0d"; }, "10.78.0.2", false},
      {"MAC with a letter beyond f", [](Answer *a) { a->mac = "44-19-b6-0a-0b-0g"; }, "10.78.0.2", false},
      {"port above 65535", [](Answer *a) { a->port = "70000"; }, "10.78.0.2", false},
      {"port 0", [](Answer *a) { a->port = "0"; }, "10.78.0.2", false},
      {"port with a fraction", [](Answer *a) { a->port = "80.5"; }, "10.78.0.2", false},
      {"mask of five numbers", [](Answer *a) { a->mask = "255.255.255.0.0"; }, "10.78.0.2", false},
      {"another address than the sender's", [](Answer *) {}, "10.78.0.3", false},
  };
  for (const Vendor &v : Vendors()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      // An empty list for each case: a MAC remembered from the case before could otherwise decide
      // whether this answer is taken.
      v.reset();
      g_found.clear();
      Answer a;
      c.change(&a);
      v.reply(v.make(a), c.host);
      v.report();
      ASSERT_EQ(c.listed ? 1u : 0u, g_found.size());
      if (c.listed) {
        EXPECT_STREQ("10.78.0.2", g_found[0].m_cIp);
        // The record holds the six groups in reverse order, in lower case and with colons:
        // 44-19-b6-0a-0b-0c becomes 0c:0b:0a:b6:19:44.
        EXPECT_STREQ("0c:0b:0a:b6:19:44", g_found[0].m_cMac);
        EXPECT_EQ(8080, g_found[0].m_iPort);
      }
    }
  }
}

TEST_F(SearchAnswers, TheFirstSenderOfAMacKeepsItWithinARound) {
  for (const Vendor &v : Vendors()) {
    SCOPED_TRACE(v.name);
    v.reset();
    g_found.clear();
    Answer camera, rogue;
    rogue.ip = "10.78.0.3";
    // Lower-cased and reversed, this gives the same 0c:0b:0a:b6:19:44 as the camera's, so the
    // comparison must use the normalised form and not the text received.
    rogue.mac = "44:19:B6:0A:0B:0C";  // the same MAC spelt otherwise
    v.reply(v.make(camera), "10.78.0.2");
    v.reply(v.make(rogue), "10.78.0.3");
    v.reply(v.make(camera), "10.78.0.2");  // the camera again: still its own
    v.report();
    ASSERT_FALSE(g_found.empty());
    // The camera answered twice, so the number of records is left open; what counts is that none
    // carries 10.78.0.3.
    for (const SearchRecord &r : g_found) EXPECT_STREQ("10.78.0.2", r.m_cIp);
  }
  // The command paths find the camera at the first sender's address: the
  // MAC is known, and no record names the rogue.
  EXPECT_EQ(0, hk_assert_bylock("0c:0b:0a:b6:19:44"));
  EXPECT_EQ(0, dh_assert_bylock("0c:0b:0a:b6:19:44"));
}

// The manager's search callback goes to the host, which may call the plug-in
// back; meanwhile the vendor's receive thread keeps adding answers to the
// list being reported. The report holds no lock of the list while it calls:
// an answer that comes from another thread during the callback is taken at
// once, and reported by the next report.
const Vendor *g_vendor = nullptr;
std::atomic<bool> g_added{false}, g_addedInside{false};
std::thread g_receive;  // joined by the test once the report has returned
int CollectWhileAnotherAnswerComes(void *, SearchRecord *r) {
  g_found.push_back(*r);
  // Only the first record starts the second answer. In the next report the vector already holds
  // one, so the size becomes 2 and the callback just returns.
  if (g_found.size() != 1) return 0;
  g_receive = std::thread([] {
    Answer later;
    // Both address and MAC differ from the first camera's, so the rule that the first sender keeps
    // a MAC cannot reject this answer.
    later.ip = "10.78.0.7";
    later.mac = "44-19-b6-0a-0b-0d";
    g_vendor->reply(g_vendor->make(later), "10.78.0.7");
    g_added = true;
  });
  // Only a report that keeps the list locked across this call reaches the
  // deadline.
  g_addedInside = qxtest::WaitFor([] { return g_added.load(); }, std::chrono::milliseconds(10000));
  return 0;
}

TEST_F(SearchAnswers, AnAnswerComingDuringTheCallbackIsTakenAtOnce) {
  for (const Vendor &v : Vendors()) {
    SCOPED_TRACE(v.name);
    v.reset();
    g_found.clear();
    // Points into the vector the loop runs over, which lives until the loop ends. The receive
    // thread uses it and is joined within the same pass.
    g_vendor = &v;
    g_added = g_addedInside = false;
    v.reply(v.make(Answer{}), "10.78.0.2");
    g_tSearchCtx.InnerSerchProcess = CollectWhileAnotherAnswerComes;
    v.report();
    // Joined before any check can leave the test, and before the next vendor's pass: assigning to
    // a std::thread that is still joinable ends the program.
    if (g_receive.joinable()) g_receive.join();
    EXPECT_TRUE(g_addedInside.load()) << "the answer waited until the callback had returned";
    ASSERT_EQ(1u, g_found.size());
    EXPECT_STREQ("10.78.0.2", g_found[0].m_cIp);
    v.report();
    // Two in total, not three: the first record was given out once and is not repeated by the
    // second report.
    ASSERT_EQ(2u, g_found.size()) << "the answer that came meanwhile is reported next";
    EXPECT_STREQ("10.78.0.7", g_found[1].m_cIp);
  }
}

TEST(VendorMacList, ACameraThatMovedIsFoundAgainInTheNextRound) {
  vendor::MacList list;
  const char *mac = "44-19-b6-0a-0b-0c", *norm = "0c:0b:0a:b6:19:44";
  // Within a round the first host to name a MAC owns it: .2 may repeat itself, .9 is refused and
  // Find still gives .2. The next NewRound opens the MAC to whoever answers first, so .9 takes it
  // and now .2 is the one refused.
  list.NewRound();
  EXPECT_TRUE(list.Add(mac, norm, "10.78.0.2"));
  EXPECT_TRUE(list.Add(mac, norm, "10.78.0.2"));
  EXPECT_FALSE(list.Add(mac, norm, "10.78.0.9"));
  vendor::MacEntry e{};
  ASSERT_TRUE(list.Find(norm, &e));
  EXPECT_STREQ("10.78.0.2", e.host);
  list.NewRound();
  EXPECT_TRUE(list.Add(mac, norm, "10.78.0.9"));
  EXPECT_FALSE(list.Add(mac, norm, "10.78.0.2"));
  ASSERT_TRUE(list.Find(norm, &e));
  EXPECT_STREQ("10.78.0.9", e.host);
}

}  // namespace
