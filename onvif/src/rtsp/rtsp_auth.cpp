// RTSP authentication: challenge parsing and the Authorization value.
#define ONVIF_SRC "rtsp_auth"
#include "rtsp/rtsp_auth.h"

#include <ctype.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "plugkit/base64.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Frees the old string before copying, so value must not point into *field itself. A null value
// leaves the field null, which the rest of the file reads as "the challenge did not have this
// parameter".
void Replace(char **field, const char *value) {
  free(*field);
  *field = value ? strdup(value) : nullptr;
}

// Value of `name` in a challenge: quoted (up to the next quote) or unquoted
// (up to the next ','). Parameter names match whole, case-insensitively.
bool Param(const char *text, const char *name, bool quoted, std::string *out) {
  size_t nl = strlen(name);
  for (const char *p = text; (p = strcasestr(p, name)) != nullptr; p += nl) {
    // Skips a hit that is only the tail of a longer name: looking for "nonce" in "cnonce=..."
    // finds it after a 'c' and moves on. The p != text test keeps p[-1] inside the string.
    if (p != text && (isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '-' || p[-1] == '_')) continue;
    const char *q = p + nl;
    while (*q == ' ') ++q;
    // A name without '=' after it is ordinary text, such as a word inside another value, so the
    // search goes on.
    if (*q != '=') continue;
    ++q;
    while (*q == ' ') ++q;
    // With quoted set, commas inside the quotes survive, which a list such as qop="auth,auth-int"
    // needs. Without it the value ends at the first comma and keeps its quotes, so readers of
    // algorithm and stale must cope with both spellings.
    if (quoted && *q == '"') {
      ++q;
      const char *end = strchr(q, '"');
      *out = end ? std::string(q, static_cast<size_t>(end - q)) : std::string(q);
      return true;
    }
    const char *end = strchr(q, ',');
    std::string v = end ? std::string(q, static_cast<size_t>(end - q)) : std::string(q);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\n')) v.pop_back();
    *out = v;
    return true;
  }
  return false;
}

bool IsSha256(const char *alg) {
  return alg && (strcasecmp(alg, "sha-256") == 0 || strcasecmp(alg, "\"sha-256\"") == 0);
}

// Strips one pair of quotes, and only when both ends have one; null gives an empty string.
std::string Unquote(const char *s) {
  std::string v(s ? s : "");
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

bool IsMd5Sess(const char *alg) { return alg && strcasecmp(Unquote(alg).c_str(), "MD5-sess") == 0; }
// A missing or empty algorithm counts as MD5, so a null psz_algorithm never reaches the "not
// supported" branch of the header builder.
bool IsMd5(const char *alg) { return !alg || !*alg || strcasecmp(Unquote(alg).c_str(), "MD5") == 0; }

// The out buffer needs hexLen + 1 bytes. The length check ties the digest to the caller's array:
// MD5 gives 16 bytes, so hexLen must be 32; SHA-256 gives 32 bytes, so 64.
int DigestHex(const EVP_MD *md, const char *text, char *out, int hexLen) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!text || EVP_Digest(text, strlen(text), d, &n, md, nullptr) != 1 || static_cast<int>(n) * 2 != hexLen)
    return -1;
  static const char hx[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    out[2 * i] = hx[d[i] >> 4];
    out[2 * i + 1] = hx[d[i] & 15];
  }
  out[hexLen] = 0;
  return 0;
}

// The qop the client answers with: "auth" when the challenge offers it.
bool OffersAuthQop(const RtspAuth *s) {
  if (!s->psz_qop) return false;
  std::string q(s->psz_qop);
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t c = q.find(',', pos);
    std::string tok = q.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
    while (!tok.empty() && tok.front() == ' ') tok.erase(0, 1);
    while (!tok.empty() && tok.back() == ' ') tok.pop_back();
    // Compares whole tokens, so "auth-int" alone does not count as "auth" and the answer then
    // takes the form without qop. "auth-int, auth" matches on its second token once the space is
    // trimmed.
    if (strcasecmp(tok.c_str(), "auth") == 0) return true;
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return false;
}

// Makes the client nonce once, 8 random bytes as 16 hex digits, and keeps it until AuthStateFree.
// The hash and the header must carry the same value, and a cached MD5-sess HA1 depends on it too.
bool EnsureCnonce(RtspAuth *s) {
  if (s->psz_cnonce) return true;
  unsigned char r[8];
  if (RAND_bytes(r, sizeof(r)) != 1) return false;
  char hex[17];
  static const char hx[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    hex[2 * i] = hx[r[i] >> 4];
    hex[2 * i + 1] = hx[r[i] & 15];
  }
  hex[16] = 0;
  s->psz_cnonce = strdup(hex);
  return s->psz_cnonce != nullptr;
}

}  // namespace

int AuthMd5Hex(const char *text, char out[33]) { return DigestHex(EVP_md5(), text, out, 32); }
int AuthSha256Hex(const char *text, char out[65]) { return DigestHex(EVP_sha256(), text, out, 64); }

// On success the caller frees *out. Text beyond 4095 characters is cut and the return value is the
// length kept; after a formatting error the buffer is still allocated, so callers free it on a
// negative result as well.
int FormatAlloc(char **out, const char *format, ...) {
  if (!out) return -1;
  *out = static_cast<char *>(malloc(4096));
  if (!*out) return -1;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(*out, 4096, format, ap);
  va_end(ap);
  return n < 0 ? -1 : (n > 4095 ? 4095 : n);
}

// Zeroes the struct without freeing, so it is for a state that owns no strings yet. The other
// functions free or test the old pointers and need this to have run on raw memory first.
void AuthStateReset(RtspAuth *state) {
  if (state) memset(state, 0, sizeof(*state));
}

void AuthStateFree(RtspAuth *state) {
  if (!state) return;
  // Lists each string pointer of RtspAuth; a string field added to the struct must be added here
  // too. Nulling them lets the state be freed again or take a new challenge.
  char **f[] = {&state->psz_realm, &state->psz_domain, &state->psz_nonce, &state->psz_opaque,
                &state->psz_stale, &state->psz_algorithm, &state->psz_qop, &state->psz_cnonce,
                &state->psz_HA1, &state->psz_result};
  for (char **p : f) {
    free(*p);
    *p = nullptr;
  }
  state->i_algorithm = RTSP_AUTH_NONE;
  state->i_nonce = 0;
  state->i_basic_offered = 0;
}

void http_auth_ParseWwwAuthenticateHeader(RtspAuth *state, const char *value) {
  if (!state || !value) return;
  while (*value == ' ') ++value;
  std::string v;
  if (strncasecmp(value, "Basic", 5) == 0 && (value[5] == ' ' || value[5] == 0)) {
    state->i_basic_offered = 1;
    // Digest wins whichever challenge comes first: a Basic one seen after it only sets the flag
    // and leaves the Digest realm alone.
    if (state->i_algorithm != RTSP_AUTH_DIGEST) {
      state->i_algorithm = RTSP_AUTH_BASIC;
      Replace(&state->psz_realm, Param(value, "realm", true, &v) ? v.c_str() : nullptr);
    }
    return;
  }
  if (strncasecmp(value, "Digest ", 7) != 0) return;
  state->i_algorithm = RTSP_AUTH_DIGEST;
  std::string nonce;
  // An empty nonce is treated like a missing one, so it can never replace a stored nonce.
  bool hasNonce = Param(value, "nonce", true, &nonce) && !nonce.empty();
  std::string stale;
  bool isStale = Param(value, "stale", false, &stale) && strcasecmp(Unquote(stale.c_str()).c_str(), "true") == 0;
  // The first challenge holds; a later one with a new nonce (a server that
  // rotates nonces, or says stale=true) replaces it.
  if (state->psz_nonce && !(hasNonce && (isStale || nonce != state->psz_nonce))) return;
  Replace(&state->psz_realm, Param(value, "realm", true, &v) ? v.c_str() : nullptr);
  Replace(&state->psz_domain, Param(value, "domain", true, &v) ? v.c_str() : nullptr);
  Replace(&state->psz_nonce, hasNonce ? nonce.c_str() : nullptr);
  Replace(&state->psz_opaque, Param(value, "opaque", true, &v) ? v.c_str() : nullptr);
  Replace(&state->psz_stale, Param(value, "stale", false, &v) ? v.c_str() : nullptr);
  Replace(&state->psz_algorithm, Param(value, "algorithm", false, &v) ? v.c_str() : nullptr);
  if (Param(value, "qop", true, &v)) Replace(&state->psz_qop, v.c_str());
  else Replace(&state->psz_qop, nullptr);
  // HA1 of MD5-sess is hashed over the nonce, so a cached one is worthless under the new
  // challenge.
  Replace(&state->psz_HA1, nullptr);
  // The count belongs to one nonce. It is raised before use, so the first request under this nonce
  // sends nc=00000001.
  state->i_nonce = 0;
  ONVIF_LOG(ONVIF_LOG_TRACE, "digest challenge realm=%s algorithm=%s qop=%s\n",
            state->psz_realm ? state->psz_realm : "", state->psz_algorithm ? state->psz_algorithm : "",
            state->psz_qop ? state->psz_qop : "");
}

// The text whose digest is the response: HA1:nonce[:nc:cnonce:auth]:HA2.
static bool ResponseInput(RtspAuth *state, const char *ha1, const char *ha2, std::string *r) {
  // The choice made here must match the header builder, which asks the same function before it
  // adds qop, nc and cnonce. The count is hashed as eight hex digits, so 10 becomes 0000000a.
  if (OffersAuthQop(state)) {
    if (!EnsureCnonce(state)) return false;
    char nc[9];
    snprintf(nc, sizeof(nc), "%08x", static_cast<unsigned>(state->i_nonce));
    *r = std::string(ha1) + ":" + state->psz_nonce + ":" + nc + ":" + state->psz_cnonce + ":auth:" + ha2;
  } else {
    *r = std::string(ha1) + ":" + state->psz_nonce + ":" + ha2;
  }
  return true;
}

// MD5 and MD5-sess response as a new string the caller frees, or null on missing input or a failed
// hash.
char *AuthDigest(RtspAuth *state, const char *method, const char *uri, const char *user,
                 const char *password) {
  if (!state || !method || !uri || !user || !password || !state->psz_nonce) return nullptr;
  if (!state->psz_realm) return nullptr;
  char ha1[33], ha2[33], resp[33];
  // Only the MD5-sess branch below stores HA1; for plain MD5 it is computed from user, realm and
  // password on each call.
  if (state->psz_HA1) {
    StrlCpy(ha1, state->psz_HA1, sizeof(ha1));
  } else {
    std::string a1 = std::string(user) + ":" + state->psz_realm + ":" + password;
    int rc = AuthMd5Hex(a1.c_str(), ha1);
    OPENSSL_cleanse(&a1[0], a1.size());
    if (rc != 0) return nullptr;
    if (IsMd5Sess(state->psz_algorithm)) {
      if (!EnsureCnonce(state)) return nullptr;
      // The session key hashes the first HA1 again with both nonces. It is cached because it stays
      // the same for the life of the challenge.
      std::string s = std::string(ha1) + ":" + state->psz_nonce + ":" + state->psz_cnonce;
      if (AuthMd5Hex(s.c_str(), ha1) != 0) return nullptr;
      state->psz_HA1 = strdup(ha1);
    }
  }
  // The method and URI are part of the hash, so a response fits one request only and cannot be
  // reused for the next method.
  std::string a2 = std::string(method) + ":" + uri;
  if (AuthMd5Hex(a2.c_str(), ha2) != 0) return nullptr;
  std::string r;
  if (!ResponseInput(state, ha1, ha2, &r)) return nullptr;
  OPENSSL_cleanse(ha1, sizeof(ha1));
  if (AuthMd5Hex(r.c_str(), resp) != 0) return nullptr;
  return strdup(resp);
}

char *AuthDigest2(RtspAuth *state, const char *method, const char *uri, const char *user,
                  const char *password) {
  if (!state || !method || !uri || !user || !password || !state->psz_realm || !state->psz_nonce) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "param err\n");
    return nullptr;
  }
  // Everything but SHA-256 goes to the MD5 path; the header builder has already turned away
  // algorithms that are neither.
  if (!IsSha256(state->psz_algorithm)) return AuthDigest(state, method, uri, user, password);
  char ha1[65], ha2[65], resp[65];
  std::string a1 = std::string(user) + ":" + state->psz_realm + ":" + password;
  if (a1.size() > 3071) a1.resize(3071);
  int rc = AuthSha256Hex(a1.c_str(), ha1);
  OPENSSL_cleanse(&a1[0], a1.size());
  if (rc != 0) return nullptr;
  std::string a2 = std::string(method) + ":" + uri;
  if (a2.size() > 3071) a2.resize(3071);
  if (AuthSha256Hex(a2.c_str(), ha2) != 0) return nullptr;
  std::string r;
  if (!ResponseInput(state, ha1, ha2, &r)) return nullptr;
  if (r.size() > 3071) r.resize(3071);
  OPENSSL_cleanse(ha1, sizeof(ha1));
  if (AuthSha256Hex(r.c_str(), resp) != 0) return nullptr;
  return strdup(resp);
}

char *http_auth_FormatAuthorizationHeader(RtspAuth *state, const char *method, const char *uri,
                                          const char *user, const char *password) {
  if (!state || !method || !uri) return nullptr;
  if (!user) user = "";
  if (!password) password = "";
  char *out = nullptr;
  if (state->i_algorithm == RTSP_AUTH_DIGEST) {
    // A Digest challenge without a usable nonce cannot be answered; the
    // password never goes out in clear in its place.
    if (!state->psz_nonce || !*state->psz_nonce) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "digest challenge without nonce\n");
      return nullptr;
    }
    bool sha = IsSha256(state->psz_algorithm);
    // Refuses before the counter moves, so an algorithm that cannot be answered uses up no nonce
    // count.
    if (!sha && !IsMd5(state->psz_algorithm) && !IsMd5Sess(state->psz_algorithm)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "digest algorithm %s not supported\n", state->psz_algorithm);
      return nullptr;
    }
    // Must come before the digest: ResponseInput hashes this count and the header below prints it,
    // and the two have to agree.
    state->i_nonce++;
    char *resp = AuthDigest2(state, method, uri, user, password);
    if (!resp) return nullptr;
    // Realm and nonce are known to be non-null here, because AuthDigest2 returns null without
    // them.
    std::string v = std::string("Digest username=\"") + user + "\", realm=\"" + state->psz_realm +
                    "\", nonce=\"" + state->psz_nonce + "\", uri=\"" + uri + "\", response=\"" + resp + "\"";
    free(resp);
    if (sha) v += ", algorithm=\"SHA-256\"";
    else if (IsMd5Sess(state->psz_algorithm)) v += ", algorithm=MD5-sess";
    if (OffersAuthQop(state)) {
      char nc[9];
      snprintf(nc, sizeof(nc), "%08x", static_cast<unsigned>(state->i_nonce));
      v += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + state->psz_cnonce + "\"";
    } else if (IsMd5Sess(state->psz_algorithm) && state->psz_cnonce) {
      // Without qop the server still needs the cnonce to rebuild the MD5-sess HA1.
      v += std::string(", cnonce=\"") + state->psz_cnonce + "\"";
    }
    if (state->psz_opaque) v += std::string(", opaque=\"") + state->psz_opaque + "\"";
    if (FormatAlloc(&out, "%s", v.c_str()) < 0) {
      free(out);
      out = nullptr;
    }
    return out;
  }
  if (state->i_algorithm == RTSP_AUTH_BASIC && state->i_basic_offered) {
    std::string up = std::string(user) + ":" + password;
    // Base64 turns each started group of 3 bytes into 4 characters, plus one spare byte: a 10-byte
    // "user:password" text gives (10 + 2) / 3 * 4 + 1 = 17.
    std::string b64((up.size() + 2) / 3 * 4 + 1, '\0');
    int n = plugkit::Base64Encode(up.data(), static_cast<int>(up.size()), &b64[0], static_cast<int>(b64.size()));
    // The clear text is wiped as soon as it is encoded, and the encoded form after it is copied,
    // since Base64 is trivially reversed.
    OPENSSL_cleanse(&up[0], up.size());
    if (n < 0) return nullptr;
    b64.resize(static_cast<size_t>(n));
    if (FormatAlloc(&out, "Basic %s", b64.c_str()) < 0) {
      free(out);
      out = nullptr;
    }
    OPENSSL_cleanse(&b64[0], b64.size());
    return out;
  }
  return nullptr;
}

}  // namespace onvif
