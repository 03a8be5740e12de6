// Event subscriptions of a channel object (pull point and Notify), the
// classification of event messages into alarm reports, and the Notify
// consumer's dispatch to the object whose subscription a Notify belongs to.
#define ONVIF_SRC "onvif_events"
#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "feedbay_module.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_report.h"
#include "soapEventBindingProxy.h"
#include "soapNotificationConsumerBindingService.h"
#include "soapNotificationProducerBindingProxy.h"
#include "soapPullPointSubscriptionBindingProxy.h"
#include "soapSubscriptionManagerBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

const char kActCreatePull[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest";
const char kActPull[] = "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest";
const char kActRenew[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";
// The WS-BaseNotification actions cameras route by.
const char kActSubscribe[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest";
const char kActUnsubscribe[] = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest";

const int kEmptyPullsBeforeClear = 10;
const long kTamperHold = 2;  // s of uptime a tamper TRUE stays without a new one

// Releases the channel guard (held by the caller) for one exchange.
class GuardRelease {
 public:
  explicit GuardRelease(Guard *g) : g_(g) { GuardUnlock(g_); }
  ~GuardRelease() { GuardLock(g_); }
  GuardRelease(const GuardRelease &) = delete;
  GuardRelease &operator=(const GuardRelease &) = delete;

 private:
  Guard *g_;
};

std::string *NewString(struct soap *soap, const char *text) {
  std::string *s = soap_new_std__string(soap);
  if (s) *s = text;
  return s;
}

// WS-Addressing To and Action (and a fresh MessageID) on the request.
bool SetAddressing(struct soap *soap, const char *to, const char *action, bool messageId) {
  if (!soap->header) soap->header = soap_new_SOAP_ENV__Header(soap);
  if (!soap->header) return false;
  SOAP_ENV__Header *h = soap->header;
  h->wsa10__To = to ? NewString(soap, to) : nullptr;
  h->wsa10__Action = NewString(soap, action);
  if (messageId) {
    char id[64];
    unsigned char r[16];
    for (unsigned char &b : r) b = static_cast<unsigned char>(soap_random);
    snprintf(id, sizeof(id), "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", r[0],
             r[1], r[2], r[3], r[4], r[5], (r[6] & 0x0f) | 0x40, r[7], (r[8] & 0x3f) | 0x80, r[9], r[10], r[11],
             r[12], r[13], r[14], r[15]);
    h->wsa10__MessageID = NewString(soap, id);
  }
  return h->wsa10__Action != nullptr;
}

const char *EventsAddr(TNvsCtrl *device) {
  const OnvifCapabilities *caps = device ? device->m_tOnvifCfg.m_ptCapabilities : nullptr;
  return caps && caps->EventsXAddr[0] ? caps->EventsXAddr : nullptr;
}

// Host part of a URL ("http://host:port/..."; "[v6]" without brackets).
std::string UrlHost(const char *url) {
  if (!url) return "";
  const char *p = strstr(url, "://");
  p = p ? p + 3 : url;
  if (*p == '[') {
    const char *e = strchr(p, ']');
    return e ? std::string(p + 1, static_cast<size_t>(e - p - 1)) : "";
  }
  size_t n = strcspn(p, ":/?");
  return std::string(p, n);
}

// The address each stream's latest Notify subscription was given, for the
// listener's sender check of a stream held elsewhere (the stream's own copy
// is read under its lock). Written while the subscribing stream's lock is
// let go for the exchange, so no lock is awaited under another. A stale
// address only lets its host's Notify wait for that stream: the stream's
// own check still decides.
class SubscriptionAddrs {
 public:
  void Set(const TVChan *stream, const std::string &addr) {
    std::lock_guard<std::mutex> hold(lock_);
    addrs_[stream].assign(addr, 0, sizeof(TEventManager::m_cEventAddr) - 1);
  }
  bool PeerIsHost(const TVChan *stream, const char *peer) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = addrs_.find(stream);
    return it != addrs_.end() && inner_PeerIsHost(peer, it->second.c_str());
  }

 private:
  std::mutex lock_;
  std::unordered_map<const TVChan *, std::string> addrs_;
};
// Never destroyed: the listener may still run while the process exits.
SubscriptionAddrs &g_subscriptionAddrs = *new SubscriptionAddrs;

void Report(TVChan *chan, int id, int state, const char *word, const char *path) {
  TNvsCtrl *d = inner_ChanDevice(chan);
  char ip[sizeof(TNvsCtrl::m_cShownIp)] = "";  // the row is not held here
  if (d) NvsShownAddress(d, ip);
  ONVIF_LOG(ONVIF_LOG_INFO, "ALARM=============%s %s [%s]=============!", word, state ? "TRUE" : "FALSE", ip);
  (void)path;
  SendParamToIpChan(chan, NVS_EVENT_ALARM, id, ONVIF_VAL(state));
}

bool Has(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }

void AppendItems(std::string *out, const char *tag, const tt__ItemList *list) {
  if (!list) return;
  *out += "<tt:";
  *out += tag;
  *out += ">";
  for (const _tt__ItemList_SimpleItem &i : list->SimpleItem)
    *out += "<tt:SimpleItem Name=\"" + i.Name + "\" Value=\"" + i.Value + "\"/>";
  for (const _tt__ItemList_ElementItem &i : list->ElementItem) *out += "<tt:ElementItem Name=\"" + i.Name + "\"/>";
  *out += "</tt:";
  *out += tag;
  *out += ">";
}

void DomText(const struct soap_dom_element *e, std::string *out) {
  for (; e; e = e->next) {
    if (e->text) *out += e->text;
    DomText(e->elts, out);
  }
}

// The message text (items of source, key and data) and topic of one
// notification.
void MessageParts(const wsnt__NotificationMessageHolderType *h, std::string *text, std::string *topic,
                  std::string *first, bool *hasFirst) {
  text->clear();
  topic->clear();
  *hasFirst = false;
  if (h->Topic) {
    if (h->Topic->__mixed.text) *topic = h->Topic->__mixed.text;
    DomText(h->Topic->__mixed.elts, topic);
  }
  const _tt__Message *m = h->Message.tt__Message;
  if (!m) return;
  *text = "<tt:Message>";
  AppendItems(text, "Source", m->Source);
  AppendItems(text, "Key", m->Key);
  AppendItems(text, "Data", m->Data);
  *text += "</tt:Message>";
  if (m->Data && !m->Data->SimpleItem.empty()) {
    *first = m->Data->SimpleItem[0].Value;
    *hasFirst = true;
  }
}

// One notification read out of its answer or request, so that it can be
// classified after the SOAP context is gone.
struct EventMessage {
  std::string text, topic, first;
  bool hasFirst = false;
};

std::vector<EventMessage> ReadMessages(const std::vector<wsnt__NotificationMessageHolderType *> &list) {
  std::vector<EventMessage> out;
  for (const wsnt__NotificationMessageHolderType *h : list) {
    if (!h) continue;
    out.emplace_back();
    EventMessage &m = out.back();
    MessageParts(h, &m.text, &m.topic, &m.first, &m.hasFirst);
  }
  return out;
}

void ClassifyAll(TVChan *chan, const std::vector<EventMessage> &list, int variant) {
  for (const EventMessage &m : list)
    inner_EventClassify(chan, m.text, m.topic, m.hasFirst ? m.first.c_str() : nullptr, variant);
}

// Picks this recorder's address for the consumer reference, by the kind of
// address the camera has.
void ConsumerAddress(const char *cameraHost, char *out, size_t size) {
  char texts[32][40];
  memset(texts, 0, sizeof(texts));
  int n = LocalIfCacheRefresh(texts);
  if (n > 32) n = 32;
  const long now = static_cast<long>(time(nullptr));
  struct in6_addr a6;
  const bool v6 = inet_pton(AF_INET6, cameraHost, &a6) == 1;
  const bool linkLocal = v6 && IN6_IS_ADDR_LINKLOCAL(&a6);
  auto isV4 = [](const char *t) {
    struct in_addr a;
    return inet_pton(AF_INET, t, &a) == 1;
  };
  auto v6Kind = [](const char *t, int *ll) {
    char host[40];
    StrlCpy(host, t, sizeof(host));
    host[strcspn(host, "%")] = 0;
    struct in6_addr a;
    if (inet_pton(AF_INET6, host, &a) != 1) return false;
    *ll = IN6_IS_ADDR_LINKLOCAL(&a) ? 1 : 0;
    return true;
  };
  const char *pick = nullptr;
  for (int i = 0; i < n && !pick; ++i) {
    int ll = 0;
    if (!v6) {
      if (isV4(texts[i]) && strcmp(texts[i], "127.0.0.1") != 0) pick = texts[i];
    } else if (v6Kind(texts[i], &ll) && ll == (linkLocal ? 1 : 0)) {
      pick = texts[i];
    }
  }
  if (!pick && linkLocal)
    for (int i = 0; i < n && !pick; ++i) {
      int ll = 0;
      if (v6Kind(texts[i], &ll)) pick = texts[i];
    }
  if (pick && v6) {
    char host[40];
    StrlCpy(host, pick, sizeof(host));
    host[strcspn(host, "%")] = 0;
    if (linkLocal)
      snprintf(out, size, "http://[%s%%%s]:%d/subscription-%ld", host, "eth0", ONVIF_NOTIFY_PORT, now);
    else
      snprintf(out, size, "http://[%s]:%d/subscription-%ld", host, ONVIF_NOTIFY_PORT, now);
  } else {
    char host[40];
    StrlCpy(host, pick ? pick : texts[0], sizeof(host));
    snprintf(out, size, "http://%s:%d/subscription-%ld", host, ONVIF_NOTIFY_PORT, now);
  }
  ONVIF_LOG(ONVIF_LOG_INFO, ": cAddress = %s\n", out);
}

// The credentials an exchange of the event service signs with, copied from
// its device when it starts: a subscription it makes is ended with them,
// whatever the device holds by then.
struct EventSigner {
  char user[sizeof(TNVSITEM::m_strUserName)] = "";
  char pwd[sizeof(TNVSITEM::m_strUserPsw)] = "";
  int digest = 0;
  long offset = 0;
  explicit EventSigner(TNvsCtrl *device) {
    NvsCredentialsCopy(device, user, sizeof(user), pwd, sizeof(pwd));
    digest = NvsDigest(device);
    offset = NvsClockOffset(device);
  }
  EventSigner(const EventSigner &) = default;
  EventSigner &operator=(const EventSigner &) = delete;
  ~EventSigner() { OPENSSL_cleanse(pwd, sizeof(pwd)); }
  int Sign(struct soap *soap, TNvsCtrl *device) const {
    return inner_VarifyPwdWith(soap, device, user, pwd, digest, offset);
  }
};

// One Unsubscribe on a context of its own.
struct UnsubscribeJob {
  UnsubscribeJob(const char *address, const EventSigner &s) : signer(s) { StrlCpy(addr, address, sizeof(addr)); }
  char addr[384];
  EventSigner signer;
};

// A disconnect holds connections off for the moment of its bookkeeping;
// the Unsubscribe it started waits for that, within the exchange deadline.
bool WaitConnectable() {
  for (int waited = 0; g_iConnectSuspend.load(std::memory_order_acquire) > 0; waited += 10) {
    if (waited >= 1000 * g_iSoapExchangeSeconds.load()) return false;
    usleep(10000);
  }
  return true;
}

void *UnSubscriptionProcess(void *arg) {
  UnsubscribeJob *job = static_cast<UnsubscribeJob *>(arg);
  ThreadBanner("UnSubscriptionProcess", __LINE__, __FILE__);
  if (job->addr[0] && WaitConnectable()) {
    SoapCtx c;
    bool ok = static_cast<bool>(c);
    if (ok) {
      const EventSigner &s = job->signer;
      ok = s.digest == 1 ? onvif_AttachHttpDigest(c.get(), s.user, s.pwd) == 0
                         : onvif_AddUsernameToken(c.get(), s.user, s.pwd) == 0;
    }
    if (ok && SetAddressing(c.get(), job->addr, kActUnsubscribe, true)) {
      SubscriptionManagerBindingProxy proxy(c.get());
      _wsnt__Unsubscribe req;
      _wsnt__UnsubscribeResponse resp;
      int rc = proxy.Unsubscribe(job->addr, kActUnsubscribe, &req, resp);
      if (rc != SOAP_OK) ONVIF_LOG(ONVIF_LOG_ERROR, "Unsubscribe error %d\n", rc);
    }
  }
  delete job;
  ONVIF_LOG(ONVIF_LOG_INFO, "exit");
  return nullptr;
}

// Ends a subscription from a thread of its own, counted with the plug-in's
// loops so that UnInit waits for it to end; 0 when started.
int EndSubscription(const char *addr, const EventSigner &signer) {
  if (!addr[0]) return -1;
  UnsubscribeJob *job = new (std::nothrow) UnsubscribeJob(addr, signer);
  if (!job) return -1;
  if (!OnvifStartLoop(UnSubscriptionProcess, job)) {
    delete job;
    return -1;
  }
  return 0;
}

// A subscription made for an object reset while the camera answered (its
// device removed, the device's row perhaps bound to another camera since):
// not kept, and ended with the credentials it was made with.
int SubscriptionForAResetStream(const std::string &addr, const EventSigner &signer) {
  ONVIF_LOG(ONVIF_LOG_INFO, "the stream was reset during the subscription: it is ended\n");
  EndSubscription(addr.c_str(), signer);
  return -1;
}

}  // namespace

}  // namespace onvif

// Service routine of the Notify consumer.
// Notify is one-way: the camera still waits for an HTTP answer.
int NotificationConsumerBindingService::Notify(_wsnt__Notify *notify) {
  int rc = onvif::ChannelNotifyDispatch(soap, notify);
  if (rc != SOAP_OK) return rc;
  return send_Notify_empty_response(200);
}

namespace onvif {

/* ---- classification ---- */

int inner_EventState(const std::string &text, const char *firstValue, int variant) {
  size_t b = text.find("<tt:Data>");
  size_t e = b == std::string::npos ? b : text.find("</tt:Data>", b);
  std::string part;
  if (b != std::string::npos && e != std::string::npos) {
    part = text.substr(b + 9, e - b - 9);
    if (part.size() > 511) part.resize(511);
  } else if (variant == EVENT_PULL && firstValue) {
    ONVIF_LOG(ONVIF_LOG_INFO, "Value = %s!\n", firstValue);
    part = firstValue;
  } else {
    return 1;
  }
  for (char &c : part) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return part.find("FALSE") != std::string::npos ? 0 : 1;
}

void inner_EventClassify(TVChan *chan, const std::string &text, const std::string &topic, const char *firstValue,
                         int variant) {
  if (!chan) return;
  TVideoParam *v = &chan->m_tVideoParam;
  TEventManager *em = &chan->m_tEventManager;
  const bool pull = variant == EVENT_PULL;
  const int state = inner_EventState(text, firstValue, variant);
  auto any = [&](const char *w) { return Has(text, w) || Has(topic, w); };
  if (any("VideoMove") || any("Motion")) {
    if (state) {
      v->m_iAlarmMotionState = 1;
      ++em->m_iMotionTrue;
      Report(chan, CHN_ATTR_MOTION_STATE, 1, "MOVE", nullptr);
      if (em->m_iMotionTrue > (pull ? 3 : 4)) {
        v->m_iAlarmMotionState = 0;
        ONVIF_LOG(ONVIF_LOG_INFO, "ALARM=============MOVE FALSE=============!");
      }
    } else {
      v->m_iAlarmMotionState = 0;
      em->m_iMotionTrue = 0;
    }
    return;
  }
  // A digital input reads the same by pull point and by Notify: cameras
  // commonly send its logical state with the input's token.
  const bool input = any("PortInAlarm") || any("AlarmIn") || Has(text, "InputToken") || Has(topic, "DigitalInput");
  if (input) {
    if (Has(text, "LogicalState") && !Has(text, "InputToken")) return;
    if (state != v->m_iAlarmInportState) {
      v->m_iAlarmInportState = state;
      Report(chan, CHN_ATTR_ALARM_IN_STATE, state, "IN", nullptr);
    }
    return;
  }
  if (any("VideoLost")) {
    if (state != v->m_iAlarmTamperState) {
      v->m_iAlarmTamperState = state;
      Report(chan, CHN_ATTR_VLOST_STATE, state, "LOST", nullptr);
    }
    return;
  }
  if (any("VideoCover") || any("Tamper")) {
    if (state) em->m_lTamperTrue = OnvifUptime();
    if (state != v->m_iAlarmAnalyticsState) {
      v->m_iAlarmAnalyticsState = state;
      Report(chan, CHN_ATTR_COVER_STATE, state, pull ? "TAMPER" : "TAPMER", nullptr);
    }
  }
}

void inner_TamperAutoEnd(TVChan *chan) {
  if (chan->m_tVideoParam.m_iAlarmAnalyticsState == 1 &&
      OnvifUptime() - chan->m_tEventManager.m_lTamperTrue > kTamperHold) {
    chan->m_tVideoParam.m_iAlarmAnalyticsState = 0;
    Report(chan, CHN_ATTR_COVER_STATE, 0, "TAMPER", nullptr);
  }
}

bool inner_PeerIsHost(const char *peer, const char *hostOrUrl) {
  if (!peer || !hostOrUrl) return false;
  std::string host = strstr(hostOrUrl, "://") ? UrlHost(hostOrUrl) : std::string(hostOrUrl);
  host = host.substr(0, host.find('%'));
  std::string p = std::string(peer).substr(0, std::string(peer).find('%'));
  if (p.compare(0, 7, "::ffff:") == 0 && strchr(p.c_str() + 7, '.')) p = p.substr(7);
  unsigned char a[16], b[16];
  if (inet_pton(AF_INET, p.c_str(), a) == 1) return inet_pton(AF_INET, host.c_str(), b) == 1 && !memcmp(a, b, 4);
  if (inet_pton(AF_INET6, p.c_str(), a) == 1) return inet_pton(AF_INET6, host.c_str(), b) == 1 && !memcmp(a, b, 16);
  return false;
}

int onvif_CreatePullPointSubscription(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  const char *events = EventsAddr(device);
  if (!events) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(events, addr, sizeof(addr));
  const EventSigner signer(device);
  SoapCtx c;
  if (!c || signer.Sign(c.get(), device) != 0 || !SetAddressing(c.get(), nullptr, kActCreatePull, false))
    return -1;
  EventBindingProxy proxy(c.get());
  _tev__CreatePullPointSubscription req;
  std::string term = "PT1H0M0S";
  req.InitialTerminationTime = &term;
  _tev__CreatePullPointSubscriptionResponse resp;
  const int run = channel->m_tEventManager.m_iEventThread;
  int rc;
  {
    GuardRelease r(&channel->m_tLock);
    rc = proxy.CreatePullPointSubscription(addr, kActCreatePull, &req, resp);
  }
  if (rc != SOAP_OK || resp.SubscriptionReference.Address.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "CreatePullPointSubscription error %d\n", rc);
    return -1;
  }
  if (!EventRunHolds(channel, run)) return SubscriptionForAResetStream(resp.SubscriptionReference.Address, signer);
  CopyText(channel->m_tEventManager.m_cEventAddr, resp.SubscriptionReference.Address);
  ONVIF_LOG(ONVIF_LOG_INFO, "=======================m_cEventAddr[%s]", channel->m_tEventManager.m_cEventAddr);
  return 0;
}

int onvif_Renew(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  if (!device || !channel->m_tEventManager.m_cEventAddr[0]) return -1;
  char addr[384];
  StrlCpy(addr, channel->m_tEventManager.m_cEventAddr, sizeof(addr));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0 || !SetAddressing(c.get(), addr, kActRenew, false)) return -1;
  SubscriptionManagerBindingProxy proxy(c.get());
  _wsnt__Renew req;
  std::string term = "PT5M";
  req.TerminationTime = &term;
  _wsnt__RenewResponse resp;
  int rc;
  {
    GuardRelease r(&channel->m_tLock);
    rc = proxy.Renew(addr, kActRenew, &req, resp);
  }
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Renew error %d\n", rc);
    return -1;
  }
  return 0;
}

int onvif_PullMessages(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  if (!device) return -1;
  if (channel->m_iConnectStat != 2) return 0;
  TEventManager *em = &channel->m_tEventManager;
  if (!em->m_cEventAddr[0]) return -1;
  // A camera behind address translation may announce a pull point it
  // cannot be reached at: then its events address is used, as the link-local
  // interface names it now (the cache keeps the logon's).
  char events[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(EventsAddr(device), events, sizeof(events));
  char addr[ONVIF_ADDR_LEN];
  const std::string evHost = UrlHost(events);
  const char *target = !evHost.empty() && UrlHost(em->m_cEventAddr) != evHost ? events : em->m_cEventAddr;
  LinkLocalUrlAddNetCard(target, static_cast<int>(strlen(target)), addr, sizeof(addr));
  addr[sizeof(addr) - 1] = 0;
  char to[384];
  StrlCpy(to, em->m_cEventAddr, sizeof(to));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0 || !SetAddressing(c.get(), to, kActPull, false)) return -1;
  PullPointSubscriptionBindingProxy proxy(c.get());
  _tev__PullMessages req;
  req.Timeout = 3000;
  req.MessageLimit = 1024;
  _tev__PullMessagesResponse resp;
  const int run = em->m_iEventThread;
  int rc;
  {
    GuardRelease r(&channel->m_tLock);
    rc = proxy.PullMessages(addr, kActPull, &req, resp);
  }
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "PullMessages error %d\n", rc);
    return 0;
  }
  if (!EventRunHolds(channel, run)) return 0;  // the messages were for a stream reset meanwhile
  TVideoParam *v = &channel->m_tVideoParam;
  if (resp.wsnt__NotificationMessage.empty()) {
    if (++em->m_iEmptyPulls > kEmptyPullsBeforeClear) {
      if (v->m_iAlarmInportState == 1) {
        v->m_iAlarmInportState = 0;
        Report(channel, CHN_ATTR_ALARM_IN_STATE, 0, "IN", nullptr);
      }
      if (v->m_iAlarmTamperState == 1) {
        v->m_iAlarmTamperState = 0;
        Report(channel, CHN_ATTR_VLOST_STATE, 0, "LOST", nullptr);
      }
      if (v->m_iAlarmAnalyticsState == 1) {
        v->m_iAlarmAnalyticsState = 0;
        Report(channel, CHN_ATTR_COVER_STATE, 0, "TAMPER", nullptr);
      }
    }
  } else {
    em->m_iEmptyPulls = 0;
    ClassifyAll(channel, ReadMessages(resp.wsnt__NotificationMessage), EVENT_PULL);
  }
  inner_TamperAutoEnd(channel);
  if (v->m_iAlarmMotionState == 1 && em->m_iMotionTrue <= 3) Report(channel, CHN_ATTR_MOTION_STATE, 1, "MOVE", nullptr);
  return 0;
}

int onvif_Subscription(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  const char *events = EventsAddr(device);
  if (!events) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(events, addr, sizeof(addr));
  char deviceAddr[ONVIF_ADDR_LEN] = "";
  inner_DeviceAddress(device, deviceAddr, sizeof(deviceAddr));
  // The camera's address as its writers publish it: the row is not held.
  char cameraIp[sizeof(TNvsCtrl::m_cShownIp)];
  NvsShownAddress(device, cameraIp);
  char consumer[384];
  ConsumerAddress(cameraIp, consumer, sizeof(consumer));
  const EventSigner signer(device);
  SoapCtx c;
  if (!c || signer.Sign(c.get(), device) != 0 || !SetAddressing(c.get(), deviceAddr, kActSubscribe, true))
    return -1;
  NotificationProducerBindingProxy proxy(c.get());
  _wsnt__Subscribe req;
  req.ConsumerReference.Address = consumer;
  std::string term = "PT5M";
  req.InitialTerminationTime = &term;
  _wsnt__SubscribeResponse resp;
  const int run = channel->m_tEventManager.m_iEventThread;
  int rc;
  {
    GuardRelease r(&channel->m_tLock);
    rc = proxy.Subscribe(addr, kActSubscribe, &req, resp);
    if (rc == SOAP_OK && !resp.SubscriptionReference.Address.empty())
      g_subscriptionAddrs.Set(channel, resp.SubscriptionReference.Address);
  }
  if (rc != SOAP_OK || resp.SubscriptionReference.Address.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Subscribe error %d\n", rc);
    return -1;
  }
  if (!EventRunHolds(channel, run)) return SubscriptionForAResetStream(resp.SubscriptionReference.Address, signer);
  CopyText(channel->m_tEventManager.m_cEventAddr, resp.SubscriptionReference.Address);
  StrlCpy(channel->m_tEventManager.m_cConsumerAddr, consumer, sizeof(channel->m_tEventManager.m_cConsumerAddr));
  return 0;
}

int onvif_UnSubscription(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  if (!device || !channel->m_tEventManager.m_cEventAddr[0]) return -1;
  return EndSubscription(channel->m_tEventManager.m_cEventAddr, EventSigner(device));
}

namespace {

// A Notify as the listener took it: who sent it, what it names and its
// messages.
struct NotifyNote {
  std::string peer;
  std::string subscription;  // the first message's subscription reference
  bool hasSubscription = false;
  std::string to;  // the WS-Addressing To header
  bool hasTo = false;
  std::vector<EventMessage> messages;
};

// What a Notify is checked against of a device, copied under its row's lock
// (the logon fills it, the last disconnect empties it).
struct DeviceView {
  int chanNum = 0;
  char connectIp[sizeof(TNvsCtrl::m_pcConnectIp)] = "";
  char eventsAddr[ONVIF_ADDR_LEN] = "";
};

// A Notify whose owner may be an object held elsewhere (a settings change
// or a refresh waiting for the camera, the state thread connecting): the
// listener does not wait for it, so no other camera's events wait either.
// After each accept it offers the Notify again to the objects it waits for,
// and to those only: every other object was offered it already. An object
// it waits for takes no later Notify before it, so each object's events keep
// their order. The queue is held to 64 Notify requests and 1 MiB of text.
struct PendingNote {
  NotifyNote note;
  size_t bytes = 0;
  std::vector<TVChan *> waitsFor;
};
const size_t kPendingNotes = 64;
const size_t kPendingBytes = 1 << 20;
// The listener's own, on its stack; its context's user pointer names it.
struct PendingNotes {
  std::deque<PendingNote> notes;
  size_t bytes = 0;
};

size_t NoteBytes(const NotifyNote &n) {
  size_t b = n.peer.size() + n.subscription.size() + n.to.size();
  for (const EventMessage &m : n.messages) b += m.text.size() + m.topic.size() + m.first.size();
  return b;
}

// Whether `peer` is the device's connect or events host.
bool PeerIsDevice(const char *peer, const DeviceView &device) {
  return inner_PeerIsHost(peer, device.connectIp) ||
         (device.eventsAddr[0] && inner_PeerIsHost(peer, device.eventsAddr));
}

// 0 when `channel` owns the Notify's subscription and took its messages.
// The caller holds the channel guard.
int NotifyAnalysis(TVChan *channel, const DeviceView &device, const NotifyNote &n) {
  TEventManager *em = &channel->m_tEventManager;
  if (channel->m_iChan >= device.chanNum || channel->m_iConnectStat != 2 || em->m_iSubScribeFlag != 1 ||
      !em->m_cEventAddr[0] || !em->m_cConsumerAddr[0])
    return 100;
  // Only the camera that owns the subscription may raise or clear its
  // alarms: the consumer address is easy to guess on the LAN.
  const char *peer = n.peer.c_str();
  if (!PeerIsDevice(peer, device) && !inner_PeerIsHost(peer, em->m_cEventAddr)) return 100;
  const bool mine = (n.hasSubscription && n.subscription == em->m_cEventAddr) ||
                    (n.hasTo && n.to == em->m_cConsumerAddr);
  if (!mine) return 100;
  ClassifyAll(channel, n.messages, EVENT_NOTIFY);
  inner_TamperAutoEnd(channel);
  return 0;
}

bool Listed(const std::vector<TVChan *> &list, const TVChan *c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// The device part of a row a Notify is checked against, copied under the
// row's lock; false for a row not logged on. A row being logged on is held
// for the whole logon: it is looked at only once logged on, and never held
// while an object's lock is awaited.
bool RowView(TNvsItemCtrl *row, DeviceView *view, TNvsCtrl **nvs) {
  auto done = [row] {
    pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
    const bool d = row->m_iLogonState == ONVIF_LOGON_DONE;
    pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
    return d;
  };
  if (!done()) return false;
  GuardHold hold(&row->m_tLock);
  *nvs = row->m_ptNvsItem;
  if (!*nvs || !done()) return false;
  view->chanNum = (*nvs)->m_iChanNum;
  StrlCpy(view->connectIp, (*nvs)->m_pcConnectIp, sizeof(view->connectIp));
  const char *events = EventsAddr(*nvs);
  StrlCpy(view->eventsAddr, events ? events : "", sizeof(view->eventsAddr));
  return true;
}

enum class Offer { kTaken, kBusy, kNotMine };

// Offers a Notify to one object without waiting for it: busy when it is
// held elsewhere or an earlier Notify waits for it (`blocked`).
Offer OfferNote(TVChan *v, const DeviceView &view, const NotifyNote &n, const std::vector<TVChan *> &blocked) {
  if (Listed(blocked, v) || GuardTryLock(&v->m_tLock) != 0) return Offer::kBusy;
  const int rc = NotifyAnalysis(v, view, n);
  GuardUnlock(&v->m_tLock);
  return rc == 0 ? Offer::kTaken : Offer::kNotMine;
}

// Whether the Notify's sender may be the camera of a stream that is busy:
// the sender check of NotifyAnalysis without the stream's lock. Another
// host's Notify is turned down at once rather than kept, so that a flood of
// them cannot push a camera's waiting Notify out of the queue.
bool MayBeFrom(const NotifyNote &n, const DeviceView &device, const TVChan *v) {
  return PeerIsDevice(n.peer.c_str(), device) || g_subscriptionAddrs.PeerIsHost(v, n.peer.c_str());
}

// Offers a Notify to the objects of the logged-on devices; the busy ones
// its sender may own go to `busy`. True when one took it.
bool DeliverNote(const NotifyNote &n, const std::vector<TVChan *> &blocked, std::vector<TVChan *> *busy) {
  const int rows = NvsTableRows();
  for (int i = 0; i < rows; ++i) {
    TNvsItemCtrl *row = GetNvsItemCtrl(i);
    DeviceView view;
    TNvsCtrl *nvs = nullptr;
    if (!row || !RowView(row, &view, &nvs)) continue;
    for (int s = 0; s < 2; ++s)
      for (int ch = 0; ch < ONVIF_MAX_CHAN; ++ch) {
        TVChan *v = ChanSlot(nvs, s, ch);
        if (!v) continue;
        const Offer o = OfferNote(v, view, n, blocked);
        if (o == Offer::kTaken) return true;
        if (o == Offer::kBusy && MayBeFrom(n, view, v)) busy->push_back(v);
      }
  }
  return false;
}

// Offers each waiting Notify again to the objects it waits for; one that an
// object took, or that every one of them has turned down, leaves the queue.
void RetryPendingNotes(PendingNotes *pending) {
  std::vector<TVChan *> blocked;
  for (auto it = pending->notes.begin(); it != pending->notes.end();) {
    std::vector<TVChan *> still;
    bool taken = false;
    for (TVChan *v : it->waitsFor) {
      if (taken) break;
      DeviceView view;
      TNvsCtrl *nvs = nullptr;
      if (!RowView(v->m_ptItem, &view, &nvs)) continue;  // logged off: it owns nothing now
      const Offer o = OfferNote(v, view, it->note, blocked);
      taken = o == Offer::kTaken;
      if (o == Offer::kBusy) still.push_back(v);
    }
    if (taken || still.empty()) {
      pending->bytes -= it->bytes;
      it = pending->notes.erase(it);
      continue;
    }
    it->waitsFor.swap(still);
    blocked.insert(blocked.end(), it->waitsFor.begin(), it->waitsFor.end());
    ++it;
  }
}

// Queues a Notify that waits for busy objects, the oldest giving way.
void QueueNote(PendingNotes *pending, NotifyNote &&n, std::vector<TVChan *> &&busy) {
  const size_t bytes = NoteBytes(n);
  if (bytes > kPendingBytes) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "a Notify of %zu bytes waits for a busy stream: dropped\n", bytes);
    return;
  }
  while (!pending->notes.empty() &&
         (pending->notes.size() >= kPendingNotes || pending->bytes + bytes > kPendingBytes)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "%zu Notify requests wait: the oldest is dropped\n", pending->notes.size());
    pending->bytes -= pending->notes.front().bytes;
    pending->notes.pop_front();
  }
  pending->bytes += bytes;
  pending->notes.push_back(PendingNote{std::move(n), bytes, std::move(busy)});
}

}  // namespace

int ChannelNotifyDispatch(struct soap *soap, _wsnt__Notify *notify) {
  if (!notify) return SOAP_NO_METHOD;
  if (notify->NotificationMessage.empty()) return 0;
  NotifyNote n;
  n.peer = soap->host;
  const wsnt__NotificationMessageHolderType *first = notify->NotificationMessage[0];
  if (first && first->SubscriptionReference) {
    n.subscription = first->SubscriptionReference->Address;
    n.hasSubscription = true;
  }
  if (soap->header && soap->header->wsa10__To) {
    n.to = *soap->header->wsa10__To;
    n.hasTo = true;
  }
  n.messages = ReadMessages(notify->NotificationMessage);
  PendingNotes *pending = static_cast<PendingNotes *>(soap->user);
  std::vector<TVChan *> blocked, busy;
  if (pending)
    for (const PendingNote &p : pending->notes) blocked.insert(blocked.end(), p.waitsFor.begin(), p.waitsFor.end());
  if (DeliverNote(n, blocked, &busy) || busy.empty() || !pending) return 0;
  QueueNote(pending, std::move(n), std::move(busy));
  return 0;
}

int inner_NotifyListenRun(int (*keepAlive)(int)) {
  struct soap *soap = static_cast<struct soap *>(calloc(1, sizeof(struct soap)));
  if (!soap) return -1;
  int master = SoapListenInit(soap);
  ONVIF_LOG(ONVIF_LOG_INFO, "master_temp = %d!\n", master);
  PendingNotes pending;
  soap->user = &pending;
  if (master >= 0) {
    if (keepAlive) keepAlive(master);
    while (g_iOnvifInited) {
      usleep(10000);
      // A Notify that waits for a busy object is tried again soon.
      soap->accept_timeout = pending.notes.empty() ? 1 : -50000;
      SOAP_SOCKET s = soap_accept(soap);
      if (soap_valid_socket(s)) {
        if (keepAlive) keepAlive(static_cast<int>(s));
        inner_ServeNotify(soap);
      }
      soap_destroy(soap);
      soap_end(soap);
      RetryPendingNotes(&pending);
    }
  }
  soap->user = nullptr;
  SoapUnInit(soap);
  free(soap);
  return master >= 0 ? 0 : -1;
}

int inner_ServeNotify(struct soap *soap) {
  NotificationConsumerBindingService service(soap);
  return service.serve();  // the context stays the listener's
}

}  // namespace onvif
