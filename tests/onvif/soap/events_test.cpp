// Camera events against the fake camera: pull points with a scripted queue,
// Notify subscriptions posted to the listener (in a network namespace of
// the test's own: the listener's port is fixed), and the event thread.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fake_camera.h"
#include "feedbay_module.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_events.h"
#include "soap/onvif_soap.h"
#include "qx_test.h"

using namespace onvif;


namespace {

// One NotificationMessage as a camera writes it; `prefix` is the one it
// uses for the ONVIF schema namespace.
std::string Msg(const std::string &topic, const std::string &name, const std::string &value,
                const std::string &source = "", const std::string &prefix = "tt") {
  std::string ns = "xmlns:" + prefix + "=\"http://www.onvif.org/ver10/schema\"";
  return "<wsnt:NotificationMessage><wsnt:SubscriptionReference><wsa5:Address>{SUBREF}</wsa5:Address>"
         "</wsnt:SubscriptionReference><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
         "ConcreteSet\">" +
         topic + "</wsnt:Topic><wsnt:Message><" + prefix + ":Message " + ns +
         " UtcTime=\"2026-01-01T00:00:00Z\" PropertyOperation=\"Changed\"><" + prefix + ":Source>" + source + "</" +
         prefix + ":Source><" + prefix + ":Data><" + prefix + ":SimpleItem Name=\"" + name + "\" Value=\"" + value +
         "\"/></" + prefix + ":Data></" + prefix + ":Message></wsnt:Message></wsnt:NotificationMessage>";
}

std::string Item(const std::string &prefix, const std::string &name, const std::string &value) {
  return "<" + prefix + ":SimpleItem Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

class EventCam {
 public:
  explicit EventCam(const std::string &extra = "", const std::string &host = "127.0.0.2")
      : dir_(std::string(getcwd(buf_, sizeof(buf_))) + "/events"),
        cam_(Config(dir_, extra), host) {}
  FakeCamera &cam() { return cam_; }
  // Queues one pull answer or one Notify (optionally sent from `from`).
  void Pull(const std::string &messages) { Write("pull-", messages, ""); }
  void Notify(const std::string &messages, const std::string &from = "") { Write("notify-", messages, from); }

 private:
  static std::string Config(const std::string &dir, const std::string &extra) {
    mkdir(dir.c_str(), 0700);
    return "\"auth\": \"wsse\", \"events\": {\"dir\": \"" + dir + "\", \"pull_wait\": 0.05}" + extra;
  }
  void Write(const char *prefix, const std::string &text, const std::string &from) {
    char name[64];
    snprintf(name, sizeof(name), "%s%04d%s%s.xml", prefix, ++seq_, from.empty() ? "" : "@", from.c_str());
    std::string tmp = dir_ + "/.tmp";
    std::ofstream(tmp) << text;
    rename(tmp.c_str(), (dir_ + "/" + name).c_str());
  }
  char buf_[512];
  std::string dir_;
  FakeCamera cam_;
  int seq_ = 0;
};

void Prepare(TestDevice &d, FakeCamera &cam) {
  PrepareMedia(d, cam, 1);
  StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->EventsXAddr, (cam.base() + "/onvif/Events").c_str(), ONVIF_ADDR_LEN);
  d.dev.m_iChanNum = 1;
  d.row.m_iLogonState = 2;
  for (int i = 0; i < ONVIF_MAX_CHAN; ++i) {
    GuardInit(&d.main[i].m_tLock);
    GuardInit(&d.sub[i].m_tLock);
  }
}

std::vector<int> Alarms(int id) {
  std::vector<int> out;
  for (const ParamReport &r : reportlog::Of(NVS_EVENT_ALARM, id)) out.push_back(static_cast<int>(r.value));
  return out;
}

// The plug-in marked as running for a test that starts event threads
// without Init (a run ends with the plug-in); at the end the mark is cleared
// and the threads joined.
struct Running {
  Running() { g_iOnvifInited = 1; }
  ~Running() { OnvifStopLoops(); }
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;
};

// Runs one operation as the event thread does: under the channel guard.
template <typename F>
int Locked(TVChan *c, F f) {
  GuardHold hold(&c->m_tLock);
  return f(c);
}

// The Notify listener's socket listens (its thread binds after the start
// returns; a Notify posted before that would be refused).
bool ListenerUp() {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line))
    if (line.find(":1F92 00000000:0000 0A") != std::string::npos) return true;
  return false;
}

bool WaitFor(const std::function<bool()> &done, int ms = 20000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

// Starts the plug-in's Notify listener and waits until it listens.
bool StartListener() {
  g_iOnvifInited = 1;
  return OnvifNotifyListenStart() == 0 && WaitFor(ListenerUp);
}

// Subscribes the device's first main stream for Notify and starts the
// listener that serves it.
::testing::AssertionResult SubscribeAndListen(EventCam &ev, TestDevice &d) {
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  if (Locked(c, onvif_Subscription) != 0) return ::testing::AssertionFailure() << "subscription refused";
  c->m_tEventManager.m_iSubScribeFlag = 1;
  if (!StartListener()) return ::testing::AssertionFailure() << "listener not up";
  return ::testing::AssertionSuccess();
}

// The listener ends once the plug-in is no longer up.
bool ListenerStops() {
  g_iOnvifInited = 0;
  return WaitFor([] { return !OnvifNotifyListenRunning(); }, 30000);
}

}  // namespace

TEST(OnvifEventState, DataPartAndFallbacks) {
  struct Case {
    std::string text;
    const char *first;
    int variant, state;
  } cases[] = {
      {"<tt:Data><tt:SimpleItem Name=\"State\" Value=\"false\"/></tt:Data>", "false", EVENT_PULL, 0},
      {"<tt:Data><tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data>", "true", EVENT_NOTIFY, 1},
      {"<tt:Data></tt:Data>", nullptr, EVENT_PULL, 1},
      // No data part in the text: the pull path reads the first item.
      {"<tt:Message/>", "False", EVENT_PULL, 0},
      {"<tt:Message/>", nullptr, EVENT_PULL, 1},
      {"<tt:Message/>", "false", EVENT_NOTIFY, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.state, inner_EventState(c.text, c.first, c.variant));
  }
}

TEST(OnvifEventState, ClassificationByVariant) {
  reportlog::Start();
  TVChan ch{};
  auto data = [](const std::string &items) { return "<tt:Message><tt:Data>" + items + "</tt:Data></tt:Message>"; };
  // A digital input reported by its logical state counts on both paths when
  // it names its input, and on neither when it does not.
  auto logical = [](const char *value, bool token) {
    return "<tt:Message><tt:Source>" + (token ? Item("tt", "InputToken", "DI_1") : std::string()) +
           "</tt:Source><tt:Data>" + Item("tt", "LogicalState", value) + "</tt:Data></tt:Message>";
  };
  struct Input {
    const char *value;
    bool token;
    int variant;
    std::vector<int> reports;  // all alarm-input reports so far
  } inputs[] = {
      {"true", false, EVENT_NOTIFY, {}},
      {"true", false, EVENT_PULL, {}},
      {"true", true, EVENT_NOTIFY, {1}},
      {"true", true, EVENT_PULL, {1}},  // same state again: no new report
      {"false", true, EVENT_PULL, {1, 0}},
      {"true", true, EVENT_PULL, {1, 0, 1}},
      {"false", true, EVENT_NOTIFY, {1, 0, 1, 0}},
  };
  for (const Input &in : inputs) {
    SCOPED_TRACE(std::string(in.value) + (in.token ? " with token, " : " without token, ") +
                 (in.variant == EVENT_PULL ? "pull" : "Notify"));
    inner_EventClassify(&ch, logical(in.value, in.token), "tns1:Device/Trigger/DigitalInput", in.value, in.variant);
    EXPECT_EQ(in.reports, Alarms(CHN_ATTR_ALARM_IN_STATE));
  }
  // Motion: every TRUE is reported; the state drops after the fourth
  // (pull) or fifth (Notify) TRUE in a row; FALSE is not reported.
  std::string on = data(Item("tt", "IsMotion", "true")), off = data(Item("tt", "IsMotion", "false"));
  for (int i = 0; i < 4; ++i) inner_EventClassify(&ch, on, "tns1:VideoSource/MotionAlarm", "true", EVENT_PULL);
  EXPECT_EQ(4u, Alarms(CHN_ATTR_MOTION_STATE).size());
  EXPECT_EQ(0, ch.m_tVideoParam.m_iAlarmMotionState);
  inner_EventClassify(&ch, off, "tns1:VideoSource/MotionAlarm", "false", EVENT_PULL);
  EXPECT_EQ(4u, Alarms(CHN_ATTR_MOTION_STATE).size());
  EXPECT_EQ(0, ch.m_tEventManager.m_iMotionTrue);
  // Video loss and tamper each keep their own state.
  inner_EventClassify(&ch, data(Item("tt", "State", "true")), "tns1:VideoSource/VideoLost", "true", EVENT_NOTIFY);
  inner_EventClassify(&ch, data(Item("tt", "State", "true")), "tns1:VideoSource/GlobalSceneChange/ImagingService",
                      "true", EVENT_NOTIFY);
  inner_EventClassify(&ch, data(Item("tt", "State", "true")), "tns1:RuleEngine/TamperDetector/Tamper", "true",
                      EVENT_NOTIFY);
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_VLOST_STATE));
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_COVER_STATE));
  // Tamper ends by itself two seconds after its last TRUE.
  inner_TamperAutoEnd(&ch);
  EXPECT_EQ(1u, Alarms(CHN_ATTR_COVER_STATE).size());
  g_lOnvifUptimeSkew += 3;
  inner_TamperAutoEnd(&ch);
  g_lOnvifUptimeSkew -= 3;
  EXPECT_EQ(std::vector<int>({1, 0}), Alarms(CHN_ATTR_COVER_STATE));
}

TEST(OnvifEventPeer, AddressComparison) {
  EXPECT_TRUE(inner_PeerIsHost("127.0.0.2", "127.0.0.2"));
  EXPECT_TRUE(inner_PeerIsHost("::ffff:127.0.0.2", "http://127.0.0.2:80/onvif/Events"));
  EXPECT_TRUE(inner_PeerIsHost("fe80::1", "http://[fe80::0:1%eth0]:80/x"));
  EXPECT_FALSE(inner_PeerIsHost("127.0.0.3", "http://127.0.0.2:80/onvif/Events"));
  EXPECT_FALSE(inner_PeerIsHost("127.0.0.2", "camera.local"));
  EXPECT_FALSE(inner_PeerIsHost(nullptr, "127.0.0.2"));
}

TEST(OnvifEvents, PullPointCarriesAlarmsAndRenews) {
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  ASSERT_EQ(0, Locked(c, onvif_CreatePullPointSubscription));
  EXPECT_NE(nullptr, strstr(c->m_tEventManager.m_cEventAddr, "/onvif/Subscription?Idx="));
  ASSERT_EQ(0, Locked(c, onvif_Renew));
  auto renew = ev.cam().Requests("subscription_Renew");
  ASSERT_EQ(1u, renew.size());
  EXPECT_NE(std::string::npos, renew[0].find("RenewRequest"));
  EXPECT_NE(std::string::npos, renew[0].find(c->m_tEventManager.m_cEventAddr));  // wsa:To

  // A motion start, a cleared motion, an input, a video loss, and a
  // camera that writes the schema namespace with a prefix of its own.
  ev.Pull(Msg("tns1:VideoSource/MotionAlarm", "State", "true") +
          Msg("tns1:Device/Trigger/DigitalInput", "LogicalState", "true", Item("tt", "InputToken", "DI_1")) +
          Msg("tns1:VideoSource/VideoLost", "State", "true", "", "ns7"));
  ASSERT_EQ(0, Locked(c, onvif_PullMessages));
  EXPECT_EQ(std::vector<int>({1, 1}), Alarms(CHN_ATTR_MOTION_STATE));  // and again after the pull
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_VLOST_STATE));
  ev.Pull(Msg("tns1:VideoSource/MotionAlarm", "State", "false") +
          Msg("tns1:VideoSource/VideoLost", "State", "false", "", "ns7"));
  ASSERT_EQ(0, Locked(c, onvif_PullMessages));
  EXPECT_EQ(2u, Alarms(CHN_ATTR_MOTION_STATE).size());
  EXPECT_EQ(std::vector<int>({1, 0}), Alarms(CHN_ATTR_VLOST_STATE));
  auto pulls = ev.cam().Requests("subscription_PullMessages");
  ASSERT_EQ(2u, pulls.size());
  EXPECT_NE(std::string::npos, pulls[0].find("PullMessagesRequest"));
  EXPECT_NE(std::string::npos, pulls[0].find("<tev:MessageLimit>1024</tev:MessageLimit>"));

  // Eleven empty pulls end input and loss states; motion is left alone.
  ev.Pull(Msg("tns1:VideoSource/VideoLost", "State", "true"));
  ASSERT_EQ(0, Locked(c, onvif_PullMessages));
  reportlog::Start();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, Locked(c, onvif_PullMessages));
  EXPECT_TRUE(reportlog::All().empty());
  ASSERT_EQ(0, Locked(c, onvif_PullMessages));
  EXPECT_EQ(std::vector<int>({0}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_EQ(std::vector<int>({0}), Alarms(CHN_ATTR_VLOST_STATE));
  EXPECT_TRUE(Alarms(CHN_ATTR_MOTION_STATE).empty());
}

TEST(OnvifEvents, RefusalsAndMissingAddresses) {
  EventCam ev(", \"fail\": {\"events_CreatePullPointSubscription\": 400}");
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Prepare(d, ev.cam());
  TVChan *c = &d.main[0];
  EXPECT_EQ(-1, Locked(c, onvif_CreatePullPointSubscription));
  EXPECT_EQ(0, c->m_tEventManager.m_cEventAddr[0]);
  EXPECT_EQ(-1, Locked(c, onvif_Renew));        // nothing to renew
  EXPECT_EQ(-1, Locked(c, onvif_PullMessages));  // nor to pull
  // A renewal of a subscription the camera no longer knows fails.
  StrlCpy(c->m_tEventManager.m_cEventAddr, (ev.cam().base() + "/onvif/Subscription?Idx=99").c_str(), 384);
  EXPECT_EQ(-1, Locked(c, onvif_Renew));
  d.dev.m_tOnvifCfg.m_ptCapabilities->EventsXAddr[0] = 0;
  EXPECT_EQ(-1, Locked(c, onvif_CreatePullPointSubscription));
  EXPECT_EQ(-1, Locked(c, onvif_Subscription));
}

// A pull point announced on a host other than the camera's is pulled
// through the camera's events address. For a link-local camera that is the
// cached address as the interface is named now, and the cache stays the
// logon's.
TEST(OnvifEvents, PullThroughTheEventsAddressFollowsTheLinkLocalInterface) {
  if (!qxtest::OwnLoopback() || !AddLinkLocalInterface("eth1")) GTEST_SKIP() << "no network namespace here";
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  LinkLocalRelay relay("eth1", ev.cam().port());
  ASSERT_TRUE(relay.ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  ASSERT_EQ(0, Locked(c, onvif_CreatePullPointSubscription));  // announced on 127.0.0.2
  char *events = d.dev.m_tOnvifCfg.m_ptCapabilities->EventsXAddr;
  const std::string cached = relay.base("eth0") + "/onvif/Events";
  StrlCpy(events, cached.c_str(), ONVIF_ADDR_LEN);
  LinkLocalName now("eth1");
  ev.Pull(Msg("tns1:VideoSource/MotionAlarm", "State", "true"));
  EXPECT_EQ(0, Locked(c, onvif_PullMessages));
  EXPECT_EQ(1u, ev.cam().Requests("events_PullMessages").size());
  EXPECT_TRUE(ev.cam().Requests("subscription_PullMessages").empty());
  EXPECT_FALSE(Alarms(CHN_ATTR_MOTION_STATE).empty());
  EXPECT_EQ(cached, events);
}

TEST(OnvifEventsNotify, ListenerTakesNotifiesOnlyFromTheSubscribedCamera) {
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here";
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  ASSERT_TRUE(SubscribeAndListen(ev, d));
  TVChan *c = &d.main[0];
  auto sub = ev.cam().Requests("events_Subscribe");
  ASSERT_EQ(1u, sub.size());
  EXPECT_NE(std::string::npos, sub[0].find(":8082/subscription-"));
  EXPECT_NE(std::string::npos, sub[0].find("<wsnt:InitialTerminationTime>PT5M"));

  ev.Notify(Msg("tns1:Device/AlarmIn", "State", "true"));
  ASSERT_TRUE(WaitFor([] { return !Alarms(CHN_ATTR_ALARM_IN_STATE).empty(); }));
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  // Another LAN host posting the same Notify, and a Notify for another
  // subscription, change nothing.
  ev.Notify(Msg("tns1:Device/AlarmIn", "State", "false"), "127.0.0.3");
  std::string other = Msg("tns1:Device/AlarmIn", "State", "false");
  other.replace(other.find("{SUBREF}"), 8, "http://127.0.0.2:1/onvif/Subscription?Idx=77");
  ev.Notify(other);
  ev.Notify(Msg("tns1:VideoSource/MotionAlarm", "State", "true"));
  ASSERT_TRUE(WaitFor([] { return !Alarms(CHN_ATTR_MOTION_STATE).empty(); }));
  // (the camera logs a Notify once it has read our answer to it)
  ASSERT_TRUE(WaitFor([&] { return ev.cam().Requests("notify_sent").size() >= 4; }));
  auto sent = ev.cam().Requests("notify_sent");
  ASSERT_EQ(4u, sent.size());
  for (const std::string &s : sent) EXPECT_EQ("200", FakeCamera::Field(s, "status")) << s;
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_EQ(1, Locked(c, [](TVChan *ch) { return ch->m_tVideoParam.m_iAlarmInportState; }));
  // A digital input as cameras commonly post it: its logical state with
  // the input's token.
  ev.Notify(Msg("tns1:Device/Trigger/DigitalInput", "LogicalState", "false", Item("tt", "InputToken", "DI_1")));
  ASSERT_TRUE(WaitFor([] { return Alarms(CHN_ATTR_ALARM_IN_STATE).size() >= 2; }));
  EXPECT_EQ(std::vector<int>({1, 0}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_TRUE(ListenerStops());
}

// While its stream is held elsewhere a Notify waits, and is delivered in
// order once the stream is free; one too large to keep (over 1 MiB of
// text) is dropped rather than held.
TEST(OnvifEventsNotify, NotifyForAHeldStreamWaitsUnlessTooLargeToKeep) {
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here";
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  ASSERT_TRUE(SubscribeAndListen(ev, d));
  TVChan *c = &d.main[0];
  {
    GuardHold held(&c->m_tLock);
    ev.Notify(Msg("tns1:VideoSource/MotionAlarm", "State", "true", Item("tt", "Pad", std::string(1100000, 'x'))));
    ev.Notify(Msg("tns1:Device/AlarmIn", "State", "true"));
    ASSERT_TRUE(WaitFor([&] { return ev.cam().Requests("notify_sent").size() >= 2; }));
    for (const std::string &s : ev.cam().Requests("notify_sent")) EXPECT_EQ("200", FakeCamera::Field(s, "status")) << s;
    EXPECT_TRUE(Alarms(CHN_ATTR_ALARM_IN_STATE).empty()) << "delivered while its stream was held";
  }
  ASSERT_TRUE(WaitFor([] { return !Alarms(CHN_ATTR_ALARM_IN_STATE).empty(); }));
  EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_TRUE(Alarms(CHN_ATTR_MOTION_STATE).empty()) << "the large Notify was kept";
  EXPECT_TRUE(ListenerStops());
}

// Another LAN host floods the listener with more Notify requests than it
// keeps, for a stale subscription, while the camera's own Notify waits for
// its held stream: each is answered at once, and the camera's alarm still
// reaches its channel once the stream is let go. Also for a camera behind
// address translation, whose subscription and Notify requests come from a
// host other than the one it is connected at.
TEST(OnvifEventsNotify, StrangersFloodDoesNotPushOutAWaitingNotify) {
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here";
  struct Case {
    const char *name, *cameraHost;
  } cases[] = {{"connect address", "127.0.0.2"}, {"translated address", "127.0.0.4"}};
  const int kFlood = 100;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EventCam ev("", k.cameraHost);
    ASSERT_TRUE(ev.cam().ok());
    TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
    ASSERT_TRUE(SubscribeAndListen(ev, d));
    {
      // The events address as the logon rewrites it: on the host connected at.
      GuardHold row(&d.row.m_tLock);
      StrlCpy(d.dev.m_tOnvifCfg.m_ptCapabilities->EventsXAddr,
              ("http://127.0.0.2:" + std::to_string(ev.cam().port()) + "/onvif/Events").c_str(), ONVIF_ADDR_LEN);
    }
    TVChan *c = &d.main[0];
    std::string stale = Msg("tns1:VideoSource/MotionAlarm", "State", "true");
    stale.replace(stale.find("{SUBREF}"), 8, "http://127.0.0.2:1/onvif/Subscription?Idx=77");
    {
      GuardHold held(&c->m_tLock);
      ev.Notify(Msg("tns1:Device/AlarmIn", "State", "true"));
      for (int i = 0; i < kFlood; ++i) ev.Notify(stale, "127.0.0.3");
      ASSERT_TRUE(WaitFor([&] { return ev.cam().Requests("notify_sent").size() >= kFlood + 1u; }, 120000));
      for (const std::string &s : ev.cam().Requests("notify_sent"))
        ASSERT_EQ("200", FakeCamera::Field(s, "status")) << s;
      EXPECT_TRUE(Alarms(CHN_ATTR_ALARM_IN_STATE).empty()) << "delivered while its stream was held";
    }
    EXPECT_TRUE(WaitFor([] { return !Alarms(CHN_ATTR_ALARM_IN_STATE).empty(); })) << "the camera's Notify was lost";
    EXPECT_EQ(std::vector<int>({1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
    EXPECT_TRUE(Alarms(CHN_ATTR_MOTION_STATE).empty()) << "a stranger's Notify was taken";
    ASSERT_TRUE(ListenerStops());
  }
}

TEST(OnvifEventThread, SubscribesPullsAndUnsubscribesWhenAlarmsGoOff) {
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Running running;  // ends before the device and the camera go
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  c->m_tVideoParam.m_iAlarmInputEnable = 1;
  ev.Pull(Msg("tns1:Device/Trigger/DigitalInput", "State", "true"));
  {
    GuardHold hold(&c->m_tLock);
    ASSERT_EQ(0, ChannelEventProcess(c));
    EXPECT_NE(0, c->m_tEventManager.m_iEventThread);
    ASSERT_EQ(0, ChannelEventProcess(c));  // one thread per object
  }
  ASSERT_TRUE(WaitFor([] { return !Alarms(CHN_ATTR_ALARM_IN_STATE).empty() &&
                                  reportlog::Of(NVS_EVENT_ALARM, CHN_ATTR_ALARM_IN_STATE).back().value == 1; }));
  // The subscription cleared the four states first.
  EXPECT_EQ(std::vector<int>({0, 1}), Alarms(CHN_ATTR_ALARM_IN_STATE));
  EXPECT_EQ(1u, ev.cam().Requests("events_CreatePullPointSubscription").size());
  {
    GuardHold hold(&c->m_tLock);
    c->m_tVideoParam.m_iAlarmInputEnable = 0;
  }
  ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("subscription_Unsubscribe").empty(); }));
  ASSERT_TRUE(WaitFor([&] {
    GuardHold hold(&c->m_tLock);
    return c->m_tEventManager.m_iEventThread == 0;
  }));
  EXPECT_EQ(0, c->m_tEventManager.m_iSubScribeFlag);
  EXPECT_EQ(0, c->m_tEventManager.m_cEventAddr[0]);
  EXPECT_EQ(0, c->m_tVideoParam.m_iAlarmInportState);
  EXPECT_EQ(-1, ChannelEventProcess(nullptr));
}

TEST(OnvifEventThread, CameraWithoutPullPointMovesToNotify) {
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here";
  EventCam ev(", \"fail\": {\"events_CreatePullPointSubscription\": 400}");
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  g_iOnvifNotify = 1;
  ASSERT_TRUE(StartListener());
  c->m_tVideoParam.m_iAlarmVideoCoverEnable = 1;
  {
    GuardHold hold(&c->m_tLock);
    ASSERT_EQ(0, ChannelEventProcess(c));
  }
  ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("events_Subscribe").empty(); }));
  ASSERT_TRUE(WaitFor([&] {
    GuardHold hold(&c->m_tLock);
    return c->m_tEventManager.m_iSubScribeFlag == 1;
  }));
  EXPECT_EQ(-1, c->m_tEventManager.m_iPullMessagesSpt);
  ev.Notify(Msg("tns1:RuleEngine/TamperDetector/Tamper", "IsTamper", "true"));
  ASSERT_TRUE(WaitFor([] {
    auto a = Alarms(CHN_ATTR_COVER_STATE);
    return !a.empty() && a.back() == 1;
  }));
  {
    GuardHold hold(&c->m_tLock);
    c->m_tVideoParam.m_iAlarmVideoCoverEnable = 0;
  }
  ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("subscription_Unsubscribe").empty(); }));
  g_iOnvifInited = 0;
  g_iOnvifNotify = 0;
  ASSERT_TRUE(WaitFor([&] {
    GuardHold hold(&c->m_tLock);
    return c->m_tEventManager.m_iEventThread == 0;
  }));
  EXPECT_TRUE(WaitFor([] { return !OnvifNotifyListenRunning(); }, 30000));
}

namespace {

int Tasks() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

TIpChan *HostChan(int n) {
  static int chans[4];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

// The main object of channel 0 bound to host channels 1 and 2 (another
// channel of the device keeps the row in use), holding a pull point.
void Subscribe(TestDevice &d, FakeCamera &cam) {
  Prepare(d, cam);
  reportlog::Start();
  TVChan *c = &d.main[0];
  c->m_ptIpChan[0] = HostChan(1);
  c->m_ptIpChan[1] = HostChan(2);
  c->m_iIpChanNum = 2;
  d.row.m_iChanMap = 3;
  ASSERT_EQ(0, Locked(c, onvif_CreatePullPointSubscription));
  c->m_tEventManager.m_iSubScribeFlag = 1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// The camera answers, refuses, or never answers the Unsubscribe: each time
// the disconnect returns at once, forgets the subscription, and exactly one
// Unsubscribe goes to the subscription's address within the deadline.
TEST(OnvifEventsDisconnect, UnsubscribesOnceAndForgets) {
  struct Case {
    const char *name, *config;
  } cases[] = {
      {"answered", ""},
      {"refused", ", \"fail\": {\"subscription_Unsubscribe\": 400}"},
      {"silent", ", \"silent\": [\"subscription_Unsubscribe\"]"},
  };
  const int deadline = g_iSoapExchangeSeconds;
  g_iSoapExchangeSeconds = 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EventCam ev(k.config);
    ASSERT_TRUE(ev.cam().ok());
    TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
    Subscribe(d, ev.cam());
    TVChan *c = &d.main[0];
    const std::string addr = c->m_tEventManager.m_cEventAddr;
    ASSERT_NE(std::string::npos, addr.find("/onvif/Subscription?Idx="));
    std::thread([] {}).join();  // a sanitizer starts its own thread with the first one: counted before
    const int threads = Tasks();

    // A host channel still shares the stream: the subscription stays.
    ASSERT_EQ(0, nvs_DisConnect(c, HostChan(1)));
    EXPECT_EQ(1, c->m_tEventManager.m_iSubScribeFlag);
    EXPECT_EQ(addr, c->m_tEventManager.m_cEventAddr);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, nvs_DisConnect(c, HostChan(2)));
    EXPECT_LT(Seconds(start), 1.0);
    EXPECT_EQ(0, c->m_tEventManager.m_iSubScribeFlag);
    EXPECT_EQ(0, c->m_tEventManager.m_cEventAddr[0]);
    ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("subscription_Unsubscribe").empty(); }));
    // The sending thread ends within the deadline, answered or not.
    EXPECT_TRUE(WaitFor([&] { return Tasks() <= threads; }, 5000)) << Tasks() << " threads, " << threads;
    auto sent = ev.cam().Requests("subscription_Unsubscribe");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(addr.substr(addr.find("/onvif/")), FakeCamera::Field(sent[0], "path"));
    EXPECT_TRUE(BodyHas(sent[0], addr));  // wsa:To
    EXPECT_TRUE(BodyHas(sent[0], "UnsubscribeRequest"));
    EXPECT_TRUE(FakeCamera::Field(sent[0], "has_wsse") == "true");
    if (std::string(k.name) == "silent") {
      ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("subscription_Unsubscribe_given_up").empty(); }));
      EXPECT_LT(atof(FakeCamera::Field(ev.cam().Requests("subscription_Unsubscribe_given_up")[0], "after").c_str()),
                deadline + 3.0);
    }
  }
  OnvifStopLoops();  // no Unsubscribe job reads the deadline any more
  g_iSoapExchangeSeconds = deadline;
}

// A stream that stops with its subscription alive (dropped by the
// heartbeat, or reset) ends the subscription when its event thread leaves.
TEST(OnvifEventsDisconnect, DroppedStreamUnsubscribesOnce) {
  EventCam ev;
  ASSERT_TRUE(ev.cam().ok());
  TestDevice d("127.0.0.2", ev.cam().port(), "admin", "secret");
  Running running;  // ends before the device and the camera go
  Prepare(d, ev.cam());
  reportlog::Start();
  TVChan *c = &d.main[0];
  c->m_tVideoParam.m_iMotionDetectEnable = 1;
  {
    GuardHold hold(&c->m_tLock);
    ASSERT_EQ(0, ChannelEventProcess(c));
  }
  ASSERT_TRUE(WaitFor([&] {
    GuardHold hold(&c->m_tLock);
    return c->m_tEventManager.m_iSubScribeFlag == 1;
  }));
  const std::string addr = c->m_tEventManager.m_cEventAddr;
  {
    GuardHold hold(&c->m_tLock);
    c->m_iConnectStat = 1;
  }
  ASSERT_TRUE(WaitFor([&] { return !ev.cam().Requests("subscription_Unsubscribe").empty(); }));
  ASSERT_TRUE(WaitFor([&] {
    GuardHold hold(&c->m_tLock);
    return c->m_tEventManager.m_iEventThread == 0;
  }));
  auto sent = ev.cam().Requests("subscription_Unsubscribe");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(BodyHas(sent[0], addr));
  EXPECT_EQ(0, c->m_tEventManager.m_cEventAddr[0]);
}
