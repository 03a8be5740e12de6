// Dahua search, activation and IP change: DHIP datagrams (a 32-byte header
// and a one-line JSON text) exchanged with 239.255.255.251.
#define ONVIF_SRC "vendor/dahua"
#include "vendor/dahua.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay.h" /* TIpChanInfor: the account of an activation */
#include "plugin/onvif_types.h"
#include "util/onvif_helpers.h"
#include "vendor/multicast.h"
#include "vendor/vendor_crypto.h"
#include "vendor/vendor_json.h"
#include "vendor/vendor_lists.h"
#include "vendor/vendor_report.h"

namespace onvif {

namespace {

// Activation settings: the values the cameras' firmware expects.
constexpr const char *kAccountKeyName = "dahua_account_key";
constexpr const char *kAccessKeyName = "dahua_access_key";
constexpr const char *kIvName = "dahua_iv";
constexpr const char *kDefaultAccountKey = "31572064815930726148305927461390";
constexpr const char *kDefaultAccessKey = "50619283740516392874051638290147";
constexpr const char *kDefaultIv = "7315926048371592";
// Key and vector are used as the raw characters of their texts, not decoded from hexadecimal: 32
// characters make the 32 bytes of an AES-256 key.
constexpr size_t kAesKeyLen = 32;
constexpr size_t kIvLen = 16;

// Starts at 0, so dh_activate and dh_ChangeIp refuse until dh_SetConnectEnable switches them on.
// Searching does not look at it.
std::atomic<int> g_dh_connect_enable{0};
// Filled by InquiryResAll from search replies and read by LookUp. A camera that has not answered a
// search can therefore be neither activated nor given a new address.
vendor::MacList g_macList;
std::mutex g_transaction;  // one Dahua exchange at a time
// Separate from g_transaction, so that dh_SetBroadcast need not wait for an exchange that runs for
// seconds.
std::mutex g_targetLock;
std::string g_broadcast = "255.255.255.255";
// Created once by dh_Init. InquiryResAll appends the found cameras and dh_SendSearch hands the
// list to the reporting code.
adt_dlist *g_searchList = nullptr;
std::once_flag g_listOnce;

// State of one activation or IP change (on the heap: it is large).
struct DhSession {
  // Owned by the session: GetKey creates it and the destructor frees it.
  EVP_PKEY *rsa = nullptr;
  char ip[32] = "";
  char mask[32] = "";
  char gateway[32] = "";
  char dns[32] = "";  // kept, not sent: the protocol has no field for it
  char mac[32] = "";
  char host[64] = "";  // the only address replies are taken from
  int result = 0;
  // Set once a reply has passed SessionParams, whatever its result. Outcome needs it to tell
  // silence from a refusal.
  bool answered = false;
  std::string request;
  // Room for 512 hexadecimal digits, a 2048-bit modulus, and the terminator.
  char modulus[513] = "";
  char exponent[7] = "";
  char random[64] = "";
  char realm[64] = "";
  char cipher[16] = "";
  char user[64] = "";
  char password[64] = "";
  ~DhSession() {
    // OPENSSL_cleanse rather than memset, because the compiler may drop a memset on memory that is
    // about to be freed.
    OPENSSL_cleanse(password, sizeof(password));
    if (!request.empty()) OPENSSL_cleanse(&request[0], request.size());
    if (rsa) EVP_PKEY_free(rsa);
  }
};

void PutLe16(unsigned char *p, size_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}

// Header and JSON text with its line feed; empty when it does not fit.
std::string Datagram(const std::string &json) {
  std::string text = json + "\n";
  // The check comes before the header is built, and the empty string it answers is what Exchange,
  // InitRequest and dh_MakeSearchReq take as failure.
  if (text.size() > MULTICAST_MAX_PAYLOAD - DH_HEADER_SIZE) return std::string();
  std::string out(DH_HEADER_SIZE, '\0');
  out[0] = 0x20;
  memcpy(&out[4], "DHIP", 4);
  auto *h = reinterpret_cast<unsigned char *>(&out[0]);
  // The length counts the line feed but not the header, and stands in the header twice, low byte
  // first: 300 bytes of text give 0x2C 0x01 at offsets 16 and 24.
  PutLe16(h + 16, text.size());
  PutLe16(h + 24, text.size());
  out += text;
  OPENSSL_cleanse(&text[0], text.size());
  return out;
}

using vjson::Member;
using vjson::Object;
using vjson::Quote;

std::string SearchJson() {
  // Member takes a finished JSON value: numbers and nested objects go in as they are, while a text
  // has to pass through Quote first.
  return Object({Member("method", Quote("DHDiscover.search")),
                 Member("params", Object({Member("mac", Quote("")), Member("uni", "1")}))});
}

std::string EncryptInfoReq(const char *mac) {
  return Datagram(Object({Member("mac", Quote(mac)), Member("method", Quote("Security.getEncryptInfo")),
                          Member("params", Object({Member("uni", "1")}))}));
}

std::string HexUpper(const unsigned char *bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xA5 becomes "A5".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// The upper-case spelling matters: dh_ChangeIp hashes the first digest again as text, and
// lower-case digits would give another proof. An empty string means the digest failed.
std::string Md5Hex(const std::string &text) {
  unsigned char md[16];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr) != 1) return std::string();
  std::string out = HexUpper(md, sizeof(md));
  OPENSSL_cleanse(md, sizeof(md));
  return out;
}

std::string BroadcastTarget() {
  // The answer is a copy, so the caller can go on using it after the lock is gone and the target
  // has changed.
  std::lock_guard<std::mutex> lock(g_targetLock);
  return g_broadcast;
}

// The JSON text of a DHIP reply, or false.
bool ParseReply(const char *buf, int len, vjson::Value *root) {
  // A datagram that is no longer than its header has no JSON text. The text length is taken from
  // the received size, not from the length fields in the header.
  if (!buf || len <= DH_HEADER_SIZE) return false;
  if (!vjson::Parse(buf + DH_HEADER_SIZE, static_cast<size_t>(len - DH_HEADER_SIZE), root) ||
      root->type != vjson::kObject) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in pRoot is NULL\n");
    return false;
  }
  return true;
}

// The `params` object of a reply that belongs to the session: from the
// camera's recorded address and with the camera's MAC (a reply without a
// MAC text is not taken).
const vjson::Value *SessionParams(DhSession *s, const char *buf, int len, const char *host, vjson::Value *root,
                                  size_t macLen) {
  if (!ParseReply(buf, len, root)) return nullptr;
  // The MAC list recorded this address during the search. A session without one takes no reply at
  // all.
  if (!host || !s->host[0] || if_ip_equal(host, s->host) < 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in reply from %s, not the camera's address\n", host ? host : "");
    return nullptr;
  }
  const vjson::Value *mac = root->Get("mac");
  // Case is ignored, since the camera may spell its MAC differently from one reply to the next.
  // macLen sets how many characters are compared at most.
  if (!mac || !mac->IsString() || strncasecmp(mac->text.c_str(), s->mac, macLen) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in Encrypt:mac is not match!\n");
    return nullptr;
  }
  const vjson::Value *params = root->Get("params");
  if (!params || params->type != vjson::kObject || params->members.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in iJsonReqNum <= 0\n");
    return nullptr;
  }
  // Points into *root, so the caller's root must outlive its use of the answer.
  return params;
}

// Just the JSON value true counts as yes. A missing result, or the number 1, reads as a refusal.
int ResultOf(const vjson::Value &params) {
  const vjson::Value *r = params.Get("result");
  return r && r->type == vjson::kTrue ? 1 : 0;
}

void CopyText(const vjson::Value *v, char *dst, size_t size) {
  // When the member is missing or not a text, dst keeps what it held.
  if (v && v->IsString()) StrlCpy(dst, v->text.c_str(), size);
}

// Hexadecimal digits after `tag` in `pub`, at most `max`.
bool PubPart(const std::string &pub, const char *tag, char *dst, size_t max) {
  size_t at = pub.find(tag);
  if (at == std::string::npos) return false;
  // From "N:C0FFEE,E:010001" the tag "N:" yields C0FFEE, stopping at the comma, and "E:" yields
  // 010001.
  at += strlen(tag);
  size_t n = 0;
  while (at + n < pub.size() && n < max && isxdigit(static_cast<unsigned char>(pub[at + n]))) ++n;
  // dst must have room for max + 1 characters; the callers pass their buffer size less one.
  memcpy(dst, pub.data() + at, n);
  dst[n] = 0;
  return true;
}

// Reply handler for the three kinds of activation exchange: encryption information, account and
// access. The last two need just result and answered; a key or cipher in their replies is stored
// as well.
void GetEncryptRes(const char *buf, int len, const char *host, const char *, void *arg) {
  auto *s = static_cast<DhSession *>(arg);
  vjson::Value root;
  const vjson::Value *params = s ? SessionParams(s, buf, len, host, &root, strlen(s->mac)) : nullptr;
  if (!params) return;
  s->result = ResultOf(*params);
  s->answered = true;
  const vjson::Value *pub = params->Get("pub");
  // Both parts must be there, or the stored modulus and exponent stay as they were. After
  // EncryptInfo has emptied them, that makes GetKey fail instead of mixing two keys.
  if (pub && pub->IsString() && pub->text.find("N:") != std::string::npos &&
      pub->text.find("E:") != std::string::npos) {
    PubPart(pub->text, "N:", s->modulus, sizeof(s->modulus) - 1);
    PubPart(pub->text, "E:", s->exponent, sizeof(s->exponent) - 1);
  }
  const vjson::Value *cipher = params->Get("cipher");
  // The second entry of the array is the one used. InitRequest later picks its padding and AES
  // mode from this text.
  if (cipher && cipher->type == vjson::kArray && cipher->members.size() >= 2)
    CopyText(&cipher->members[1].second, s->cipher, sizeof(s->cipher));
}

void ChangeIpRes(const char *buf, int len, const char *host, const char *, void *arg) {
  auto *s = static_cast<DhSession *>(arg);
  vjson::Value root;
  // 31 is the longest text s->mac can hold, so the comparison runs to the terminator and the two
  // MACs must agree to their ends.
  const vjson::Value *params = s ? SessionParams(s, buf, len, host, &root, 31) : nullptr;
  if (!params) return;
  s->result = ResultOf(*params);
  s->answered = true;
  // The first reply of an address change supplies these two, and dh_ChangeIp builds the password
  // proof from them.
  CopyText(params->Get("random"), s->random, sizeof(s->random));
  CopyText(params->Get("realm"), s->realm, sizeof(s->realm));
}

void CopyMember(const vjson::Value &obj, const char *name, char *dst, size_t size) {
  const vjson::Value *v = obj.Get(name);
  if (!v) return;
  if (v->IsString())
    StrlCpy(dst, v->text.c_str(), size);
  else
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s is not a text\n", name);
}

// Search reply: one found-device record per camera. Impossible texts drop
// the answer, and so does an address other than the sender's.
void InquiryResAll(const char *buf, int len, const char *host, const char *ifname, void *arg) {
  if (!buf || !arg) return;
  vjson::Value root;
  if (!ParseReply(buf, len, &root)) return;
  SearchRecord rec;
  // Fields the reply does not mention stay zero or empty, so the later steps set just what they
  // find.
  memset(&rec, 0, sizeof(rec));
  // Keeps the camera's own spelling for the MAC list, because LookUp puts it into later requests.
  // The record's copy goes through ReverseMAC and also serves as the UUID.
  char rawMac[32] = "";
  if (const vjson::Value *mac = root.Get("mac")) {
    if (!mac->IsString() || !vendor::IsMacText(mac->text.c_str())) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer from %.63s: mac is not a MAC text\n", host ? host : "");
      return;
    }
    StrlCpy(rawMac, mac->text.c_str(), sizeof(rawMac));
    StrlCpy(rec.m_cMac, rawMac, sizeof(rec.m_cMac));
    ReverseMAC(rec.m_cMac, sizeof(rec.m_cMac));
    StrlCpy(rec.m_cUUID, rec.m_cMac, sizeof(rec.m_cUUID));
  }
  const vjson::Value *params = root.Get("params");
  if (!params || params->type != vjson::kObject || params->members.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in iJsonReqNum <= 0\n");
    return;
  }
  if (const vjson::Value *info = params->Get("deviceInfo")) {
    if (info->type != vjson::kObject || info->members.empty()) return;
    if (const vjson::Value *port = info->Get("HttpPort")) {
      // The range is tested before the cast, so the conversion to int cannot overflow. The last
      // comparison refuses fractions: 80.5 becomes 80 and no longer matches.
      if (!port->IsNumber() || port->number < 1 || port->number > 65535 ||
          port->number != static_cast<double>(static_cast<int>(port->number))) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in HttpPort is not a port number\n");
        return;
      }
      rec.m_iPort = static_cast<int>(port->number);
    }
    // The lowest bit of Init decides: 1 gives m_iActivation 0 and 2 gives 1. Without Init the
    // value is 1; with an Init that is not a number it stays 0.
    const vjson::Value *init = info->Get("Init");
    if (!init)
      rec.m_iActivation = 1;
    else if (init->IsNumber())
      rec.m_iActivation = (static_cast<long long>(init->number) & 1) ? 0 : 1;
    else
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in Init is not a number\n");
    if (const vjson::Value *v4 = info->Get("IPv4Address")) {
      if (v4->type != vjson::kObject || v4->members.empty()) return;
      struct {
        const char *name;
        char *dst;
        size_t size;
        // An optional text may be missing or empty, but when it has content it must be an IPv4
        // address like the required one.
        bool optional;
      } texts[] = {{"IPAddress", rec.m_cIp, sizeof(rec.m_cIp), false},
                   {"SubnetMask", rec.m_cMask, sizeof(rec.m_cMask), true},
                   {"DefaultGateway", rec.m_cGateWay, sizeof(rec.m_cGateWay), true}};
      for (auto &t : texts) {
        const vjson::Value *v = v4->Get(t.name);
        if (!v && t.optional) continue;
        if (!v || !v->IsString() || (!(t.optional && v->text.empty()) && !vendor::IsIpv4Text(v->text.c_str()))) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer from %.63s: %s is not an IPv4 address\n", host ? host : "",
                    t.name);
          return;
        }
        StrlCpy(t.dst, v->text.c_str(), t.size);
      }
      // This sender address goes into the MAC list below and becomes the one that session replies
      // are accepted from, so it has to agree with the address the camera reports.
      if (!host || if_ip_equal(host, rec.m_cIp) < 1) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in answer for %s came from %.63s\n", rec.m_cIp, host ? host : "");
        return;
      }
    }
    CopyMember(*info, "DeviceType", rec.m_strDevModel, sizeof(rec.m_strDevModel));
  }
  StrlCpy(rec.m_strServerType, "NVT", sizeof(rec.m_strServerType));
  StrlCpy(rec.m_cName, "***", sizeof(rec.m_cName));
  rec.m_iChanNum = 1;
  StrlCpy(rec.m_strEthName, ifname ? ifname : "", sizeof(rec.m_strEthName));
  // When Add answers false the record is dropped. A reply without a MAC skips Add and is still
  // listed, but gives LookUp nothing to find.
  if (rawMac[0] && !g_macList.Add(rawMac, rec.m_cMac, host ? host : "")) return;
  vendor::AppendRecord(g_searchList, rec, DH_MAX_SEARCH_RECORDS);
}

// Progress and buffers of one search round. NextTarget hands out pointers into it, so it must live
// until the multicast call has returned.
struct Targets {
  int pos = 0;
  std::string broadcast;
  unsigned char binary[DH_HEADER_SIZE];
  unsigned char search[128];
  int searchLen = 0;
};

// Supplies the datagrams of a search one after another, answering 0 with the next one and 1 at the
// end: the binary request to the broadcast address, then the JSON request to the group on two
// ports.
int NextTarget(char *ip, size_t ipSize, int *port, const char **buf, int *len, void *arg) {
  auto *t = static_cast<Targets *>(arg);
  if (t->pos >= 3) return 1;
  switch (t->pos++) {
    case 0:
      StrlCpy(ip, t->broadcast.c_str(), ipSize);
      *port = DH_BINARY_PORT;
      *buf = reinterpret_cast<const char *>(t->binary);
      *len = DH_HEADER_SIZE;
      break;
    default:
      // The switch has already raised pos: it is 2 for the second datagram, which goes to DH_PORT,
      // and 3 for the third, which goes to DH_PORT2.
      StrlCpy(ip, DH_GROUP, ipSize);
      *port = t->pos == 2 ? DH_PORT : DH_PORT2;
      *buf = reinterpret_cast<const char *>(t->search);
      *len = t->searchLen;
      break;
  }
  return 0;
}

// Sends s->request and collects replies through cb. True means that the exchange ran, not that the
// camera answered; callers look at answered or call Outcome for that.
bool Exchange(DhSession *s, int seconds, MulticastReplyCb cb) {
  if (s->request.empty()) return false;
  MulticastRequest req{s->request.data(), static_cast<int>(s->request.size()), DH_GROUP, DH_PORT, seconds, s, cb};
  // One session makes several exchanges. Without this reset, the answer to an earlier request
  // would pass as the answer to this one.
  s->answered = false;
  s->result = 0;
  int rc = MulticastInteraction(&req);
  ONVIF_LOG(ONVIF_LOG_INFO, "MulticastInteraction iRet=%d\n", rc);
  if (rc != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in call MulticastInteraction failed!\n");
    return false;
  }
  return true;
}

// The session's camera from the MAC list: its own MAC spelling (17
// characters, as the requests carry it) and its address.
bool LookUp(DhSession *s, const char *mac) {
  // The entry holds the spelling and address from the search, while the caller's mac is just the
  // search key.
  vendor::MacEntry e{};
  if (!g_macList.Find(mac, &e)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "mac %.31s is not at list!\n", mac);
    return false;
  }
  if (strlen(e.raw) != DH_MAC_LEN) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in mac %s is not %d characters\n", e.raw, DH_MAC_LEN);
    return false;
  }
  StrlCpy(s->mac, e.raw, sizeof(s->mac));
  StrlCpy(s->host, e.host, sizeof(s->host));
  return true;
}

bool GetKey(DhSession *s) {
  BIGNUM *n = nullptr, *e = nullptr;
  size_t nLen = strlen(s->modulus), eLen = strlen(s->exponent);
  // BN_hex2bn answers the number of digits it converted, so comparing with the text length makes
  // sure the whole text was hexadecimal. A modulus below 512 bits is refused.
  bool ok = nLen > 0 && eLen > 0 && BN_hex2bn(&n, s->modulus) == static_cast<int>(nLen) &&
            BN_hex2bn(&e, s->exponent) == static_cast<int>(eLen) && BN_num_bits(n) >= 512;
  OSSL_PARAM_BLD *bld = ok ? OSSL_PARAM_BLD_new() : nullptr;
  OSSL_PARAM *params = nullptr;
  EVP_PKEY_CTX *ctx = nullptr;
  // The chain stops at the first failing step and leaves the later pointers null. The free
  // functions below accept null, so one clean-up serves success and failure.
  ok = bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
       OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 && (params = OSSL_PARAM_BLD_to_param(bld)) &&
       (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) && EVP_PKEY_fromdata_init(ctx) == 1 &&
       EVP_PKEY_fromdata(ctx, &s->rsa, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (!ok) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in call get_key failed!\n");
  return ok;
}

bool RsaEncrypt(EVP_PKEY *key, bool oaep, const unsigned char *in, size_t len, std::vector<unsigned char> *out) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  // The first EVP_PKEY_encrypt call, without an output buffer, just asks for the largest size
  // needed. The second one encrypts and sets n to the true length, to which the vector is then
  // cut.
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &n, in, len) == 1;
  if (ok) {
    out->resize(n);
    ok = EVP_PKEY_encrypt(ctx, out->data(), &n, in, len) == 1;
    out->resize(n);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// One initialisation request (account or access): the plaintext under the
// AES key `key`, the key under the camera's RSA key.
bool InitRequest(DhSession *s, int id, const char *method, const std::string &plain, const std::string &key,
                 const std::string &iv) {
  // The camera's cipher text decides both layers: a name starting with "ROAE" means OAEP padding
  // with AES in ECB mode, another name PKCS#1 padding with AES in CBC mode and the vector.
  bool oaep = strncmp(s->cipher, "ROAE", 4) == 0;
  // Pads with zero bytes to whole 16-byte blocks: 100 bytes become 112, while 96 stay 96 with no
  // extra block.
  std::vector<unsigned char> in((plain.size() + 15) / 16 * 16, 0);
  memcpy(in.data(), plain.data(), plain.size());
  std::vector<unsigned char> enc(in.size());
  const auto *k = reinterpret_cast<const unsigned char *>(key.data());
  bool ok = oaep ? vendor::AesEncrypt(EVP_aes_256_ecb(), k, nullptr, in.data(), static_cast<int>(in.size()), enc.data())
                 : vendor::AesEncrypt(EVP_aes_256_cbc(), k, reinterpret_cast<const unsigned char *>(iv.data()),
                                      in.data(), static_cast<int>(in.size()), enc.data());
  OPENSSL_cleanse(in.data(), in.size());
  std::vector<unsigned char> salt;
  // The camera gets the AES key itself in this way, encrypted for its RSA key; the request carries
  // it as "salt".
  ok = ok && RsaEncrypt(s->rsa, oaep, k, kAesKeyLen, &salt);
  if (!ok) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s: encryption failed\n", method);
    return false;
  }
  s->request = Datagram(Object(
      {Member("id", std::to_string(id)), Member("mac", Quote(s->mac)), Member("method", Quote(method)),
       Member("params", Object({Member("cipher", Quote(std::string(s->cipher) + "-256")),
                                Member("content", Quote(vendor::Base64(enc.data(), enc.size()))),
                                Member("salt", Quote(HexUpper(salt.data(), salt.size()))), Member("uni", "1")}))}));
  // Empty when the datagram would have been too large to send.
  return !s->request.empty();
}

// The camera's answer to the exchange just made: 0 yes, VENDOR_REFUSED,
// or VENDOR_NO_ANSWER.
int Outcome(const DhSession &s, const char *step) {
  // Must be tested first: without an answer, result is 0 as well and would look like a refusal.
  if (!s.answered) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s: no answer from the camera\n", step);
    return VENDOR_NO_ANSWER;
  }
  if (s.result != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s: the camera refused\n", step);
    return VENDOR_REFUSED;
  }
  return 0;
}

int EncryptInfo(DhSession *s) {
  // Emptied so that the key can come just from the replies that follow. The RSA key already built
  // in s->rsa is not touched.
  s->modulus[0] = s->exponent[0] = 0;
  s->request = EncryptInfoReq(s->mac);
  if (!Exchange(s, DH_EXCHANGE_SECONDS, GetEncryptRes)) return VENDOR_REFUSED;
  return Outcome(*s, "encryption information");
}

// The plaintexts of the two initialisation steps (no line feed).
std::string AccountPlain(const DhSession &s) {
  return Object({Member("CellPhone", Quote("")), Member("name", Quote(s.user)), Member("pwd", Quote(s.password))});
}
std::string AccessPlain(const DhSession &s) {
  return Object({Member("NetAccess", "1"), Member("UpgradeCheck", "1"), Member("VideoStandard", Quote("")),
                 Member("name", Quote(s.user)), Member("pwd", Quote(s.password))});
}

// Wipes its text when it goes out of scope, so the early returns of the callers need no clean-up
// of their own.
struct Secret {
  std::string value;
  ~Secret() {
    if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
  }
};

bool LoadKeys(Secret *account, Secret *access, Secret *iv) {
  if (!vendor::Setting(kAccountKeyName, kDefaultAccountKey, &account->value) ||
      !vendor::Setting(kAccessKeyName, kDefaultAccessKey, &access->value) ||
      !vendor::Setting(kIvName, kDefaultIv, &iv->value))
    return false;
  // InitRequest passes these as bare pointers, from which AES reads 32 and 16 bytes whatever the
  // length of the text, so a shorter setting would be read past its end.
  if (account->value.size() != kAesKeyLen || access->value.size() != kAesKeyLen || iv->value.size() != kIvLen) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in activation settings: keys need %zu characters, the vector %zu\n",
              kAesKeyLen, kIvLen);
    return false;
  }
  return true;
}

}  // namespace


int dh_SetConnectEnable(int mask) {
  // Bit 1 of the mask belongs to this vendor: 2 and 3 switch it on, 1 and 4 switch it off.
  g_dh_connect_enable = (mask >> 1) & 1;
  ONVIF_LOG(ONVIF_LOG_INFO, "g_dh_connect_enable=%d\n", g_dh_connect_enable.load());
  return 0;
}

int dh_GetConnectEnable(void) { return g_dh_connect_enable.load(); }

void dh_SetBroadcast(const char *ip) {
  // Null keeps the target set before. A new one counts from the next dh_Probe, which takes its own
  // copy at the start.
  if (!ip) return;
  std::lock_guard<std::mutex> lock(g_targetLock);
  g_broadcast = ip;
}

int dh_Init(void) {
  // call_once lets dh_Probe call this on each run without replacing the list, and with it the
  // records, of an earlier one.
  std::call_once(g_listOnce, [] { g_searchList = adt_dlist_create(sizeof(SearchRecord)); });
  return 0;
}

void dh_ResetForTest(void) { g_macList.Clear(); }

void inner_DhSearchReply(const char *buf, int len, const char *host, const char *ifname) {
  // InquiryResAll just tests its last argument for null; the context passed here is not read.
  InquiryResAll(buf, len, host, ifname, &g_tSearchCtx);
}

// Runs one datagram through both session handlers without network traffic, against a fixed camera
// address and MAC. Answers 1 when a usable RSA key came out, 0 when a reply was merely accepted,
// and -1 otherwise.
int inner_DhSessionReply(const char *buf, int len, const char *host) {
  std::unique_ptr<DhSession> s(new (std::nothrow) DhSession);
  if (!s) return -1;
  StrlCpy(s->host, "10.78.0.2", sizeof(s->host));
  StrlCpy(s->mac, "a0:bd:1d:11:22:33", sizeof(s->mac));
  GetEncryptRes(buf, len, host, "", s.get());
  // Worked out before ChangeIpRes runs, because that handler writes result again.
  const bool key = s->answered && s->result == 1 && GetKey(s.get());
  ChangeIpRes(buf, len, host, "", s.get());
  return key ? 1 : s->answered ? 0 : -1;
}

int dh_assert_bylock(const char *mac) {
  if (!mac) return -1;
  return g_macList.Find(mac, nullptr) ? 0 : -1;
}

int dh_MakeBinarySearchReq(unsigned char *out, int size) {
  if (!out || size < DH_HEADER_SIZE) return -1;
  // Clears the whole header first, so the bytes not set below go out as zero.
  memset(out, 0, DH_HEADER_SIZE);
  out[0] = 0xA3;
  out[1] = 0x01;
  out[3] = 0x01;
  out[16] = 0x02;
  return DH_HEADER_SIZE;
}

int dh_MakeSearchReq(unsigned char *out, int size) {
  std::string d = Datagram(SearchJson());
  // The answer is the length to send, or -1 when the datagram does not fit in size bytes; nothing
  // is written to out in that case.
  if (!out || d.empty() || static_cast<int>(d.size()) > size) return -1;
  memcpy(out, d.data(), d.size());
  return static_cast<int>(d.size());
}

int dh_Probe(void) {
  dh_Init();
  // Held until the replies are in, so a search and an activation or address change cannot overlap.
  std::lock_guard<std::mutex> lock(g_transaction);
  Targets t;
  t.broadcast = BroadcastTarget();
  dh_MakeBinarySearchReq(t.binary, sizeof(t.binary));
  t.searchLen = dh_MakeSearchReq(t.search, sizeof(t.search));
  // Data and length stay empty because NextTarget supplies the datagrams.
  MulticastRequest req{nullptr, 0, DH_GROUP, DH_PORT, DH_EXCHANGE_SECONDS, &g_tSearchCtx, InquiryResAll};
  // Comes before the sending, so that the replies of this search fall into the new round.
  g_macList.NewRound();
  MulticastInteraction2(&req, NextTarget, &t);
  return 0;
}

int dh_SendSearch(void) { return VendorReportSearchList(g_searchList); }

// Activates a camera in four exchanges: encryption information, account, encryption information
// again, access. A failing step ends the sequence. The result is 0, VENDOR_REFUSED or
// VENDOR_NO_ANSWER from the camera's side, and -1 when the plug-in itself could not go on.
int dh_activate(void *, const VendorActivateRecord *record) {
  if (!record) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pArg=%p\n", static_cast<const void *>(record));
    return -1;
  }
  if (!dh_GetConnectEnable()) {
    ONVIF_LOG(ONVIF_LOG_INFO, "g_dh_connect_enable == 0\n");
    return -1;
  }
  std::unique_ptr<DhSession> s(new (std::nothrow) DhSession);
  if (!s) return -1;
  {
    TIpChanInfor info;
    static_assert(sizeof(info) == sizeof(record->m_stIpChnMsg), "activation record head");
    // Copied out instead of cast, as a byte array need not be aligned for the structure. The
    // assertion above keeps the two sizes in step.
    memcpy(&info, record->m_stIpChnMsg, sizeof(info));
    if (!VendorTextFits(info.m_strUserName, sizeof(info.m_strUserName)) ||
        !VendorTextFits(info.m_strUserPsw, sizeof(info.m_strUserPsw))) {
      OPENSSL_cleanse(&info, sizeof(info));
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in user name or password longer than %zu characters\n",
                sizeof(info.m_strUserPsw) - 1);
      return -1;
    }
    // The session's buffers start out zeroed, so the copied text ends in a zero although none is
    // copied.
    memcpy(s->user, info.m_strUserName, strnlen(info.m_strUserName, sizeof(info.m_strUserName)));
    memcpy(s->password, info.m_strUserPsw, strnlen(info.m_strUserPsw, sizeof(info.m_strUserPsw)));
    OPENSSL_cleanse(&info, sizeof(info));
  }
  // Both plaintexts must fit what the camera takes; longer credentials are
  // refused before any traffic, never cut.
  Secret account, access;
  account.value = AccountPlain(*s);
  access.value = AccessPlain(*s);
  if (account.value.size() > DH_ACCOUNT_PLAIN_MAX || access.value.size() > DH_ACCESS_PLAIN_MAX) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in user name and password too long for an activation\n");
    return -1;
  }
  Secret accountKey, accessKey, iv;
  if (!LoadKeys(&accountKey, &accessKey, &iv)) return -1;
  char mac[32] = "";
  memcpy(mac, record->m_strMac, strnlen(record->m_strMac, sizeof(mac) - 1));

  // Stands before the lock, because a running exchange keeps g_transaction until its multicast
  // call returns; behind the lock it could no longer shorten that wait.
  MulticastShutdown();
  std::lock_guard<std::mutex> lock(g_transaction);
  if (!LookUp(s.get(), mac)) return -1;
  int rc = EncryptInfo(s.get());
  if (rc != 0) return rc;
  // Called once for each activation: both initialisation requests use the RSA key built here.
  if (!GetKey(s.get())) return -1;
  if (!InitRequest(s.get(), 1, "DevInit.account", account.value, accountKey.value, iv.value) ||
      !Exchange(s.get(), DH_EXCHANGE_SECONDS, GetEncryptRes))
    return -1;
  if ((rc = Outcome(*s, "account initialisation")) != 0) return rc;
  // The key of the first answer stays in use.
  if ((rc = EncryptInfo(s.get())) != 0) return rc;
  // The access step has an AES key setting of its own but shares the vector with the account step.
  if (!InitRequest(s.get(), 2, "DevInit.access", access.value, accessKey.value, iv.value) ||
      !Exchange(s.get(), DH_EXCHANGE_SECONDS, GetEncryptRes))
    return -1;
  return Outcome(*s, "access initialisation");
}

// Changes the address in two passes. The first request makes the camera send its random value and
// realm, and the second repeats the configuration with a proof computed from them and the
// password.
int dh_ChangeIp(const VendorIpChangeRecord *record) {
  if (!record) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pParam=%p\n", static_cast<const void *>(record));
    return -1;
  }
  if (!dh_GetConnectEnable()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in g_dh_connect_enable == 0\n");
    return -1;
  }
  MulticastShutdown();
  std::unique_lock<std::mutex> lock(g_transaction, std::defer_lock);
  // Up to seven tries with 20 ms between them, about 140 ms in all. MulticastShutdown is repeated
  // because another exchange may have started since the last call.
  for (int i = 0; i < 7 && !lock.try_lock(); ++i) {
    usleep(20000);
    MulticastShutdown();
  }
  // The test is needed: calling lock on a unique_lock that already owns its mutex throws.
  if (!lock.owns_lock()) lock.lock();
  std::unique_ptr<DhSession> s(new (std::nothrow) DhSession);
  if (!s) return -1;
  // Must stay before the copies below, whose strlen relies on a terminator inside each field.
  if (!VendorTextFits(record->m_strUsr, sizeof(record->m_strUsr)) ||
      !VendorTextFits(record->m_strPwd, sizeof(record->m_strPwd))) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in user name or password longer than %zu characters\n",
              sizeof(record->m_strPwd) - 1);
    return -1;
  }
  memcpy(s->user, record->m_strUsr, strlen(record->m_strUsr));
  memcpy(s->password, record->m_strPwd, strlen(record->m_strPwd));
  char mac[32] = "";
  memcpy(mac, record->m_strMac, strnlen(record->m_strMac, sizeof(mac) - 1));
  if (!LookUp(s.get(), mac)) return -1;
  memcpy(s->ip, record->m_strIP, strnlen(record->m_strIP, sizeof(s->ip) - 1));
  memcpy(s->mask, record->m_strSubMask, strnlen(record->m_strSubMask, sizeof(s->mask) - 1));
  memcpy(s->gateway, record->m_strGateWay, strnlen(record->m_strGateWay, sizeof(s->gateway) - 1));
  memcpy(s->dns, record->m_strDNS, strnlen(record->m_strDNS, sizeof(s->dns) - 1));

  // Built once and put into both requests, so the proof goes out with the same settings as the
  // first pass.
  std::string config = Object({Member("IPv4Address", Object({Member("DefaultGateway", Quote(s->gateway)),
                                                             Member("DhcpEnable", "false"),
                                                             Member("IPAddress", Quote(s->ip)),
                                                             Member("SubnetMask", Quote(s->mask))})),
                               Member("Port", "37777")});
  s->request = Datagram(Object({Member("mac", Quote(s->mac)), Member("method", Quote("DHDiscover.setConfig")),
                                Member("params", Object({Member("deviceConfig", config), Member("password", Quote("")),
                                                         Member("uni", "1"), Member("userName", Quote(s->user))}))}));
  // Just the arrival of a reply and its two texts matter here. The result member is judged after
  // the second exchange.
  if (!Exchange(s.get(), DH_IPCHANGE_SECONDS, ChangeIpRes)) return -1;
  // The proof needs the camera's own random value and realm: without an
  // answer nothing derived from the password goes out.
  if (!s->answered) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in changeIP_req: no answer from the camera\n");
    return VENDOR_NO_ANSWER;
  }
  if (!s->random[0] || !s->realm[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in changeIP_req: no random value and realm from the camera\n");
    return -1;
  }
  Secret d1, proof;
  {
    Secret in;
    // With user "u", realm "r", password "p" and random value "9", the first digest is taken over
    // "u:r:p" and the proof over "u:9:" followed by that digest's 32 hexadecimal digits.
    in.value = std::string(s->user) + ":" + s->realm + ":" + s->password;
    d1.value = Md5Hex(in.value);
    in.value = std::string(s->user) + ":" + s->random + ":" + d1.value;
    proof.value = Md5Hex(in.value);
  }
  if (proof.value.empty()) return -1;
  s->request = Datagram(Object(
      {Member("mac", Quote(s->mac)), Member("method", Quote("DHDiscover.setConfig")),
       Member("params", Object({Member("authorityType", Quote("Default")), Member("deviceConfig", config),
                                Member("password", Quote(proof.value)), Member("uni", "1"),
                                Member("userName", Quote(s->user))}))}));
  if (!Exchange(s.get(), DH_IPCHANGE_SECONDS, ChangeIpRes)) return -1;
  // Exchange has reset answered and result, so this judges the second reply alone.
  return Outcome(*s, "address change");
}

}  // namespace onvif
