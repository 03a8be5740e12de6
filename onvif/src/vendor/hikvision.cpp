// Hikvision search, activation and IP change over UDP multicast (XML
// documents to 239.255.255.250:37020).
#define ONVIF_SRC "vendor/hikvision"
#include "vendor/hikvision.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay.h"  /* TIpChanInfor: the account of an activation */
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "util/onvif_helpers.h"
#include "vendor/multicast.h"
#include "vendor/vendor_crypto.h"
#include "vendor/vendor_lists.h"
#include "vendor/vendor_report.h"
#include "vendor/vendor_xml.h"

namespace onvif {

namespace {

using vendor::MacEntry;

// Stays 0 until hk_SetConnectEnable gets a mask with bit 1 set. Activation and IP change return -1
// while it is 0; the search does not look at it.
std::atomic<int> g_hk_connect_enable{0};
// Filled by search replies and read by LookUp, so a camera can be activated or readdressed only
// after a search has found it.
vendor::MacList g_macList;
std::mutex g_transaction;         // one Hikvision exchange at a time
// Guards g_group alone. It is separate from g_transaction so that hk_SetGroup need not wait for a
// running exchange.
std::mutex g_groupLock;
std::string g_group = "239.255.255.250";
// Null until hk_Init has run; hk_Probe calls hk_Init itself before it collects replies.
adt_dlist *g_searchList = nullptr;
std::once_flag g_listOnce;

// State of one activation or IP change (on the heap: it is large).
struct HkSession {
  // Owned by the session and freed in the destructor. It stays null during an IP change, which
  // needs no key pair.
  EVP_PKEY *rsa = nullptr;
  // Identifier of the request in flight. It is renewed before each exchange, so a late reply to an
  // earlier step fails the comparison in SessionReply.
  char uuid[64] = "";
  // Comes from the camera's inquiry reply and goes into the hash of PasswordProof.
  char salt[128] = "";
  char ipv4[32] = "";
  char mask[32] = "";
  char gateway[32] = "";
  // The IPv6 values and both ports are read by the inquiry and sent back unchanged in the update,
  // so that an IPv4 change carries the camera's present settings for them.
  char ipv6[64] = "";
  char ipv6Gateway[64] = "";
  int ipv6MaskLen = 0;
  int commandPort = 0;
  int httpPort = 0;
  char dns[32] = "";
  char mac[32] = "";
  char host[64] = "";  // the only address replies are taken from
  char activated[16] = "";
  char result[16] = "";
  // Cleared by Exchange and set by the reply callbacks after their checks have passed; the sign
  // that the camera has replied to the current step.
  bool answered = false;
  // Base64 text of the wrapped key. One 128-byte block takes 172 characters, well within the
  // field.
  char code[1024] = "";
  char user[64] = "";
  char password[64] = "";
  std::string request;
  // Runs on every return path, because the sessions are held by unique_ptr. The request is wiped
  // too, since it may hold the wrapped password or the proof.
  ~HkSession() {
    OPENSSL_cleanse(password, sizeof(password));
    if (!request.empty()) OPENSSL_cleanse(&request[0], request.size());
    if (rsa) EVP_PKEY_free(rsa);
  }
};

void Copy(char *dst, size_t size, const std::string &src) { StrlCpy(dst, src.c_str(), size); }

// Returns a copy taken under the lock. Callers keep it in a local variable, because the multicast
// request holds only a pointer to its text.
std::string Group() {
  std::lock_guard<std::mutex> lock(g_groupLock);
  return g_group;
}

unsigned g_lcg = 1;
std::mutex g_lcgLock;
unsigned Lcg() {
  std::lock_guard<std::mutex> lock(g_lcgLock);
  // The product needs 64 bits: a state near 2147483646 times 16807 is far beyond 32. From 1 the
  // sequence runs 16807, 282475249 and so on, the same in each process, so the time and the random
  // groups are what tell identifiers of different runs apart.
  g_lcg = static_cast<unsigned>((static_cast<unsigned long long>(g_lcg) * 16807ULL) % 2147483647ULL);
  // Zero would multiply to zero for good, so it is replaced.
  if (g_lcg == 0) g_lcg = 1;
  return g_lcg;
}

// A fresh request identifier: time, then random groups; version 4.
std::string MakeUuid() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Keeps the low 32 bits of the time in microseconds, a value that comes round again after about
  // 71.6 minutes.
  unsigned us = static_cast<unsigned>(tv.tv_sec * 1000000ULL + static_cast<unsigned long long>(tv.tv_usec));
  unsigned char r[8];
  if (RAND_bytes(r, sizeof(r)) != 1) memset(r, 0x5a, sizeof(r));
  unsigned short g2 = static_cast<unsigned short>(Lcg());
  // Twelve bits give three hex digits; the literal 4 in the format supplies the fourth, which is
  // the version digit.
  unsigned short g3 = static_cast<unsigned short>(Lcg() & 0x0fff);
  // Clears the top two bits and sets the highest, so the group begins with 8, 9, a or b as the
  // UUID variant demands. For example ff ff becomes bfff.
  unsigned short g4 = static_cast<unsigned short>(((r[0] << 8) | r[1]) & 0x3fff) | 0x8000;
  unsigned short g5 = static_cast<unsigned short>((r[2] << 8) | r[3]);
  unsigned g6 = (static_cast<unsigned>(r[4]) << 24) | (r[5] << 16) | (r[6] << 8) | r[7];
  char out[64];
  // The result has 36 characters: groups of 8, 4, 4, 4 and 12 digits with four hyphens.
  snprintf(out, sizeof(out), "%8.8x-%4.4hx-4%3.3hx-%4.4hx-%4.4hx%8.8x", us, g2, g3, g4, g5, g6);
  return out;
}

// The children are inserted as they are, so they must already be finished markup.
std::string Document(const std::string &children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe>" + children + "</Probe>";
}

// Strict base64: the decoded length, or -1 for bad text or too much data.
int Unbase64(const char *text, unsigned char *out, size_t size) {
  size_t len = strlen(text);
  // The bound allows two bytes over, because up to two padding characters are still counted here.
  // For a 256-byte buffer the longest text is 344 characters, which gives 258 before the padding
  // is taken off.
  if (len == 0 || len % 4 != 0 || len / 4 * 3 > size + 2) return -1;
  std::vector<unsigned char> tmp(len / 4 * 3);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the two lines after the error check
  // take one off for each '='. A 172-character text with one '=' gives 129, then 128.
  int n = EVP_DecodeBlock(tmp.data(), reinterpret_cast<const unsigned char *>(text), static_cast<int>(len));
  if (n < 0) return -1;
  if (text[len - 1] == '=') --n;
  if (text[len - 2] == '=') --n;
  // Repeats the size check with the exact length, which is what keeps the copy inside the caller's
  // buffer.
  if (n < 0 || static_cast<size_t>(n) > size) return -1;
  memcpy(out, tmp.data(), static_cast<size_t>(n));
  OPENSSL_cleanse(tmp.data(), tmp.size());
  return n;
}

// ECB uses no IV, hence the null. Both callers pass a multiple of 16 bytes.
bool AesEcb(const unsigned char key[16], const unsigned char *in, int len, unsigned char *out) {
  return vendor::AesEncrypt(EVP_aes_128_ecb(), key, nullptr, in, len, out);
}

bool CreateRsa(HkSession *s) {
  // The bit count is a variadic argument that OpenSSL reads as size_t, so the cast must stay. A
  // 1024-bit key makes the camera's wrapped key 128 bytes long, the length WrapPassword insists
  // on.
  s->rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
  if (!s->rsa) ONVIF_LOG(ONVIF_LOG_ERROR, "RSA_generate_key_ex error \n");
  return s->rsa != nullptr;
}

// The public key as PKCS#1 DER in base64: the PEM body on one line.
std::string PublicKeyText(EVP_PKEY *key) {
  // With a null pointer i2d_PublicKey allocates the buffer itself, and it has to be released with
  // OPENSSL_free. An empty string tells the caller of failure.
  unsigned char *der = nullptr;
  int n = i2d_PublicKey(key, &der);
  if (n <= 0) return std::string();
  std::string out = vendor::Base64(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// A reply document's ProbeMatch, or null.
bool ProbeMatch(const char *buf, int len, vxml::Node *root, const vxml::Node **match) {
  // The match points into the parsed tree, so the caller's root has to live as long as the match
  // is used.
  if (!buf || len <= 0 || !vxml::Parse(buf, static_cast<size_t>(len), root)) return false;
  *match = vxml::Find(*root, "ProbeMatch");
  if (!*match) ONVIF_LOG(ONVIF_LOG_TRACE, "ProbeMatch is null\n");
  return *match != nullptr;
}

// A reply that belongs to the session's request: from the camera's address,
// with the request's Uuid and the camera's MAC.
const vxml::Node *SessionReply(HkSession *s, const char *buf, int len, const char *host, vxml::Node *root) {
  const vxml::Node *m = nullptr;
  if (!ProbeMatch(buf, len, root, &m)) return nullptr;
  // A session whose host is still empty accepts no reply at all, so LookUp must have succeeded
  // before an exchange starts.
  if (!host || !s->host[0] || if_ip_equal(host, s->host) < 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in reply from %s, not the camera's address\n", host ? host : "");
    return nullptr;
  }
  bool found = false;
  std::string uuid = vxml::Word(*m, "Uuid", &found);
  if (!found || uuid != s->uuid) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "uuid not match! session->uuid=%s\n", s->uuid);
    return nullptr;
  }
  std::string mac = vxml::Word(*m, "MAC", &found);
  // Letter case is ignored, and 31 characters are all that the session's MAC field can hold.
  if (!found || strncasecmp(mac.c_str(), s->mac, 31) != 0) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "mac not match! session->mac=%s\n", s->mac);
    return nullptr;
  }
  return m;
}

// Reply handler of the first activation step. It stores both the verdict and the code; hk_activate
// looks at the verdict before WrapPassword decodes the code.
void ExchangeCodeRes(const char *buf, int len, const char *host, const char *, void *arg) {
  auto *s = static_cast<HkSession *>(arg);
  vxml::Node root;
  const vxml::Node *m = buf && s ? SessionReply(s, buf, len, host, &root) : nullptr;
  if (!m) return;
  Copy(s->result, sizeof(s->result), vxml::Word(*m, "Result", nullptr));
  Copy(s->code, sizeof(s->code), vxml::Word(*m, "Code", nullptr));
  s->answered = true;
}

// Reply handler of the last step of both activation and IP change. It only records the verdict;
// the caller compares it with "success".
void ResultRes(const char *buf, int len, const char *host, const char *, void *arg) {
  auto *s = static_cast<HkSession *>(arg);
  vxml::Node root;
  const vxml::Node *m = buf && s ? SessionReply(s, buf, len, host, &root) : nullptr;
  if (!m) return;
  Copy(s->result, sizeof(s->result), vxml::Word(*m, "Result", nullptr));
  s->answered = true;
  ONVIF_LOG(ONVIF_LOG_INFO, "result=%s\n", s->result);
}

// Takes a reply whole or not at all. All ten values are looked up first and copied into the
// session only when none is missing, so an incomplete reply changes nothing and leaves the session
// unanswered.
void InquiryRes(const char *buf, int len, const char *host, const char *, void *arg) {
  auto *s = static_cast<HkSession *>(arg);
  vxml::Node root;
  const vxml::Node *m = buf && s ? SessionReply(s, buf, len, host, &root) : nullptr;
  if (!m) return;
  struct {
    const char *name;
    char *dst;
    size_t size;
  } texts[] = {{"IPv4Address", s->ipv4, sizeof(s->ipv4)},     {"IPv4SubnetMask", s->mask, sizeof(s->mask)},
               {"IPv4Gateway", s->gateway, sizeof(s->gateway)}, {"IPv6Address", s->ipv6, sizeof(s->ipv6)},
               {"IPv6Gateway", s->ipv6Gateway, sizeof(s->ipv6Gateway)},
               {"Activated", s->activated, sizeof(s->activated)}, {"Salt", s->salt, sizeof(s->salt)}};
  bool found = false;
  int cmd = atoi(vxml::Word(*m, "CommandPort", &found).c_str());
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_ERROR, "Error in CommandPort is null\n");
  int http = atoi(vxml::Word(*m, "HttpPort", &found).c_str());
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_ERROR, "Error in HttpPort is null\n");
  int prefix = atoi(vxml::Word(*m, "IPv6MaskLen", &found).c_str());
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_ERROR, "Error in IPv6MaskLen is null\n");
  // The size of this array and the bounds of both loops have to match the number of rows in the
  // table above.
  std::string values[7];
  for (int i = 0; i < 7; ++i) {
    values[i] = vxml::Word(*m, texts[i].name, &found);
    if (!found) return (void)ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s is null\n", texts[i].name);
  }
  s->commandPort = cmd;
  s->httpPort = http;
  s->ipv6MaskLen = prefix;
  for (int i = 0; i < 7; ++i) Copy(texts[i].dst, texts[i].size, values[i]);
  s->answered = true;
}

// Handles a search reply from whichever camera sends one, so the Uuid is logged but not compared.
// Everything is checked before either list is touched, and an early return drops the reply
// completely. The argument only has to be non-null; its content is not used.
void InquiryResAll(const char *buf, int len, const char *host, const char *ifname, void *arg) {
  if (!buf || !arg) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in error!\n");
    return;
  }
  vxml::Node root;
  const vxml::Node *m = nullptr;
  if (!ProbeMatch(buf, len, &root, &m)) return;
  ONVIF_LOG(ONVIF_LOG_TRACE, "uuid %s\n", vxml::Word(*m, "Uuid", nullptr).c_str());
  SearchRecord rec;
  // Fields that the reply does not fill, such as a missing device description, stay empty.
  memset(&rec, 0, sizeof(rec));
  bool found = false;
  std::string port = vxml::Word(*m, "HttpPort", &found);
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_TRACE, "HttpPort is null\n");
  std::string raw = vxml::Word(*m, "MAC", &found);
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_TRACE, "MAC is null\n");
  struct {
    const char *name;
    char *dst;
    size_t size;
  } texts[] = {{"IPv4Address", rec.m_cIp, sizeof(rec.m_cIp)},
               {"IPv4SubnetMask", rec.m_cMask, sizeof(rec.m_cMask)},
               {"IPv4Gateway", rec.m_cGateWay, sizeof(rec.m_cGateWay)}};
  std::string values[3];
  for (int i = 0; i < 3; ++i) {
    values[i] = vxml::Word(*m, texts[i].name, &found);
    if (!found) return (void)ONVIF_LOG(ONVIF_LOG_TRACE, "%s is null\n", texts[i].name);
  }
  // Impossible texts drop the answer; so does an answer that announces
  // another address than it came from.
  auto address = [](const std::string &v, bool optional) {
    // Mask and gateway may be empty, but the camera's own address may not.
    return (optional && v.empty()) || vendor::IsIpv4Text(v.c_str());
  };
  // The port check also delivers the number into the record, which is simply discarded if a later
  // check fails.
  if (!vendor::IsPortText(port.c_str(), &rec.m_iPort) || !vendor::IsMacText(raw.c_str()) ||
      !address(values[0], false) || !address(values[1], true) || !address(values[2], true)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer from %.63s: a port, MAC or address is not well formed\n",
              host ? host : "");
    return;
  }
  // The sender's address is stored in the MAC list and becomes the one address a later session
  // accepts replies from, so it must agree with the announced one.
  if (!host || if_ip_equal(host, values[0].c_str()) < 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer for %s came from %.63s\n", values[0].c_str(), host ? host : "");
    return;
  }
  // Keeps the camera's own spelling of its MAC, because later requests must send it back that way.
  // ReverseMAC rewrites the record's copy in place, and the UUID field takes that rewritten text,
  // so it has to be filled afterwards.
  char rawMac[32];
  StrlCpy(rawMac, raw.c_str(), sizeof(rawMac));
  StrlCpy(rec.m_cMac, rawMac, sizeof(rec.m_cMac));
  ReverseMAC(rec.m_cMac, sizeof(rec.m_cMac));
  StrlCpy(rec.m_cUUID, rec.m_cMac, sizeof(rec.m_cUUID));
  for (int i = 0; i < 3; ++i) Copy(texts[i].dst, texts[i].size, values[i]);
  std::string act = vxml::Word(*m, "Activated", &found);
  if (!found) return (void)ONVIF_LOG(ONVIF_LOG_TRACE, "Activated is null\n");
  // Three spellings of each word are recognised; any other text, an empty one included, gives 2.
  if (act == "false" || act == "False" || act == "FALSE")
    rec.m_iActivation = 0;
  else if (act == "true" || act == "True" || act == "TRUE")
    rec.m_iActivation = 1;
  else
    rec.m_iActivation = 2;
  if (const std::string *d = vxml::Text(*m, "DeviceDescription")) Copy(rec.m_strDevModel, sizeof(rec.m_strDevModel), *d);
  StrlCpy(rec.m_strServerType, "NVT", sizeof(rec.m_strServerType));
  StrlCpy(rec.m_cName, "***", sizeof(rec.m_cName));
  rec.m_iChanNum = 1;
  StrlCpy(rec.m_strEthName, ifname ? ifname : "", sizeof(rec.m_strEthName));
  // A reply the MAC list does not accept adds no search record either.
  if (!g_macList.Add(rawMac, rec.m_cMac, host)) return;
  vendor::AppendRecord(g_searchList, rec, HK_MAX_SEARCH_RECORDS);
}

// Also the outcome when replies did arrive but the handler dropped them, for instance because of a
// wrong Uuid.
int NoAnswer(const char *step) {
  ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s: no answer from the camera\n", step);
  return VENDOR_NO_ANSWER;
}

// Sends the session's request and passes the replies to the callback. True means only that the
// exchange ran; the caller must still look at answered. The Uuid and the request have to be set
// beforehand.
bool Exchange(HkSession *s, MulticastReplyCb cb) {
  std::string group = Group();
  MulticastRequest req{s->request.data(), static_cast<int>(s->request.size()), group.c_str(), HK_PORT,
                       HK_EXCHANGE_SECONDS, s, cb};
  // Without this reset, the "success" of the code exchange could pass for the answer to the
  // activation that follows.
  s->answered = false;
  s->result[0] = 0;
  if (MulticastInteraction(&req) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in call MulticastInteraction failed!\n");
    return false;
  }
  return true;
}

// The session's camera from the MAC list: its own MAC spelling and address.
bool LookUp(HkSession *s, const char *mac) {
  // The entry supplies the MAC for the requests as well as the address and MAC that SessionReply
  // compares.
  MacEntry e{};
  if (!g_macList.Find(mac, &e)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in mac %.31s is not a Hikvision camera\n", mac);
    return false;
  }
  StrlCpy(s->mac, e.raw, sizeof(s->mac));
  StrlCpy(s->host, e.host, sizeof(s->host));
  return true;
}

// Password wrapping of an activation: the camera's RSA-wrapped AES key
// encrypts itself and the password.
bool WrapPassword(HkSession *s, std::string *out) {
  unsigned char block[256];
  int n = Unbase64(s->code, block, sizeof(block));
  // Text that is not valid base64 arrives here as -1 and is refused by the same test.
  if (n != 128) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in code of %d bytes, not one key block\n", n);
    return false;
  }
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(s->rsa, nullptr);
  unsigned char plain[128];
  // Goes in as the buffer size and comes back as the message length. At least 16 bytes are
  // required, because the first 16 serve as the AES key.
  size_t plainLen = sizeof(plain);
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, plain, &plainLen, block, 128) == 1 && plainLen >= 16;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in code does not decrypt\n");
    OPENSSL_cleanse(plain, sizeof(plain));
    return false;
  }
  // Two AES blocks: the key itself, then the password filled up with zeros. An 8-character
  // password takes bytes 16 to 23 and leaves 24 to 31 zero; one of 16 characters fills the block
  // with no terminator.
  unsigned char in[32] = {0}, enc[32];
  memcpy(in, plain, 16);
  memcpy(in + 16, s->password, strnlen(s->password, HK_MAX_PASSWORD));
  ok = AesEcb(plain, in, 32, enc);
  if (ok) *out = vendor::Base64(enc, 32);
  OPENSSL_cleanse(plain, sizeof(plain));
  OPENSSL_cleanse(in, sizeof(in));
  return ok;
}

// Password proof of an IP change: AES-128-ECB under MD5(hex SHA-256(user
// salt password)) of that key, ";" and the request's Uuid.
bool PasswordProof(HkSession *s, std::string *out) {
  // The three parts are joined without separators. Their fields hold at most 63, 127 and 63
  // characters, 253 together, so the cut at 255 does not shorten them.
  std::string joined = std::string(s->user) + s->salt + s->password;
  if (joined.size() > 255) joined.resize(255);
  unsigned char sha[32];
  unsigned int shaLen = 0;
  unsigned char md5[16];
  unsigned int md5Len = 0;
  char hex[65] = "";
  bool ok = EVP_Digest(joined.data(), joined.size(), sha, &shaLen, EVP_sha256(), nullptr) == 1;
  OPENSSL_cleanse(&joined[0], joined.size());
  if (ok) {
    HexEncode(sha, 32, hex, sizeof(hex));
    // MD5 runs over the 64 hex characters, not over the 32 raw bytes, so the letter case of the
    // hex text affects the result.
    ok = EVP_Digest(hex, 64, md5, &md5Len, EVP_md5(), nullptr) == 1;
  }
  if (!ok) return false;
  std::vector<unsigned char> plain(16 + 1 + strlen(s->uuid));
  memcpy(plain.data(), md5, 16);
  plain[16] = ';';
  memcpy(plain.data() + 17, s->uuid, strlen(s->uuid));
  // Rounds up to whole AES blocks with zeros. With a 36-character Uuid the text is 16 + 1 + 36 =
  // 53 bytes and becomes 64.
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  std::vector<unsigned char> enc(plain.size());
  // The MD5 value is both the key and the first block of the plaintext.
  ok = AesEcb(md5, plain.data(), static_cast<int>(plain.size()), enc.data());
  if (ok) *out = vendor::Base64(enc.data(), enc.size() < 64 ? enc.size() : 64);
  OPENSSL_cleanse(plain.data(), plain.size());
  OPENSSL_cleanse(md5, sizeof(md5));
  OPENSSL_cleanse(sha, sizeof(sha));
  OPENSSL_cleanse(hex, sizeof(hex));
  return ok;
}

}  // namespace

int hk_SetConnectEnable(int mask) {
  // Only bit 1 counts: masks 2 and 3 switch the protocol on, masks 0 and 1 switch it off.
  g_hk_connect_enable = (mask >> 1) & 1;
  ONVIF_LOG(ONVIF_LOG_INFO, "g_hk_connect_enable=%d\n", g_hk_connect_enable.load());
  return 0;
}

int hk_GetConnectEnable(void) { return g_hk_connect_enable.load(); }

void hk_SetGroup(const char *group) {
  // Null leaves the present group in place.
  if (!group) return;
  std::lock_guard<std::mutex> lock(g_groupLock);
  g_group = group;
}

int hk_Init(void) {
  // Concurrent or repeated calls still create a single list.
  std::call_once(g_listOnce, [] { g_searchList = adt_dlist_create(sizeof(SearchRecord)); });
  return 0;
}

void hk_ResetForTest(void) { g_macList.Clear(); }

void inner_HkSearchReply(const char *buf, int len, const char *host, const char *ifname) {
  // The context is passed just to satisfy the handler's null check. An accepted reply is appended
  // to the search list, so hk_Init must have run before.
  InquiryResAll(buf, len, host, ifname, &g_tSearchCtx);
}

int hk_assert_bylock(const char *mac) {
  if (!mac) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pParam == %p\n", static_cast<const void *>(mac));
    return -1;
  }
  // Returns 0 for a camera in the MAC list and -1 for any other.
  return g_macList.Find(mac, nullptr) ? 0 : -1;
}

int hk_Probe(void) {
  hk_Init();
  std::lock_guard<std::mutex> lock(g_transaction);
  // The inquiry names no MAC, so it is addressed to all cameras in the group.
  std::string doc = Document(vxml::Element("Uuid", MakeUuid()) + vxml::Element("Types", "inquiry"));
  std::string group = Group();
  // Has to precede the exchange, whose handler adds cameras to this list.
  g_macList.NewRound();
  MulticastRequest req{doc.data(), static_cast<int>(doc.size()), group.c_str(), HK_PORT, HK_EXCHANGE_SECONDS,
                       &g_tSearchCtx, InquiryResAll};
  MulticastInteraction(&req);
  return 0;
}

int hk_SendSearch(void) { return VendorReportSearchList(g_searchList); }

int hk_activate(void *, const HkActivateRecord *record) {
  if (!record) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pArg=%p\n", static_cast<const void *>(record));
    return -1;
  }
  if (!hk_GetConnectEnable()) {
    ONVIF_LOG(ONVIF_LOG_INFO, "g_hk_connect_enable == 0\n");
    return -1;
  }
  // The record carries the structure as raw bytes, so the sizes must agree for the copy below.
  // Copying also avoids reading it through a pointer that may not be aligned.
  static_assert(sizeof(TIpChanInfor) == sizeof(record->m_stIpChnMsg), "activation record head");
  TIpChanInfor info;
  memcpy(&info, record->m_stIpChnMsg, sizeof(info));
  size_t pwLen = strnlen(info.m_strUserPsw, sizeof(info.m_strUserPsw));
  // The length is checked before anything is sent, because WrapPassword has room for a single
  // block of 16 characters.
  if (pwLen == 0 || pwLen > HK_MAX_PASSWORD || !VendorTextFits(info.m_strUserName, sizeof(info.m_strUserName))) {
    OPENSSL_cleanse(&info, sizeof(info));
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in password of %zu characters (1 to %d)\n", pwLen, HK_MAX_PASSWORD);
    return -1;
  }
  // Has to come before the lock: a running search holds g_transaction until its exchange is over,
  // so a call made after locking could no longer reach it.
  MulticastShutdown();
  std::lock_guard<std::mutex> lock(g_transaction);
  std::unique_ptr<HkSession> s(new (std::nothrow) HkSession);
  if (!s || !CreateRsa(s.get())) return -1;
  Copy(s->user, sizeof(s->user), std::string(info.m_strUserName, strnlen(info.m_strUserName, sizeof(info.m_strUserName))));
  // The session's buffer starts zeroed and is longer than the 16 characters allowed, so the
  // password stays terminated.
  memcpy(s->password, info.m_strUserPsw, pwLen);
  OPENSSL_cleanse(&info, sizeof(info));
  char mac[32] = "";
  // Copies at most 31 characters into a zeroed buffer, which terminates the text even if the
  // record's field is full.
  memcpy(mac, record->m_strMac, strnlen(record->m_strMac, sizeof(mac) - 1));
  if (!LookUp(s.get(), mac)) return -1;

  std::string key = PublicKeyText(s->rsa);
  if (key.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "session == NULL, session->rsa == NULL error \n");
    return -1;
  }
  StrlCpy(s->uuid, MakeUuid().c_str(), sizeof(s->uuid));
  s->request = Document(vxml::Element("Uuid", s->uuid) + vxml::Element("MAC", s->mac) +
                        vxml::Element("Types", "exchangecode") + vxml::Element("Code", key));
  if (!Exchange(s.get(), ExchangeCodeRes)) return -1;
  if (!s->answered) return NoAnswer("code exchange");
  if (strcmp(s->result, "success") != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "mult_session.result=%s!\n", s->result);
    return -1;
  }
  std::string wrapped;
  if (!WrapPassword(s.get(), &wrapped)) return -1;
  // The second step gets its own Uuid, so a repeated reply to the code exchange cannot be taken
  // for the activation's answer.
  StrlCpy(s->uuid, MakeUuid().c_str(), sizeof(s->uuid));
  s->request = Document(vxml::Element("Uuid", s->uuid) + vxml::Element("MAC", s->mac) +
                        vxml::Element("Types", "activate") + vxml::Element("Password", wrapped));
  OPENSSL_cleanse(&wrapped[0], wrapped.size());
  if (!Exchange(s.get(), ResultRes)) return -1;
  // The camera's own answer decides: no answer or a refusal is a failure.
  if (!s->answered) return NoAnswer("activation");
  return strcmp(s->result, "success") == 0 ? 0 : -1;
}

int hk_ChangeIp(const HkIpChangeRecord *record) {
  if (!record) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pParam=%p\n", static_cast<const void *>(record));
    return -1;
  }
  if (!hk_GetConnectEnable()) {
    ONVIF_LOG(ONVIF_LOG_INFO, "g_hk_connect_enable == 0\n");
    return -1;
  }
  MulticastShutdown();
  std::lock_guard<std::mutex> lock(g_transaction);
  std::unique_ptr<HkSession> s(new (std::nothrow) HkSession);
  if (!s) return -1;
  if (!VendorTextFits(record->m_strUsr, sizeof(record->m_strUsr)) ||
      !VendorTextFits(record->m_strPwd, sizeof(record->m_strPwd))) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in user name or password longer than %zu characters\n",
              sizeof(record->m_strPwd) - 1);
    return -1;
  }
  Copy(s->user, sizeof(s->user), std::string(record->m_strUsr, strnlen(record->m_strUsr, sizeof(record->m_strUsr))));
  Copy(s->password, sizeof(s->password),
       std::string(record->m_strPwd, strnlen(record->m_strPwd, sizeof(record->m_strPwd))));
  char mac[32] = "";
  memcpy(mac, record->m_strMac, strnlen(record->m_strMac, sizeof(mac) - 1));
  if (!LookUp(s.get(), mac)) return -1;

  // This inquiry fetches the salt, the ports and the IPv6 settings that the update needs. It names
  // no camera, so others may answer too; SessionReply picks out the right one.
  StrlCpy(s->uuid, MakeUuid().c_str(), sizeof(s->uuid));
  s->request = Document(vxml::Element("Uuid", s->uuid) + vxml::Element("Types", "inquiry"));
  if (!Exchange(s.get(), InquiryRes)) return -1;
  if (!s->answered) return NoAnswer("inquiry");
  ONVIF_LOG(ONVIF_LOG_INFO, "mult_session.activate=%s\n", s->activated);
  if (strcmp(s->activated, "true") != 0) return -1;

  // The new IPv4 values replace those the inquiry stored in the same fields, so this must follow
  // that exchange.
  StrlCpy(s->ipv4, record->m_strIP, sizeof(s->ipv4));
  StrlCpy(s->mask, record->m_strSubMask, sizeof(s->mask));
  StrlCpy(s->gateway, record->m_strGateWay, sizeof(s->gateway));
  StrlCpy(s->dns, record->m_strDNS, sizeof(s->dns));  // the protocol carries no DNS server
  // Must be renewed before PasswordProof, which encrypts the Uuid into the proof; the request has
  // to carry the same one.
  StrlCpy(s->uuid, MakeUuid().c_str(), sizeof(s->uuid));
  std::string proof;
  if (!PasswordProof(s.get(), &proof)) return -1;
  // The password element is written by hand because it needs an attribute, so its text is escaped
  // here. DHCP is sent as false, since the address is being set by hand.
  s->request = Document(
      vxml::Element("Uuid", s->uuid) + vxml::Element("Types", "update") + vxml::Element("PWErrorParse", "true") +
      vxml::Element("MAC", s->mac) + "<Password bSalt=\"true\">" + vxml::Escape(proof) + "</Password>" +
      vxml::Element("IPv4Address", s->ipv4) + vxml::Element("CommandPort", std::to_string(s->commandPort)) +
      vxml::Element("HttpPort", std::to_string(s->httpPort)) + vxml::Element("IPv4SubnetMask", s->mask) +
      vxml::Element("IPv4Gateway", s->gateway) + vxml::Element("IPv6Address", s->ipv6) +
      vxml::Element("IPv6Gateway", s->ipv6Gateway) + vxml::Element("IPv6MaskLen", std::to_string(s->ipv6MaskLen)) +
      vxml::Element("DHCP", "false"));
  OPENSSL_cleanse(&proof[0], proof.size());
  if (!Exchange(s.get(), ResultRes)) return -1;
  // The session still holds the address found by the search, so a reply sent from the camera's new
  // address does not count as an answer.
  if (!s->answered) return NoAnswer("address change");
  return strcmp(s->result, "success") == 0 ? 0 : -1;
}

}  // namespace onvif
