// Message heads, header values and authentication of the RTSP client.
#include "rtsp_msg.h"

#include <openssl/evp.h>
#include <strings.h>
#include <sys/random.h>

#include <string.h>

#include "relaycast_internal.h"

namespace relaycast {

namespace {

// Turns the text an RTSP server sends into plain values and builds the Authorization line for a
// request. FindHeadEnd measures a message head, ParseHead splits one into a start line and trimmed
// headers, and the other parsers each work on header values taken from such a head. The output of
// ParseChallenges goes into Auth through SetChallenges, where Header combines it with the stored
// credentials. Auth is the part that keeps state between calls: challenges, credentials, the last
// nonce answered and how often it was used.
const char *const kMethods[RTSP_METHOD_MAX + 1] = {
    nullptr, "OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP", "PLAY", "PAUSE", "TEARDOWN",
    "GET_PARAMETER", "SET_PARAMETER", "RECORD", "REDIRECT"};

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  // A blank or empty string has no first character to keep; going on with npos would make substr
  // throw.
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Compares through c_str(), so it would stop at an embedded NUL. ParseHead refuses lines that hold
// one.
bool IEquals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// Decimal digits only, at most `maxDigits` of them.
bool ParseNumber(const std::string &s, int maxDigits, long *out) {
  // The digit limit also rules out overflow: callers allow at most 9 digits, and 999999999 fits a
  // 32-bit long. An empty string fails instead of reading as 0.
  if (s.empty() || static_cast<int>(s.size()) > maxDigits) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  // Reached only when each character was a digit, so a failed parse leaves *out untouched.
  return true;
}

// "a-b" or "a"; each in [0, max]. The second is -1 when absent.
bool ParsePair(const std::string &s, long max, int pair[2]) {
  // Without a dash, substr(0, npos) takes the whole string. "0-1" gives {0, 1} and "5000" gives
  // {5000, -1}, while "5000-" fails because its second half is empty.
  size_t dash = s.find('-');
  long a = 0, b = -1;
  if (!ParseNumber(Trim(s.substr(0, dash)), 6, &a) || a > max) return false;
  if (dash != std::string::npos && (!ParseNumber(Trim(s.substr(dash + 1)), 6, &b) || b > max)) return false;
  // Stored only after both halves passed, so the caller's pair keeps its old values on failure.
  pair[0] = static_cast<int>(a);
  pair[1] = static_cast<int>(b);
  return true;
}

std::string Hex(const unsigned char *d, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first: the byte 0x4f becomes "4f".
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

std::string Hash(const EVP_MD *md, const std::string &text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // n receives the digest length, 16 bytes for MD5 and 32 for SHA-256, so the text has 32 or 64
  // digits.
  if (EVP_Digest(text.data(), text.size(), d, &n, md, nullptr) != 1) return std::string();
  return Hex(d, n);
}

std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    // A bare quote would end the quoted string early and a bare backslash would swallow the next
    // character, so both get a backslash in front.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

size_t FindHeadEnd(const char *p, size_t n) {
  // Looks for a newline directly followed by an empty line, ended by LF or CRLF. For "A\r\n\r\n"
  // the newline at index 2 matches and the result is 5; with only 4 bytes received the result is 0
  // and the caller has to wait for more.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i] != '\n') continue;
    if (p[i + 1] == '\n') return i + 2;
    if (p[i + 1] == '\r' && i + 2 < n && p[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The first match wins when a header is repeated. The pointer refers into `headers`, so it is
// valid only until that vector changes or the Message goes away.
const std::string *Message::Find(const char *name) const {
  for (const auto &h : headers)
    if (IEquals(h.first, name)) return &h.second;
  return nullptr;
}

// Keeps the order of arrival. Meant for headers that may occur several times; the result has the
// shape ParseChallenges takes. The pointers live as long as those from Find.
std::vector<const std::string *> Message::FindAll(const char *name) const {
  std::vector<const std::string *> out;
  for (const auto &h : headers)
    if (IEquals(h.first, name)) out.push_back(&h.second);
  return out;
}

// Fills `out` in place without resetting it and appends to its headers, so pass a fresh Message.
// After false it may be partly filled and should be dropped.
bool ParseHead(const char *p, size_t n, Message *out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    size_t end = i;
    // Removing the CR here makes "\r\n" and "\n" both come out as an empty line in the next test.
    if (end > start && p[end - 1] == '\r') --end;
    if (end == start) break;  // the blank line
    lines.emplace_back(p + start, end - start);
    start = i + 1;
  }
  if (lines.empty()) return false;
  // Later comparisons use C strings and would see only the part before a NUL, so such a head is
  // refused as a whole.
  for (const std::string &l : lines)
    if (l.find('\0') != std::string::npos) return false;
  const std::string &first = lines[0];
  if (first.compare(0, 5, "RTSP/") == 0) {
    // RTSP/1.0 SP 3DIGIT [SP reason]
    size_t sp = first.find(' ');
    // Guarantees three characters after the space. "RTSP/1.0 200" has sp = 8 and 12 characters,
    // which just passes; the reason is optional.
    if (sp == std::string::npos || first.size() < sp + 4) return false;
    long status = 0;
    if (!ParseNumber(first.substr(sp + 1, 3), 3, &status) || status < 100 || status > 599) return false;
    // A fourth digit, as in "2000", must not pass as status 200.
    if (first.size() > sp + 4 && first[sp + 4] != ' ') return false;
    out->isResponse = true;
    out->status = static_cast<int>(status);
    out->reason = first.size() > sp + 5 ? Trim(first.substr(sp + 5)) : std::string();
  } else {
    size_t sp = first.find(' ');
    // A request needs a non-empty method and " RTSP/" further on in the line. The URI between them
    // is not stored.
    if (sp == std::string::npos || sp == 0 || first.find(" RTSP/") == std::string::npos) return false;
    for (size_t i = 0; i < sp; ++i) {
      char c = first[i];
      if (!((c >= 'A' && c <= 'Z') || c == '_' || c == '-')) return false;
    }
    out->isResponse = false;
    out->requestMethod = first.substr(0, sp);
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    // A line starting with a blank continues the previous header's value, joined by one space.
    // Before the first header there is nothing to extend, so it has to pass as a normal header
    // line.
    if ((l[0] == ' ' || l[0] == '\t') && !out->headers.empty()) {
      out->headers.back().second += " " + Trim(l);  // folded line
      continue;
    }
    // Splits at the first colon only, so a value such as a URL keeps its own colons.
    size_t colon = l.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    out->headers.emplace_back(Trim(l.substr(0, colon)), Trim(l.substr(colon + 1)));
  }
  // A missing header is no error: contentLength stays 0 and cseq stays -1 in a fresh Message. One
  // that is present but not a plain number fails the head.
  if (const std::string *v = out->Find("Content-Length")) {
    if (!ParseNumber(*v, 9, &out->contentLength)) return false;
  }
  if (const std::string *v = out->Find("CSeq")) {
    long c = 0;
    if (!ParseNumber(*v, 9, &c)) return false;
    out->cseq = static_cast<int>(c);
  }
  return true;
}

bool ParseTransport(const std::string &value, rtsp_transport *t) {
  memset(t, 0, sizeof(*t));
  // 0 is a valid channel and port number, so -1 stands for "not given". These defaults are written
  // even if parsing fails later.
  t->interleaved[0] = t->interleaved[1] = -1;
  t->client_port[0] = t->client_port[1] = -1;
  t->server_port[0] = t->server_port[1] = -1;
  t->ttl = -1;
  std::string entry = value.substr(0, value.find(','));
  bool multicast = false;
  size_t pos = 0;
  bool first = true;
  // After the last part pos becomes size + 1, which ends the loop. An empty value still gets one
  // pass and fails the RTP/AVP test.
  while (pos <= entry.size()) {
    size_t semi = entry.find(';', pos);
    std::string part = Trim(entry.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    pos = semi == std::string::npos ? entry.size() + 1 : semi + 1;
    if (first) {
      first = false;
      // RTP/AVP[/UDP|/TCP]
      if (strncasecmp(part.c_str(), "RTP/AVP", 7) != 0) return false;
      // What follows "RTP/AVP" picks the lower transport, e.g. "/TCP". An unfamiliar suffix is
      // reported as unknown and does not fail the parse.
      std::string lower = part.substr(7);
      if (lower.empty() || IEquals(lower, "/UDP"))
        t->lower_transport = RTSP_LOWER_TRANSPORT_UDP;
      else if (IEquals(lower, "/TCP"))
        t->lower_transport = RTSP_LOWER_TRANSPORT_TCP;
      else
        t->lower_transport = RTSP_LOWER_TRANSPORT_UNKNOWN;
      continue;
    }
    // A part without '=' is all key and has an empty value, like "multicast". Keys not handled
    // below, "unicast" among them, are skipped.
    size_t eq = part.find('=');
    std::string key = Trim(part.substr(0, eq));
    std::string val = eq == std::string::npos ? std::string() : Trim(part.substr(eq + 1));
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
    if (IEquals(key, "multicast")) {
      multicast = true;
    } else if (IEquals(key, "interleaved")) {
      if (!ParsePair(val, 255, t->interleaved)) return false;
    } else if (IEquals(key, "client_port")) {
      if (!ParsePair(val, 65535, t->client_port)) return false;
    } else if (IEquals(key, "server_port")) {
      if (!ParsePair(val, 65535, t->server_port)) return false;
    } else if (IEquals(key, "ttl")) {
      long ttl = 0;
      if (!ParseNumber(val, 3, &ttl) || ttl > 255) return false;
      t->ttl = static_cast<int>(ttl);
    } else if (IEquals(key, "ssrc")) {
      // Eight hex digits fill 32 bits, so longer text is refused. So is a value that strtoul does
      // not read to its end.
      if (val.empty() || val.size() > 8) return false;
      char *end = nullptr;
      unsigned long v = strtoul(val.c_str(), &end, 16);
      if (*end) return false;
      t->has_ssrc = 1;
      t->ssrc = static_cast<uint32_t>(v);
    } else if (IEquals(key, "destination")) {
      rtsp_strlcpy(t->destination, val.c_str(), sizeof(t->destination));
    } else if (IEquals(key, "source")) {
      rtsp_strlcpy(t->source, val.c_str(), sizeof(t->source));
    }
  }
  // Multicast only refines UDP; together with TCP or an unknown transport the flag has no effect.
  if (multicast && t->lower_transport == RTSP_LOWER_TRANSPORT_UDP)
    t->lower_transport = RTSP_LOWER_TRANSPORT_UDP_MULTICAST;
  return true;
}

int MethodFromName(const std::string &name) {
  // Starts at 1 because slot 0 of the table is null and must not reach strcasecmp. That leaves 0
  // free to mean "no such method".
  for (int m = 1; m <= RTSP_METHOD_MAX; ++m)
    if (IEquals(name, kMethods[m])) return m;
  return 0;
}

uint32_t ParsePublic(const std::string &value) {
  uint32_t mask = 0;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    std::string name = Trim(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    int m = MethodFromName(name);
    // The method number is the bit position: "OPTIONS, DESCRIBE" sets bits 1 and 2, so the mask is
    // 6. Unknown names are ignored and bit 0 stays clear.
    if (m) mask |= 1u << m;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return mask;
}

bool ParseSession(const std::string &value, std::string *id, int *timeout) {
  size_t semi = value.find(';');
  std::string sid = Trim(value.substr(0, semi));
  if (sid.empty() || sid.size() > 255) return false;
  // Refuses spaces, control characters and bytes above '~'. Where char is signed those high bytes
  // are negative and fail the first test, otherwise the second.
  for (char c : sid)
    if (c <= ' ' || c > '~') return false;
  *id = sid;
  *timeout = 0;
  // "abc;timeout=60" gives id "abc" and timeout 60. Other parameters are skipped.
  while (semi != std::string::npos) {
    size_t next = value.find(';', semi + 1);
    std::string part = Trim(value.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
    semi = next;
    if (strncasecmp(part.c_str(), "timeout=", 8) != 0) continue;
    long t = 0;
    // An unreadable timeout does not fail the session; the value stays as it was, 0 by default.
    if (ParseNumber(Trim(part.substr(8)), 6, &t)) *timeout = static_cast<int>(t);
  }
  return true;
}

// Handles several challenges in one header as well as several headers. A token followed by '=' is
// a parameter of the current challenge, any other token opens a new one: `Digest realm="a",
// nonce="b", Basic realm="a"` gives two entries.
std::vector<Challenge> ParseChallenges(const std::vector<const std::string *> &values) {
  std::vector<Challenge> out;
  for (const std::string *v : values) {
    const std::string &s = *v;
    size_t i = 0;
    // Reset for each header, so parameters without a scheme cannot land in the challenge of the
    // header before.
    Challenge *cur = nullptr;
    while (i < s.size()) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
      size_t b = i;
      while (i < s.size() && s[i] != '=' && s[i] != ' ' && s[i] != '\t' && s[i] != ',') ++i;
      std::string token = s.substr(b, i - b);
      // Either the end of the value or a stray '='. Nothing was consumed, so going on would loop
      // forever at a stray '='.
      if (token.empty()) break;
      size_t j = i;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      if (j >= s.size() || s[j] != '=') {
        // A scheme name starts a new challenge.
        out.emplace_back();
        // Fetched anew after each emplace_back, since growing the vector may move its elements.
        cur = &out.back();
        for (char c : token) cur->scheme += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        continue;
      }
      i = j + 1;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      std::string val;
      if (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
          // A backslash takes the next character literally, so \" does not end the string.
          if (s[i] == '\\' && i + 1 < s.size()) ++i;
          val += s[i++];
        }
        ++i;
      } else {
        size_t vb = i;
        while (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t') ++i;
        val = s.substr(vb, i - vb);
      }
      // The value was read first so that i already stands behind it; only then is a parameter
      // without a scheme dropped.
      if (!cur) continue;
      std::string key;
      for (char c : token) key += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (key == "realm") cur->realm = val;
      else if (key == "nonce") cur->nonce = val;
      else if (key == "opaque") cur->opaque = val;
      else if (key == "algorithm") cur->algorithm = val;
      else if (key == "qop") cur->qop = val;
      else if (key == "stale") cur->stale = IEquals(val, "true");
    }
  }
  return out;
}

// Replaces the whole set but keeps lastNonce_ and nc_, so a server that repeats its nonce sees the
// count go on.
void Auth::SetChallenges(std::vector<Challenge> ch) { challenges_ = std::move(ch); }

void Auth::SetCredentials(const std::string &user, const std::string &password) {
  user_ = user;
  password_ = password;
  // A flag of its own, so an empty user or password still counts as credentials.
  haveCreds_ = true;
}

// Header returns "" from here until SetCredentials is called again. The challenges and the nonce
// count stay.
void Auth::Clear() {
  user_.assign(user_.size(), '\0');
  password_.assign(password_.size(), '\0');
  user_.clear();
  password_.clear();
  haveCreds_ = false;
}

bool Auth::Stale() const {
  for (const Challenge &c : challenges_)
    if (c.scheme == "digest" && c.stale) return true;
  return false;
}

// lastNonce_ is set by Header alone, so before the first Digest answer any Digest challenge with a
// nonce counts as new.
bool Auth::NewNonce() const {
  for (const Challenge &c : challenges_)
    if (c.scheme == "digest" && !c.nonce.empty() && c.nonce != lastNonce_) return true;
  return false;
}

// Method, URI and, for "auth-int", the body go into the hash, so they must be those of the request
// actually sent. Each Digest answer uses up one nonce count; call this once per request.
std::string Auth::Header(const char *method, const std::string &uri, const void *body, size_t bodyLength) {
  if (!haveCreds_) return std::string();
  // The strongest usable Digest first; Basic only when the server offers it.
  const Challenge *best = nullptr;
  const EVP_MD *bestMd = nullptr;
  bool bestSess = false;
  int bestRank = 0;
  const Challenge *basic = nullptr;
  for (const Challenge &c : challenges_) {
    if (c.scheme == "basic") {
      if (!basic) basic = &c;
      continue;
    }
    if (c.scheme != "digest" || c.nonce.empty()) continue;  // no nonce: never answered
    const EVP_MD *md = nullptr;
    bool sess = false;
    int rank = 0;
    std::string alg = c.algorithm;
    // A challenge without an algorithm means MD5. The "-sess" forms rank the same as their plain
    // ones.
    if (alg.empty() || IEquals(alg, "MD5")) md = EVP_md5(), rank = 1;
    else if (IEquals(alg, "MD5-sess")) md = EVP_md5(), sess = true, rank = 1;
    else if (IEquals(alg, "SHA-256")) md = EVP_sha256(), rank = 2;
    else if (IEquals(alg, "SHA-256-sess")) md = EVP_sha256(), sess = true, rank = 2;
    // An algorithm not listed above cannot be computed here, so its challenge is passed over.
    if (!md) continue;
    if (!c.qop.empty() && c.qop.find("auth") == std::string::npos) continue;
    // Strictly greater, so the first of equal rank wins: with MD5, SHA-256 and SHA-256-sess
    // offered in that order, SHA-256 is taken.
    if (rank > bestRank) best = &c, bestMd = md, bestSess = sess, bestRank = rank;
  }
  if (best) {
    // qop "auth" when offered, else "auth-int", else the RFC 2069 form.
    std::string qop;
    // qop may be a list such as "auth,auth-int"; each item is compared whole.
    if (!best->qop.empty()) {
      bool auth = false, authInt = false;
      size_t pos = 0;
      while (pos <= best->qop.size()) {
        size_t comma = best->qop.find(',', pos);
        std::string q = Trim(best->qop.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (IEquals(q, "auth")) auth = true;
        if (IEquals(q, "auth-int")) authInt = true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      if (auth) qop = "auth";
      else if (authInt) qop = "auth-int";
      else return std::string();
    }
    // The count belongs to one nonce. A new nonce starts again at 00000001, and the next request
    // with it sends 00000002, which lets the server notice repeated requests.
    if (best->nonce != lastNonce_) {
      lastNonce_ = best->nonce;
      nc_ = 0;
    }
    unsigned char rnd[8] = {0};
    if (getrandom(rnd, sizeof(rnd), 0) != static_cast<ssize_t>(sizeof(rnd))) {
      for (unsigned char &b : rnd) b = static_cast<unsigned char>(rand());
    }
    std::string cnonce = Hex(rnd, sizeof(rnd));
    // Eight hex digits and the terminator; a 32-bit counter cannot need more.
    char nc[9];
    snprintf(nc, sizeof(nc), "%08x", ++nc_);
    // The hash takes the plain user and realm; Quote adds its backslashes only to the header text.
    std::string ha1 = Hash(bestMd, user_ + ":" + best->realm + ":" + password_);
    // The "-sess" forms tie the first hash to this nonce and cnonce.
    if (bestSess) ha1 = Hash(bestMd, ha1 + ":" + best->nonce + ":" + cnonce);
    std::string a2 = std::string(method) + ":" + uri;
    // "auth-int" also covers the body. A null body is hashed as empty text, whatever bodyLength
    // says.
    if (qop == "auth-int")
      a2 += ":" + Hash(bestMd, std::string(static_cast<const char *>(body ? body : ""), body ? bodyLength : 0));
    std::string ha2 = Hash(bestMd, a2);
    std::string response = qop.empty() ? Hash(bestMd, ha1 + ":" + best->nonce + ":" + ha2)
                                       : Hash(bestMd, ha1 + ":" + best->nonce + ":" + nc + ":" + cnonce + ":" +
                                                          qop + ":" + ha2);
    std::string h = "Authorization: Digest username=" + Quote(user_) + ", realm=" + Quote(best->realm) +
                    ", nonce=" + Quote(best->nonce) + ", uri=" + Quote(uri) + ", response=\"" + response + "\"";
    // Only the names matched above get this far, so the value can go unquoted. It is echoed only
    // if the server sent one.
    if (!best->algorithm.empty()) h += ", algorithm=" + best->algorithm;
    if (!best->opaque.empty()) h += ", opaque=" + Quote(best->opaque);
    if (!qop.empty()) h += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    return h + "\r\n";
  }
  // Reached only when no Digest challenge could be chosen.
  if (basic) {
    std::string plain = user_ + ":" + password_;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL. "user:pass" has 9 bytes and needs 12 + 1; the resize below drops the NUL again.
    std::string enc(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&enc[0]),
                            reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()));
    enc.resize(n > 0 ? n : 0);
    return "Authorization: Basic " + enc + "\r\n";
  }
  return std::string();
}

std::string StripUserInfo(const std::string &url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t hostStart = scheme + 3;
  size_t slash = url.find('/', hostStart);
  size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

}  // namespace relaycast

extern "C" {

const char *rtsp_get_method_string(int method) {
  // Also keeps the null slot 0 from being returned. The strings are static and must not be freed.
  if (method < 1 || method > RTSP_METHOD_MAX) return "UNKNOWN";
  return relaycast::kMethods[method];
}

// Fixed text for a status code, independent of the reason the server sent, which is in
// Message::reason.
const char *rtsp_get_reason_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 250: return "Low on Storage Space";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Time-out";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 451: return "Parameter Not Understood";
    case 452: return "Conference Not Found";
    case 453: return "Not Enough Bandwidth";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 456: return "Header Field Not Valid for Resource";
    case 457: return "Invalid Range";
    case 458: return "Parameter Is Read-Only";
    case 459: return "Aggregate operation not allowed";
    case 460: return "Only aggregate operation allowed";
    case 461: return "Unsupported transport";
    case 462: return "Destination unreachable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "RTSP Version not supported";
    case 551: return "Option not supported";
    default: return "Unknown";
  }
}

}  // extern "C"
