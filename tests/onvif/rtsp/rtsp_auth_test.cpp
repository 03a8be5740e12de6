// Challenge parsing and Authorization values.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <string>

#include "rtsp/rtsp_auth.h"

using namespace onvif;

namespace {

const char *kUri = "rtsp://127.0.0.1:8554/test";

// Feeds the challenges, in order and up to the null that ends the list, into one fresh state, then
// formats a single header for admin/secret. A null result becomes the text (none), so a test can
// compare a refusal like an ordinary value.
std::string Build(const char *const *challenges, const char *method, const char *uri = kUri) {
  RtspAuth a;
  AuthStateReset(&a);
  for (const char *const *c = challenges; *c; ++c) http_auth_ParseWwwAuthenticateHeader(&a, *c);
  char *v = http_auth_FormatAuthorizationHeader(&a, method, uri, "admin", "secret");
  std::string r = v ? v : "(none)";
  free(v);
  AuthStateFree(&a);
  return r;
}

}  // namespace

// The Digest challenges here offer no qop, so no client nonce or counter enters the hash and the
// answers are fixed text: response = H(H(user:realm:password):nonce:H(method:uri)). Changing
// OPTIONS to DESCRIBE alters the inner method hash and with it the whole response.
TEST(RtspAuth, KnownAnswers) {
  const char *md5[] = {"Digest realm=\"cam\", nonce=\"0123abcd\"", nullptr};
  EXPECT_EQ(Build(md5, "OPTIONS"),
            "Digest username=\"admin\", realm=\"cam\", nonce=\"0123abcd\", uri=\"rtsp://127.0.0.1:8554/test\", "
            "response=\"18128a4e764e4111d0e481b76a948918\"");
  EXPECT_NE(Build(md5, "DESCRIBE").find("42954ac8f865153206470e8cc920ae9f"), std::string::npos);
  for (const char *alg : {"SHA-256", "sha-256", "\"SHA-256\""}) {
    std::string ch = std::string("Digest realm=\"cam\", nonce=\"0123abcd\", algorithm=") + alg;
    const char *sha[] = {ch.c_str(), nullptr};
    std::string v = Build(sha, "OPTIONS");
    EXPECT_NE(v.find("f6d234671425dbbf28b838b7666045c83cd48d68848180a440d48206194275d2"), std::string::npos) << alg;
    EXPECT_NE(v.find("algorithm=\"SHA-256\""), std::string::npos);
  }
  const char *basic[] = {"Basic realm=\"cam\"", nullptr};
  EXPECT_EQ(Build(basic, "OPTIONS"), "Basic YWRtaW46c2VjcmV0");
  char hex[33];
  ASSERT_EQ(AuthMd5Hex("message digest", hex), 0);  // RFC 1321 suite
  EXPECT_STREQ(hex, "f96b697d7cb7938d525a2f31aaf161d0");
  // An empty message is valid input with a digest of its own, not an error.
  ASSERT_EQ(AuthMd5Hex("", hex), 0);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

// Which scheme a set of challenges leads to; the password never goes out in
// clear unless the camera asked for Basic.
TEST(RtspAuth, SchemeChoice) {
  struct Case {
    std::vector<const char *> challenges;
    const char *expectPrefix;
  } cases[] = {
      {{"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n1\""}, "Digest "},
      {{"Digest realm=\"cam\", nonce=\"n1\"", "Basic realm=\"cam\""}, "Digest "},
      {{"Digest realm=\"cam\""}, "(none)"},               // no nonce: an error
      {{"Digest realm=\"cam\", nonce=\"\""}, "(none)"},   // empty nonce too
      {{"Digest realm=\"cam\", nonce=\"n1\", algorithm=md5"}, "Digest "},
      {{"Digest realm=\"cam\", nonce=\"n1\", algorithm=SHA-512-256"}, "(none)"},
      {{"Negotiate abc"}, "(none)"},
      {{}, "(none)"},
  };
  for (const Case &c : cases) {
    std::vector<const char *> list = c.challenges;
    // Build stops at a null, so even the empty case becomes a list holding just the terminator.
    list.push_back(nullptr);
    std::string v = Build(list.data(), "OPTIONS");
    EXPECT_EQ(v.compare(0, strlen(c.expectPrefix), c.expectPrefix), 0) << v;
    // This is the Basic value that KnownAnswers gets for the same credentials. It must be missing
    // even from the two cases where the camera offers Basic beside Digest, in either order.
    EXPECT_EQ(v.find("YWRtaW46c2VjcmV0"), std::string::npos) << v;
  }
}

TEST(RtspAuth, QopOpaqueAndSession) {
  RtspAuth a;
  AuthStateReset(&a);
  http_auth_ParseWwwAuthenticateHeader(&a, "Digest realm=\"cam\", nonce=\"0123abcd\", qop=\"auth,auth-int\", opaque=\"xyz\"");
  char *v1 = http_auth_FormatAuthorizationHeader(&a, "OPTIONS", kUri, "admin", "secret");
  // A second header from the same state, without a new challenge, must count on: nc goes from
  // 00000001 to 00000002.
  char *v2 = http_auth_FormatAuthorizationHeader(&a, "OPTIONS", kUri, "admin", "secret");
  ASSERT_TRUE(v1 && v2);
  std::string s1(v1), s2(v2);
  EXPECT_NE(s1.find("qop=auth, nc=00000001"), std::string::npos) << s1;
  EXPECT_NE(s2.find("nc=00000002"), std::string::npos);
  EXPECT_NE(s1.find("opaque=\"xyz\""), std::string::npos);
  // response = MD5(HA1:nonce:nc:cnonce:auth:HA2)
  size_t c = s1.find("cnonce=\"") + 8;
  // The client nonce is chosen by the code under test, so the expected response cannot be fixed
  // text. It is cut out of the header, from behind the opening quote to the next one, and the hash
  // is rebuilt from it.
  std::string cnonce = s1.substr(c, s1.find('"', c) - c);
  char ha1[33], ha2[33], resp[33];
  AuthMd5Hex("admin:cam:secret", ha1);
  AuthMd5Hex((std::string("OPTIONS:") + kUri).c_str(), ha2);
  AuthMd5Hex((std::string(ha1) + ":0123abcd:00000001:" + cnonce + ":auth:" + ha2).c_str(), resp);
  EXPECT_NE(s1.find(resp), std::string::npos);
  free(v1);
  free(v2);
  // a later challenge with a new nonce replaces the first
  http_auth_ParseWwwAuthenticateHeader(&a, "Digest realm=\"cam\", nonce=\"fresh\", stale=true");
  EXPECT_STREQ(a.psz_nonce, "fresh");
  AuthStateFree(&a);
  // MD5-sess: a client nonce is made and the session key kept
  AuthStateReset(&a);
  // This challenge has no qop, so the client nonce is there for the session key alone: HA1 =
  // MD5(MD5(user:realm:password):nonce:cnonce).
  http_auth_ParseWwwAuthenticateHeader(&a, "Digest realm=\"cam\", nonce=\"0123abcd\", algorithm=MD5-sess");
  char *v3 = http_auth_FormatAuthorizationHeader(&a, "OPTIONS", kUri, "admin", "secret");
  ASSERT_NE(v3, nullptr);
  EXPECT_NE(std::string(v3).find("cnonce=\""), std::string::npos);
  EXPECT_NE(a.psz_HA1, nullptr);
  free(v3);
  AuthStateFree(&a);
}
