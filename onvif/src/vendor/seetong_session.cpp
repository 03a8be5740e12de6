// Seetong device session: one TCP connection per camera on a loop thread
// shared by all sessions. Messages are an 8-byte header (magic, length)
// and an XML text; configuration texts are XOR-enciphered with a key
// derived from a random key text the recorder hands over, then base64.
#define ONVIF_SRC "vendor/seetong_session"
#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "plugkit/base64.h"
#include "plugkit/byte_reader.h"
#include "qx_md5core.h"
#include "util/onvif_helpers.h"
#include "vendor/seetong.h"
#include "vendor/vendor_xml.h"

namespace onvif {

namespace {

// Frame writes the lowest byte first, so this magic goes out as the bytes 58 91 58 51.
constexpr uint32_t kMagicPlain = 0x51589158;
constexpr uint32_t kMagicCipher = 0x52598157;
constexpr int kPlainBuf = 512;    // plain messages: header and at most 504 bytes of text
constexpr int kCipherBuf = 1024;  // enciphered messages
// Base64 turns 759 bytes into 4 * 253 = 1012 characters, which fit the 1016 that remain of
// kCipherBuf after the header. 760 bytes would need all 1016 and leave no room for a terminator.
constexpr int kMaxCipherXml = 759;
constexpr int kHeartbeatSeconds = 10;
// Longer than the heartbeat interval, so a camera that answers each heartbeat keeps restarting the
// timeout, while a silent one runs into it and is reconnected.
constexpr int kReadTimeoutSeconds = 15;

// A lost connection or a protocol error sets kNeedReconnect. The next timer tick frees the
// connection and moves to kReconnecting, later ticks connect, and the answer to the login brings
// the state back to kNormal.
enum ReconnectState { kNormal = 0, kNeedReconnect = 1, kReconnecting = 2 };

std::atomic<int> g_secondMs{1000};
// Counts sessions from Seetong_Connection until FreeOnLoop has released them, so it drops some
// time after Seetong_DisConnection returns.
std::atomic<int> g_liveSessions{0};

// Guards the three strings below. Readers copy or compare them under the lock and keep no
// reference.
std::mutex g_settingsLock;
std::string g_defaultPassword = "907318";
std::string g_factoryPassword;  // empty: no substitution
std::string g_keyConstant = "kq27wm304851pxzd";

// A failed setup is not repeated: the flag counts as done once the lambda returns, and g_base then
// stays null.
std::once_flag g_loopOnce;
event_base *g_base = nullptr;

std::string KeyConstant() {
  std::lock_guard<std::mutex> lock(g_settingsLock);
  return g_keyConstant;
}

// Scales by g_secondMs: 15 gives 15 s at the default 1000, and 150 ms (tv_usec 150000) at 10. The
// value is read here, so timers already set keep their old length.
timeval Seconds(int s) {
  long ms = static_cast<long>(s) * g_secondMs.load();
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return tv;
}

}  // namespace

// Seetong_Connection builds this with calloc and placement new, so FreeOnLoop ends it with an
// explicit destructor call and free. inner_SeetongFeed uses new and delete instead; the two ways
// must not be mixed.
struct SeetongParam {
  // Null between FreeBev and the next connect. The pointer is exchanged under m_tBevLock, and
  // senders use it through TakeRef.
  bufferevent *m_stBev;
  event *m_ptHeartTimer;
  int m_iDevPort;
  // Key text of 32 characters and a terminator. Both directions derive the XOR key from it.
  char m_strRand[33];
  char m_strDevIp[40];
  char m_strDevUser[40];
  char m_strDevPwd[40];
  pthread_mutex_t m_tBevLock;
  // Holds a ReconnectState; set on the loop thread and acted on by the timer.
  std::atomic<int> m_iReconnetEn;
  int m_iKeepRand;
  SeetongParamCb m_fnParamCb;
  void *m_pUser;
  std::atomic<bool> m_bClosing;  // set by Seetong_DisConnection; the loop frees
  std::mutex m_tCbLock;          // m_fnParamCb against Seetong_DisConnection
};

namespace {

// Holds the session lock for a scope. The mutex is not recursive, so code inside such a scope must
// not call TakeRef or FreeBev.
class BevLock {
 public:
  explicit BevLock(SeetongParam *s) : s_(s) { pthread_mutex_lock(&s_->m_tBevLock); }
  ~BevLock() { pthread_mutex_unlock(&s_->m_tBevLock); }
  BevLock(const BevLock &) = delete;
  BevLock &operator=(const BevLock &) = delete;

 private:
  SeetongParam *s_;
};

void *inner_EventBaseDispatchPthread(void *) {
  // A camera that resets its connection must not end the process: writes
  // on this thread get EPIPE instead of the signal.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  pthread_setname_np(pthread_self(), "seetong_loop");
  ThreadBanner("seetong_loop", __LINE__, __FILE__);
  while (g_base) {
    // The flag keeps the loop waiting while no event is registered, as before the first session.
    // Should it return all the same, the outer loop enters it again after a short pause.
    event_base_loop(g_base, EVLOOP_NO_EXIT_ON_EMPTY);
    usleep(1000);
  }
  return nullptr;
}

int inner_OnceRun() {
  std::call_once(g_loopOnce, [] {
    // Must come before event_base_new: a base made earlier has no locks, and other threads
    // register timers and one-time events on it.
    if (evthread_use_pthreads() != 0) return;
    event_base *base = event_base_new();
    if (!base) return;
    // Set before the thread starts, because the thread leaves at once if it finds g_base null.
    g_base = base;
    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, inner_EventBaseDispatchPthread, nullptr) != 0) {
      g_base = nullptr;
      event_base_free(base);
    }
    pthread_attr_destroy(&attr);
  });
  return g_base ? 0 : -1;
}

// Whole message: header and text in one buffer.
bool Frame(uint32_t magic, const char *text, int len, std::string *out) {
  if (len < 0) return false;
  out->resize(8 + static_cast<size_t>(len));
  unsigned char *p = reinterpret_cast<unsigned char *>(&(*out)[0]);
  // Both header fields go out lowest byte first: a length of 300 (0x12C) becomes 2C 01 00 00. The
  // length counts the text without the 8 header bytes.
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(magic >> (8 * i));
    p[4 + i] = static_cast<unsigned char>(static_cast<uint32_t>(len) >> (8 * i));
  }
  memcpy(p + 8, text, static_cast<size_t>(len));
  return true;
}

// The body is inserted as it is, so whoever builds it must escape the values, which Attr does.
std::string Document(const char *type, const char *code, const std::string &body) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<XML_TOPSEE>\n<MESSAGE_HEADER Msg_type=\"";
  doc += type;
  doc += "\" Msg_code=\"";
  doc += code;
  doc += "\" Msg_flag=\"0\"/>\n<MESSAGE_BODY>";
  doc += body;
  doc += "</MESSAGE_BODY>\n</XML_TOPSEE>\n";
  return doc;
}

// The leading space lets calls be chained directly after an element name.
std::string Attr(const char *name, const std::string &value) {
  return std::string(" ") + name + "=\"" + vxml::Escape(value) + "\"";
}

// Used on strings that held the password or key text. OPENSSL_cleanse is not optimised away as a
// plain memset before destruction may be.
void Wipe(std::string *s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
}

// Lock order: the session lock, then the connection's own (taken inside
// bufferevent_incref); the loop runs callbacks without the latter.
bufferevent *TakeRef(SeetongParam *s) {
  BevLock lock(s);
  // The reference is taken under the lock, so FreeBev on another thread cannot release the
  // connection between reading the pointer and using it. The caller drops it with
  // bufferevent_decref.
  if (s->m_stBev) bufferevent_incref(s->m_stBev);
  return s->m_stBev;
}

// Success means queued, not sent: bufferevent_write copies into the output buffer and the loop
// thread writes it out. Data queued before the connection is up goes out once it is.
int inner_SendBuf(SeetongParam *s, const std::string &msg) {
  bufferevent *bev = TakeRef(s);
  if (!bev) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in ptSeetongParam->m_stBev is null\n");
    return -1;
  }
  int rc = bufferevent_write(bev, msg.data(), msg.size());
  bufferevent_decref(bev);
  if (rc != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in bufferevent_write error\n");
    return -1;
  }
  return 0;
}

int SendPlain(SeetongParam *s, const char *type, const char *code, const std::string &body) {
  std::string doc = Document(type, code, body);
  int rc = -1;
  // 504 bytes of text pass, 505 are refused. Long or heavily escaped login data can reach this
  // limit.
  if (doc.size() + 8 > static_cast<size_t>(kPlainBuf)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in message %s of %zu bytes is too long\n", code, doc.size());
  } else {
    std::string msg;
    Frame(kMagicPlain, doc.data(), static_cast<int>(doc.size()), &msg);
    rc = inner_SendBuf(s, msg);
    Wipe(&msg);
  }
  Wipe(&doc);
  return rc;
}

int SendCipher(SeetongParam *s, const char *type, const char *code, const std::string &body) {
  std::string doc = Document(type, code, body);
  if (doc.size() > static_cast<size_t>(kMaxCipherXml)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in message %s of %zu bytes is too long\n", code, doc.size());
    return -1;
  }
  char text[kCipherBuf];
  // n is the base64 length, and that is what the header announces. A document of 300 bytes becomes
  // 400 characters and a message of 408 bytes.
  int n = inner_Encipher(s->m_strRand, doc.data(), static_cast<int>(doc.size()), text, sizeof(text) - 8);
  if (n < 0) return -1;
  std::string msg;
  Frame(kMagicCipher, text, n, &msg);
  return inner_SendBuf(s, msg);
}

// Goes out plain because the key text is handed over only after the login has been answered.
int inner_Login(SeetongParam *s) {
  std::string body = "<USER_AUTH_PARAM" + Attr("Username", s->m_strDevUser) + Attr("Password", s->m_strDevPwd) +
                     " AuthMethod=\"1\"/><ENCRYPT Capbility=\"SUPPORT_TPE\" Version=\"1\"/>";
  int rc = SendPlain(s, "USER_AUTH_MESSAGE", "CMD_USER_AUTH", body);
  Wipe(&body);
  return rc;
}

// With keep set the camera gets the same key text again, otherwise a new one replaces it. From
// then on both directions depend on the new text.
int inner_SendKey(SeetongParam *s, int keep) {
  if (!keep) inner_MakeRandStr(s->m_strRand);
  return SendPlain(s, "SYSTEM_ENCRYPT_MESSAGE", "150",
                   std::string("<KeyConfig KeyLen=\"32\"") + Attr("KeyValue", s->m_strRand) + "/>");
}

// Each request returns once it is queued. The answer arrives later in Handle under the same
// message code.
int inner_GetCapabilities(SeetongParam *s) { return SendPlain(s, "SYSTEM_CONTROL_MESSAGE", "1020", ""); }
int inner_HeartBeatSend(SeetongParam *s) { return SendPlain(s, "AUXPTZ_HEARTBEAT_MESSAGE", "CMD_HEARTBEAT", ""); }
int inner_GetLightCfg(SeetongParam *s) { return SendCipher(s, "SYSTEM_CONFIG_GET_MESSAGE", "1300", ""); }
int inner_GetHumanDetectionCfg(SeetongParam *s) { return SendCipher(s, "SYSTEM_CONFIG_GET_MESSAGE", "1417", ""); }

// The record holds the wire values afterwards.
int inner_SetLightCfg(SeetongParam *s, SeetongLightCfg *c) {
  // Callers count modes from 1, the wire from 0; the control flag is inverted. A record of mode 2,
  // control 1, value 50 goes out as 1, 0, 50. Mode 0 and values outside these ranges pass
  // unchanged. Sending the same record twice would convert it twice, so fill it anew for each
  // call.
  if (c->m_iLightMode >= 1 && c->m_iLightMode <= 3) c->m_iLightMode -= 1;
  if (c->m_iLightCtrl == 0 || c->m_iLightCtrl == 1) c->m_iLightCtrl ^= 1;
  return SendCipher(s, "SYSTEM_CONFIG_SET_MESSAGE", "1301",
                    "<LightConfig" + Attr("LightMode", std::to_string(c->m_iLightMode)) +
                        Attr("LightCtrl", std::to_string(c->m_iLightCtrl)) +
                        Attr("LightVal", std::to_string(c->m_iLightVal)) + "/>");
}

// Only the four switches come from the record; sensitivity, durations and schedules are fixed
// here. Attribute names are wire text and go out exactly as spelled. Added attributes count
// towards kMaxCipherXml.
int inner_SetHumanDetectionCfg(SeetongParam *s, const SeetongHumanCfg *c) {
  std::string body = "<HumanFormDetection" + Attr("Enable", std::to_string(c->m_iHumanDetEnable)) +
                     Attr("ShowAlarmCount", std::to_string(c->m_iShowAlarmCount)) + " DetectionSens=\"25\"" +
                     Attr("LightAlarmEnable", std::to_string(c->m_iLightAlarmEnable)) +
                     " Lightduration=\"30\" LightSchedulEMode=\"1\" LightAlarmPeriodNum=\"1\""
                     " LightAlarmPeriod=\"[0:00:00-23:59:59],\"" +
                     Attr("AudioAlarmEnable", std::to_string(c->m_iAudioAlarmEnable)) +
                     " AudioAlarmTimes=\"3\" AudioSchEduleMode=\"2\" AudioAlarmPerioDNum=\"1\""
                     " AudioAlarmPeriod=\"[00:00:00-23:59:59],\"/>";
  return SendCipher(s, "SYSTEM_CONFIG_SET_MESSAGE", "1416", body);
}

// The pointer is cleared under the lock and the connection freed outside it. A sender that already
// holds a reference keeps the object alive until its own decref, while later senders find null.
void FreeBev(SeetongParam *s) {
  bufferevent *bev;
  {
    BevLock lock(s);
    bev = s->m_stBev;
    s->m_stBev = nullptr;
  }
  if (bev) bufferevent_free(bev);
}

// The session whose callback runs on this thread (Seetong_Calling).
thread_local SeetongParam *t_calling = nullptr;

// The callback is copied under the lock but called without it, so it may itself call
// Seetong_DisConnection, which takes the same lock. The price is that a callback already copied
// can still run after another thread's Seetong_DisConnection has returned.
void Deliver(SeetongParam *s, int type, void *data) {
  SeetongParamCb cb = nullptr;
  void *user = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->m_tCbLock);
    if (!s->m_bClosing) {
      cb = s->m_fnParamCb;
      user = s->m_pUser;
    }
  }
  if (!cb) return;
  // Saved and restored so that a delivery nested inside another callback leaves the outer session
  // in place.
  SeetongParam *outer = t_calling;
  t_calling = s;
  cb(type, user, data);
  t_calling = outer;
}

void inner_Encryptcb(bufferevent *bev, void *arg);
void inner_Eventcb(bufferevent *bev, short what, void *arg);

// Returning 0 means the connect was started and the login queued. A refused or unreachable camera
// shows up later in inner_Eventcb. The first call comes from the thread of Seetong_Connection,
// later ones from the timer on the loop thread.
int inner_initTcpConnect(SeetongParam *s) {
  FreeBev(s);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(s->m_iDevPort));
  // Takes numeric IPv4 addresses only; host names are not looked up.
  if (inet_aton(s->m_strDevIp, &sin.sin_addr) == 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inet_aton error\n");
    return -1;
  }
  // Callbacks run without the connection's lock: they send through
  // TakeRef, which takes the session lock and then the connection's, as
  // other threads do; a callback holding the connection's lock would invert
  // that order.
  bufferevent *bev = bufferevent_socket_new(
      g_base, -1, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS);
  if (!bev) return -1;
  bufferevent_setcb(bev, inner_Encryptcb, nullptr, inner_Eventcb, s);
  if (bufferevent_socket_connect(bev, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in connect error\n");
    bufferevent_free(bev);
    return -1;
  }
  timeval rd = Seconds(kReadTimeoutSeconds);
  // Only reading has a timeout. When it expires, inner_Eventcb gets BEV_EVENT_TIMEOUT and asks for
  // a reconnect.
  bufferevent_set_timeouts(bev, &rd, nullptr);
  bufferevent_enable(bev, EV_READ);
  {
    // Must precede inner_Login, which fetches the connection from the session through TakeRef.
    BevLock lock(s);
    s->m_stBev = bev;
  }
  if (inner_Login(s) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_Login error\n");
    FreeBev(s);
    return -1;
  }
  return 0;
}

// Runs every kHeartbeatSeconds on the loop thread. Teardown and new connect take separate ticks,
// so with 10-second ticks a new attempt starts 10 to 20 seconds after the loss was noticed.
void inner_TimeSendcb(evutil_socket_t, short, void *arg) {
  auto *s = static_cast<SeetongParam *>(arg);
  if (s->m_bClosing) return;
  switch (s->m_iReconnetEn.load()) {
    case kNeedReconnect:
      FreeBev(s);
      s->m_iReconnetEn = kReconnecting;
      break;
    case kReconnecting:
      // The result needs no handling: the state stays kReconnecting, so the next tick tries again.
      // An attempt still without a login answer by then is dropped and replaced.
      inner_initTcpConnect(s);
      break;
    default:
      if (inner_HeartBeatSend(s) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_SendHeartBeat error\n");
  }
}

void inner_Eventcb(bufferevent *, short what, void *arg) {
  auto *s = static_cast<SeetongParam *>(arg);
  // The state is left alone here, since only the login answer proves that the camera is back.
  if (what & BEV_EVENT_CONNECTED) {
    ONVIF_LOG(ONVIF_LOG_INFO, "connected %s:%d\n", s->m_strDevIp, s->m_iDevPort);
    return;
  }
  if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
    // Only marks the loss; the connection is freed by the next timer tick.
    s->m_iReconnetEn = kNeedReconnect;
    ONVIF_LOG(ONVIF_LOG_INFO, "ptSeetongParam->m_iReconnetEn\n");
  }
}

// 1: a message was taken out into `text`; 0: wait for more; -1: protocol error.
int inner_ReadXmlFromBuffer(evbuffer *in, std::string *text) {
  size_t have = evbuffer_get_length(in);
  // A bare header is left waiting until at least one more byte has arrived.
  if (have <= 8) return 0;
  unsigned char hdr[8];
  // Copies without removing, so an incomplete message is still whole, header included, when the
  // next data arrives.
  if (evbuffer_copyout(in, hdr, sizeof(hdr)) != static_cast<ev_ssize_t>(sizeof(hdr))) return -1;
  plugkit::ByteReader r(hdr, sizeof(hdr));
  const uint32_t magic = r.u32le();
  const uint32_t len = r.u32le();
  if (magic != kMagicPlain && magic != kMagicCipher) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in evbuffer_copyout hdr.magic %x\n", magic);
    return -1;
  }
  // Checked before the text is sized, so a wrong length can neither cause a huge allocation nor
  // make the session wait for data that will not come.
  if (len > SEETONG_MAX_TEXT) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in text of %u bytes announced\n", len);
    return -1;
  }
  // With an announced length of 100, 60 buffered bytes are too few; the message is taken out once
  // 108 are there.
  if (have < 8 + static_cast<size_t>(len)) return 0;
  text->resize(len);
  if (evbuffer_drain(in, 8) != 0 ||
      (len > 0 && evbuffer_remove(in, &(*text)[0], len) != static_cast<int>(len)))
    return -1;
  return 1;
}

// False means the attribute is absent, and *out is then untouched. Text that is not a number gives
// 0 and still counts as found.
bool Int(const vxml::Node &n, const char *attr, int *out) {
  std::string v;
  if (!vxml::Attr(n, attr, &v)) return false;
  *out = atoi(v.c_str());
  return true;
}

// Acts on one message; false ends the handling of the buffered data.
bool Handle(SeetongParam *s, const vxml::Node &top, const std::string &code, int *caps) {
  // May be null; the branches that read the body check for that.
  const vxml::Node *body = vxml::Find(top, "MESSAGE_BODY");
  // The answers drive the start sequence: login, key text (150), capabilities (1020), light
  // (1300), human detection (1417). Each branch sends the next request, so a branch that fails
  // stops the chain there.
  if (code == "CMD_USER_AUTH") {
    // After a reconnect the old key text is sent again; a login in any other state makes a new
    // one.
    if (s->m_iReconnetEn == kReconnecting) {
      s->m_iReconnetEn = kNormal;
      s->m_iKeepRand = 1;
    } else {
      s->m_iKeepRand = 0;
    }
    if (inner_SendKey(s, s->m_iKeepRand) != 0) return false;
  } else if (code == "150") {
    if (inner_GetCapabilities(s) != 0) return false;
  } else if (code == "1020") {
    const vxml::Node *n = body ? vxml::FindWithAttr(*body, "RESPONSE_PARAM", "SystemConfigString") : nullptr;
    std::string v;
    if (!n || !vxml::Attr(*n, "SystemConfigString", &v)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
      return false;
    }
    if (v.find("light_mode") != std::string::npos) *caps |= SEETONG_CAP_LIGHT_MODE;
    if (v.find("HumanFormDet_V1") != std::string::npos) *caps |= SEETONG_CAP_HUMAN_FORM;
    if (v.find("LightAudioAlarmCtrl") != std::string::npos) *caps |= SEETONG_CAP_LIGHT_AUDIO_ALARM;
    // The bit mask itself travels in the pointer argument. The other two types pass the address of
    // a record on this stack, valid only during the callback.
    Deliver(s, SEETONG_CB_CAPABILITY, reinterpret_cast<void *>(static_cast<intptr_t>(*caps)));
    if (inner_GetLightCfg(s) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_GetLightCfg error\n");
      return false;
    }
  } else if (code == "1300") {
    const vxml::Node *n = body ? vxml::Find(*body, "LightConfig") : nullptr;
    std::string mode;
    SeetongLightCfg c{};
    if (!n || !vxml::Attr(*n, "LightMode", &mode) || !Int(*n, "LightCtrl", &c.m_iLightCtrl) ||
        !Int(*n, "LightVal", &c.m_iLightVal)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
      return false;
    }
    // The inverse of inner_SetLightCfg: wire "0", "1", "2" become 1, 2, 3, and any other text
    // becomes 0.
    c.m_iLightMode = mode == "0" ? 1 : mode == "1" ? 2 : mode == "2" ? 3 : 0;
    if (c.m_iLightCtrl == 0 || c.m_iLightCtrl == 1) c.m_iLightCtrl ^= 1;
    Deliver(s, SEETONG_CB_LIGHT, &c);
    if (inner_GetHumanDetectionCfg(s) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_GetHumanDetectionCfg error\n");
      return false;
    }
  } else if (code == "1301") {
    // An acknowledged change is read back, so the callback receives the values the camera now
    // reports. As the 1300 branch continues with 1417, the human detection settings are delivered
    // again too.
    if (inner_GetLightCfg(s) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_GetLightCfg error\n");
      return false;
    }
  } else if (code == "1417") {
    const vxml::Node *smart = body ? vxml::Find(*body, "SmartConfig") : nullptr;
    const vxml::Node *n = smart ? vxml::Find(*smart, "HumanFormDetection") : nullptr;
    SeetongHumanCfg c{};
    if (!n || !Int(*n, "Enable", &c.m_iHumanDetEnable) || !Int(*n, "LightAlarmEnable", &c.m_iLightAlarmEnable) ||
        !Int(*n, "AudioAlarmEnable", &c.m_iAudioAlarmEnable) || !Int(*n, "ShowAlarmCount", &c.m_iShowAlarmCount)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
      return false;
    }
    Deliver(s, SEETONG_CB_HUMAN, &c);
  } else if (code == "1416") {
    if (inner_GetHumanDetectionCfg(s) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_GetHumanDetectionCfg error\n");
      return false;
    }
  } else if (code == "CMD_HEARTBEAT") {
    // Nothing to do: the arrival of the data has already restarted the read timeout.
    ONVIF_LOG(ONVIF_LOG_TRACE, "heartbeat answer from %s\n", s->m_strDevIp);
  }
  return true;
}

// One call may find several messages, or only part of one, in the buffer, so it loops until
// inner_ReadXmlFromBuffer asks for more.
void inner_Encryptcb(bufferevent *bev, void *arg) {
  auto *s = static_cast<SeetongParam *>(arg);
  evbuffer *in = bufferevent_get_input(bev);
  int caps = 0;
  // Tested before each message, because the callback run for the previous one may have closed the
  // session.
  while (!s->m_bClosing) {
    std::string text;
    int r = inner_ReadXmlFromBuffer(in, &text);
    if (r == 0) return;
    if (r < 0) {
      s->m_iReconnetEn = kNeedReconnect;
      return;
    }
    vxml::Node root;
    // The text decides, not the magic: it is first parsed as plain XML and deciphered only if that
    // fails. If neither gives XML, the keys may differ, and the connection is rebuilt.
    if (!vxml::Parse(text.data(), text.size(), &root)) {
      std::string xml(text.size() + 1, '\0');
      int n = inner_GetRealXml(s->m_strRand, text.data(), static_cast<int>(text.size()), &xml[0],
                               static_cast<int>(xml.size()));
      if (n < 0 || !vxml::Parse(xml.data(), static_cast<size_t>(n), &root)) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in mxmlLoadString is error\n");
        s->m_iReconnetEn = kNeedReconnect;
        return;
      }
    }
    const vxml::Node *top = vxml::Find(root, "XML_TOPSEE");
    const vxml::Node *header = top ? vxml::Find(*top, "MESSAGE_HEADER") : nullptr;
    std::string code;
    if (!header || !vxml::Attr(*header, "Msg_code", &code)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
      return;
    }
    // Messages still buffered stay there and are taken up when more data arrives.
    if (!Handle(s, *top, code, &caps)) return;
  }
}

// The timer and connection go first, while the lock that FreeBev needs still exists.
// Seetong_Connection calls this directly when setup fails before anything is on the loop.
void FreeOnLoop(evutil_socket_t, short, void *arg) {
  auto *s = static_cast<SeetongParam *>(arg);
  if (s->m_ptHeartTimer) event_free(s->m_ptHeartTimer);
  FreeBev(s);
  pthread_mutex_destroy(&s->m_tBevLock);
  OPENSSL_cleanse(s->m_strDevPwd, sizeof(s->m_strDevPwd));
  OPENSSL_cleanse(s->m_strRand, sizeof(s->m_strRand));
  s->~SeetongParam();
  free(s);
  --g_liveSessions;
}

const char kDigits[] = "0123456789";
const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";

}  // namespace


void Seetong_SetSecondMs(int ms) { g_secondMs = ms > 0 ? ms : 1000; }
int Seetong_LiveSessions(void) { return g_liveSessions.load(); }

void Seetong_SetDefaultPassword(const char *password) {
  if (!password) return;
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_defaultPassword = password;
}

// An empty text turns the substitution off. Running sessions keep the password they copied when
// they were opened.
void Seetong_SetFactoryPassword(const char *password) {
  if (!password) return;
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_factoryPassword = password;
}

// Any length but 16 is refused and the old constant stays. inner_GetKey reads it for each message,
// so a change also affects sessions already running.
int Seetong_SetKeyConstant(const char *key) {
  if (!key || strlen(key) != 16) return -1;
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_keyConstant = key;
  return 0;
}

void inner_MakeRandStr(char out[33]) {
  unsigned char r[64];
  if (RAND_bytes(r, sizeof(r)) != 1) {
    for (unsigned char &b : r) b = static_cast<unsigned char>(random());
  }
  // Two bytes make one character, the first choosing the alphabet and the second the place in it.
  // Bytes 4 and 30 give 4 % 3 = 1, lower case, and 30 % 26 = 4, the letter e.
  for (int i = 0; i < 32; ++i) {
    unsigned kind = r[2 * i] % 3, pick = r[2 * i + 1];
    out[i] = kind == 0 ? kUpper[pick % 26] : kind == 1 ? kLower[pick % 26] : kDigits[pick % 10];
  }
  out[32] = '\0';
  OPENSSL_cleanse(r, sizeof(r));
}

// Four MD5 digests in hex make 128 key characters: of the constant, of key text and constant, of
// constant and key text, and of the 96 characters so far. Camera and recorder must agree on every
// step.
void inner_GetKey(const char *rand, char key[129]) {
  std::string k = KeyConstant(), r(rand, strnlen(rand, 32));
  unsigned char d[16];
  std::string parts[3] = {k, r + k, k + r};
  for (int i = 0; i < 3; ++i) {
    qx::Md5Digest(parts[i].data(), parts[i].size(), d);
    qx::Md5Hex(d, key + 32 * i);
  }
  qx::Md5Digest(key, 96, d);
  qx::Md5Hex(d, key + 96);
  OPENSSL_cleanse(d, sizeof(d));
  for (std::string &p : parts) Wipe(&p);
  Wipe(&k);
}

// XOR undoes itself, so this serves both directions. The key repeats after 128 bytes: byte 130
// uses key[2].
static void inner_XorBlocks(unsigned char *data, int len, const char key[128]) {
  for (int i = 0; i < len; ++i) data[i] ^= static_cast<unsigned char>(key[i % 128]);
}

int inner_Encipher(const char *rand, const char *xml, int len, char *out, int outSize) {
  if (!rand || !xml || len < 0 || len > kMaxCipherXml) return -1;
  char key[129];
  inner_GetKey(rand, key);
  unsigned char buf[kMaxCipherXml];
  memcpy(buf, xml, static_cast<size_t>(len));
  inner_XorBlocks(buf, len, key);
  int n = plugkit::Base64Encode(buf, len, out, outSize);
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(buf, sizeof(buf));
  return n;
}

int inner_GetRealXml(const char *rand, const char *text, int len, char *out, int outSize) {
  if (!rand || !text || len <= 0 || !out || outSize < 1) return -1;
  int n = plugkit::Base64Decode(text, static_cast<size_t>(len), out, outSize);
  // Decoded base64 is shorter than its text, 400 characters giving at most 300 bytes.
  // inner_Encryptcb provides len + 1 bytes, so the terminator at out[n] fits.
  if (n < 0 || n >= len) return -1;
  char key[129];
  inner_GetKey(rand, key);
  inner_XorBlocks(reinterpret_cast<unsigned char *>(out), n, key);
  OPENSSL_cleanse(key, sizeof(key));
  out[n] = '\0';
  return n;
}

SeetongParam *Seetong_Connection(const char *ip, int, const char *user, const char *password,
                                 SeetongParamCb callback, void *userPtr) {
  if (!ip || !user || !password) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return nullptr;
  }
  void *mem = calloc(1, sizeof(SeetongParam));
  if (!mem) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in arg is NULL\n");
    return nullptr;
  }
  auto *s = new (mem) SeetongParam();
  ++g_liveSessions;
  int port = inner_GetDevicePort(ip);
  s->m_iDevPort = port >= 0 ? port : SEETONG_DEFAULT_PORT;
  StrlCpy(s->m_strDevIp, ip, sizeof(s->m_strDevIp));
  StrlCpy(s->m_strDevUser, user, sizeof(s->m_strDevUser));
  {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    // A caller who passes the factory password has the default password sent instead; an empty
    // setting never matches.
    bool factory = !g_factoryPassword.empty() && g_factoryPassword == password;
    StrlCpy(s->m_strDevPwd, factory ? g_defaultPassword.c_str() : password, sizeof(s->m_strDevPwd));
  }
  pthread_mutex_init(&s->m_tBevLock, nullptr);
  // Set before connecting, because the loop thread may deliver as soon as the connection exists.
  s->m_fnParamCb = callback;
  s->m_pUser = userPtr;
  // Needed even though a first login makes a new text: if the first attempt fails, the login
  // succeeds in state kReconnecting and this text is the one sent.
  inner_MakeRandStr(s->m_strRand);
  if (inner_OnceRun() != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_OnceRun error\n");
    FreeOnLoop(-1, 0, s);
    return nullptr;
  }
  if (inner_initTcpConnect(s) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in inner_initTcpConnect error\n");
    FreeOnLoop(-1, 0, s);  // nothing of it is on the loop yet
    return nullptr;
  }
  s->m_ptHeartTimer = event_new(g_base, -1, EV_PERSIST, inner_TimeSendcb, s);
  timeval tick = Seconds(kHeartbeatSeconds);
  if (!s->m_ptHeartTimer || event_add(s->m_ptHeartTimer, &tick) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in timer error\n");
    // By now the connection is on the loop, so the session must be released there and not
    // directly.
    Seetong_DisConnection(s);
    return nullptr;
  }
  return s;
}

SeetongParam *Seetong_Calling(void) { return t_calling; }

// Call once per session and do not use the pointer afterwards: each call queues a FreeOnLoop,
// which releases the memory.
int Seetong_DisConnection(SeetongParam *s) {
  if (!s) return -1;
  {
    std::lock_guard<std::mutex> lock(s->m_tCbLock);
    s->m_bClosing = true;
    s->m_fnParamCb = nullptr;
  }
  // The loop thread may be inside one of this session's callbacks right
  // now: the memory goes back from the loop itself, after that callback.
  timeval now{0, 0};
  if (event_base_once(g_base, -1, EV_TIMEOUT, FreeOnLoop, s, &now) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in cannot hand the session to the loop\n");
    return -1;  // leaked rather than freed under a running callback
  }
  return 0;
}

// 0 means the request was queued; the settings arrive through the callback.
int Seetong_GetLightConfig(SeetongParam *s) { return s && !s->m_bClosing ? inner_GetLightCfg(s) : -1; }

int Seetong_GetHumanDetectionConfig(SeetongParam *s) {
  return s && !s->m_bClosing ? inner_GetHumanDetectionCfg(s) : -1;
}

// Converts the caller's record to wire values in place, see inner_SetLightCfg.
int Seetong_SetLightConfig(SeetongParam *s, SeetongLightCfg *cfg) {
  return s && cfg && !s->m_bClosing ? inner_SetLightCfg(s, cfg) : -1;
}

int Seetong_SetHumanDetectionConfig(SeetongParam *s, SeetongHumanCfg *cfg) {
  return s && cfg && !s->m_bClosing ? inner_SetHumanDetectionCfg(s, cfg) : -1;
}

int Seetong_SetDefParam(SeetongParam *s) {
  if (!s || s->m_bClosing) return -1;
  // Goes out as mode 0, control 0 and value 50, since the control flag is inverted on sending.
  SeetongLightCfg light{0, 1, 50};
  int rc = inner_SetLightCfg(s, &light);
  if (rc != 0) return rc;
  SeetongHumanCfg human{1, 1, 1, 1};
  return inner_SetHumanDetectionCfg(s, &human);
}

// Runs given bytes through the receive path on the calling thread, without network or loop thread.
// Returns 1 if they led to a reconnect request, 0 if not, and -1 if the setup failed.
int inner_SeetongFeed(const char *rand, const char *data, int len, SeetongParamCb cb, void *user) {
  if (!data || len < 0) return -1;
  event_base *base = event_base_new();
  if (!base) return -1;
  bufferevent *pair[2] = {nullptr, nullptr};
  if (bufferevent_pair_new(base, 0, pair) != 0) {
    event_base_free(base);
    return -1;
  }
  auto *s = new (std::nothrow) SeetongParam();
  int rc = -1;
  if (s) {
    pthread_mutex_init(&s->m_tBevLock, nullptr);
    s->m_stBev = pair[0];
    StrlCpy(s->m_strRand, rand ? rand : "", sizeof(s->m_strRand));
    s->m_fnParamCb = cb;
    s->m_pUser = user;
    evbuffer_add(bufferevent_get_input(pair[0]), data, static_cast<size_t>(len));
    inner_Encryptcb(pair[0], s);
    rc = s->m_iReconnetEn.load() == kNeedReconnect ? 1 : 0;
    s->m_stBev = nullptr;
    pthread_mutex_destroy(&s->m_tBevLock);
    delete s;
  }
  bufferevent_free(pair[0]);
  bufferevent_free(pair[1]);
  event_base_free(base);
  return rc;
}

}  // namespace onvif
