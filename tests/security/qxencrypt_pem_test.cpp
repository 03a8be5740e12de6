// Keys, requests, certificates and bundles of libqxencrypt, checked with the
// openssl command line; CLI-made keys and requests are read by our code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "qxencrypt.h"
#include "sec_test_util.h"

using namespace sectest;

namespace {

const char *kPass = "pem-Pass-4417";

PemSubjectAttr Subject(const char *cn, const char *o) {
  PemSubjectAttr s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.commonName, cn);
  std::strcpy(s.countryName, "NL");
  std::strcpy(s.stateOrProvinceName, "Utrecht");
  std::strcpy(s.localityName, "Zeist");
  std::strcpy(s.organizationName, o);
  std::strcpy(s.organizationalUnitName, "Video");
  std::strcpy(s.emailAddress, "ops@example.org");
  return s;
}

std::string Openssl(const std::string &args, int *status = nullptr) { return Sh("openssl " + args, status); }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Stdout of one call, to see what it printed.
template <typename F>
std::string Printed(F call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

// Each case works in an empty directory of its own: some list what they leave.
class PemKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = qxtest::WorkDir() + "/" +
                      testing::UnitTest::GetInstance()->current_test_info()->name();
    qxtest::MakeDirs(dir);
    ASSERT_EQ(0, chdir(dir.c_str()));
  }
  void TearDown() override { ASSERT_EQ(0, chdir(qxtest::WorkDir().c_str())); }
};

TEST_F(PemKeyTest, CreatesOwnerOnlyKeysThatOpensslAccepts) {
  ASSERT_EQ(1, qxpem_create_pem("clear.pem", nullptr, 65537, 2048));
  EXPECT_EQ(0600, FileMode("clear.pem"));
  std::string text = qxtest::ReadFile("clear.pem");
  EXPECT_TRUE(Contains(text, "-----BEGIN RSA PRIVATE KEY-----")) << text;
  EXPECT_FALSE(Contains(text, "ENCRYPTED"));
  int status = 0;
  EXPECT_TRUE(Contains(Openssl("rsa -check -noout -in clear.pem", &status), "RSA key ok"));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Contains(Openssl("rsa -text -noout -in clear.pem"), "Private-Key: (2048 bit"));

  // An existing world-readable file is replaced, never widened or chmod-ed.
  qxtest::WriteFile("secret.pem", "old");
  chmod("secret.pem", 0644);
  ASSERT_EQ(1, qxpem_create_pem("secret.pem", kPass, 3, 1024));
  EXPECT_EQ(0600, FileMode("secret.pem"));
  text = qxtest::ReadFile("secret.pem");
  EXPECT_TRUE(Contains(text, "-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_TRUE(Contains(text, "DEK-Info: DES-EDE3-CBC,")) << text;
  EXPECT_TRUE(Contains(Openssl(std::string("rsa -check -noout -in secret.pem -passin pass:") + kPass, &status),
                       "RSA key ok"));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Contains(Openssl(std::string("rsa -text -noout -in secret.pem -passin pass:") + kPass),
                       "publicExponent: 3 "));
  Openssl("rsa -noout -in secret.pem -passin pass:wrong", &status);
  EXPECT_NE(0, status);
  // Nothing left beside the keys.
  EXPECT_EQ("clear.pem\nsecret.pem\n", Sh("ls"));
}

TEST_F(PemKeyTest, RefusesBadArgumentsWithoutLeavingFiles) {
  struct Case {
    int exponent, bits;
  } cases[] = {{2, 1024}, {65537, 0}, {65537, -5}, {1, 1024}};
  for (const Case &c : cases) {
    std::string out = Printed([&] { EXPECT_EQ(-1, qxpem_create_pem("bad.pem", nullptr, c.exponent, c.bits)); });
    EXPECT_TRUE(Contains(out, "_e = " + std::to_string(c.exponent))) << out;
  }
  // OpenSSL refuses an even exponent: the call fails and removes its file.
  EXPECT_EQ(-1, qxpem_create_pem("bad.pem", kPass, 4, 1024));
  EXPECT_FALSE(qxtest::FileExists("bad.pem"));
  EXPECT_EQ(-1, qxpem_create_pem("no_dir/key.pem", nullptr, 65537, 1024));
  EXPECT_EQ("", Sh("ls"));
}

TEST_F(PemKeyTest, ReadsKeysBackAndNeverAsksForAPassPhrase) {
  ASSERT_EQ(1, qxpem_create_pem("clear.pem", nullptr, 65537, 1024));
  ASSERT_EQ(1, qxpem_create_pem("secret.pem", kPass, 65537, 1024));
  std::string file = qxtest::ReadFile("clear.pem");
  char buf[4096];
  int n = qxpem_get_privatekey("clear.pem", buf, sizeof buf);
  EXPECT_EQ(file, std::string(buf, static_cast<size_t>(std::max(n, 0))));
  // Whole lines only: the first line and the 64-character lines after it.
  size_t firstLine = file.find('\n') + 1;
  EXPECT_EQ(static_cast<int>(firstLine + 65), qxpem_get_privatekey("clear.pem", buf, static_cast<int>(firstLine + 100)));

  // An encrypted key without a pass phrase fails at once, printing nothing
  // of the key.
  std::string out = Printed([&] { EXPECT_EQ(-1, qxpem_get_privatekey("secret.pem", buf, sizeof buf)); });
  EXPECT_TRUE(Contains(out, "PEM_read_bio_PrivateKey failed !")) << out;
  EXPECT_EQ(-1, qxpem_get_pubkey("secret.pem", nullptr, "pub.pem"));
  out = Printed([&] { EXPECT_EQ(-1, qxpem_get_pubkey("secret.pem", "wrong-pass", "pub.pem")); });
  EXPECT_FALSE(Contains(out, "wrong-pass"));
  EXPECT_FALSE(qxtest::FileExists("pub.pem"));

  // The public half equals what openssl derives.
  ASSERT_EQ(1, qxpem_get_pubkey("secret.pem", kPass, "pub.pem"));
  std::string pub = qxtest::ReadFile("pub.pem");
  EXPECT_TRUE(Contains(pub, "-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(Openssl(std::string("rsa -in secret.pem -passin pass:") + kPass + " -pubout 2>/dev/null"), pub);
  EXPECT_EQ(-1, qxpem_get_privatekey("missing.pem", buf, sizeof buf));
}

// A CA of our own, a leaf request from the command line signed by it, and a
// request of our own signed by an openssl-made CA.
class PemCertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, qxpem_create_pem("ca.key", kPass, 65537, 2048));
    ca_ = Subject("Recorder CA", "Qx Test");
    ASSERT_EQ(1, qxpem_create_signcert("ca.key", kPass, &ca_, 3650, nullptr, "ca.pem"));
  }
  PemSubjectAttr ca_;
};

TEST_F(PemCertTest, RequestCarriesSubjectInOrderAndVerifies) {
  ASSERT_EQ(1, qxpem_create_pem("leaf.key", nullptr, 65537, 1024));
  PemSubjectAttr s = Subject("cam-01.local", "Qx Cams");
  ASSERT_EQ(1, qxpem_create_certreq("leaf.key", nullptr, &s, "leaf.csr"));
  int status = 0;
  std::string out = Openssl("req -in leaf.csr -verify -noout -subject", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_TRUE(Contains(out, "verify OK")) << out;
  EXPECT_TRUE(Contains(out, "subject=C = NL, ST = Utrecht, L = Zeist, O = Qx Cams, CN = cam-01.local, "
                            "OU = Video, emailAddress = ops@example.org"))
      << out;
  out = Openssl("req -in leaf.csr -noout -text");
  EXPECT_TRUE(Contains(out, "Version: 1 (0x0)")) << out;
  EXPECT_TRUE(Contains(out, "sha256WithRSAEncryption"));

  PemSubjectAttr back;
  ASSERT_EQ(0, qxpem_get_certreq_subject("leaf.csr", &back));
  EXPECT_EQ(0, std::memcmp(&s, &back, sizeof s));
  EXPECT_EQ(-1, qxpem_get_certreq_subject("leaf.csr", nullptr));

  // No subject: an empty name.
  ASSERT_EQ(1, qxpem_create_certreq("leaf.key", nullptr, nullptr, "empty.csr"));
  EXPECT_TRUE(Contains(Openssl("req -in empty.csr -noout -subject"), "subject=\n"));
  EXPECT_EQ(-1, qxpem_create_certreq("ca.key", nullptr, &s, "x.csr"));  // encrypted, no pass phrase
}

TEST_F(PemCertTest, SelfSignedCertificateIsAVersion3Ca) {
  PemSanNode ip = {7, "127.0.0.2", nullptr};
  PemSanNode dns = {2, "nvr.local", &ip};
  PemSubjectAttr s = Subject("nvr.local", "Qx Test");
  ASSERT_EQ(1, qxpem_create_signcert("ca.key", kPass, &s, 30, &dns, "self.pem"));
  std::string text = Openssl("x509 -in self.pem -noout -text");
  EXPECT_TRUE(Contains(text, "Version: 3 (0x2)")) << text;
  EXPECT_TRUE(Contains(text, "X509v3 Basic Constraints: critical\n                CA:TRUE")) << text;
  EXPECT_TRUE(Contains(text, "X509v3 Subject Key Identifier:"));
  EXPECT_TRUE(Contains(text, "DNS:nvr.local, IP Address:127.0.0.2"));
  EXPECT_TRUE(Contains(text, "Signature Algorithm: sha256WithRSAEncryption"));
  int status = 0;
  EXPECT_TRUE(Contains(Openssl("verify -CAfile self.pem self.pem", &status), "self.pem: OK"));
  EXPECT_EQ(0, status);
  // The key identifier is the SHA-1 of the public key bits.
  std::string ski = Openssl("x509 -in self.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n'");
  std::string bits = Openssl("x509 -in self.pem -noout -pubkey | openssl asn1parse -strparse 19 -noout -out - "
                             "| openssl dgst -sha1 -r | cut -c1-40 | tr a-f A-F | tr -d '\n'");
  EXPECT_EQ(40u, ski.size()) << ski;
  EXPECT_EQ(bits, ski);

  PemSubjectAttr subject, issuer;
  ASSERT_EQ(0, qxpem_get_certificate_subject_issuer("self.pem", &subject, &issuer));
  EXPECT_EQ(0, std::memcmp(&s, &subject, sizeof s));
  EXPECT_EQ(0, std::memcmp(&s, &issuer, sizeof s));

  // A name that cannot be converted, or no days, ends the call.
  PemSanNode badIp = {7, "not-an-ip", nullptr};
  std::string out = Printed([&] { EXPECT_EQ(-1, qxpem_create_signcert("ca.key", kPass, &s, 30, &badIp, "x.pem")); });
  EXPECT_TRUE(Contains(out, "a2i_GENERAL_NAME failed ! 7 not-an-ip")) << out;
  PemSanNode dirName = {4, "section", nullptr};
  EXPECT_EQ(-1, qxpem_create_signcert("ca.key", kPass, &s, 30, &dirName, "x.pem"));
  EXPECT_EQ(-1, qxpem_create_signcert("ca.key", kPass, &s, 0, nullptr, "x.pem"));
  EXPECT_FALSE(qxtest::FileExists("x.pem"));
}

TEST_F(PemCertTest, SignsRequestsIntoCertificatesThatVerify) {
  // A request made by openssl, signed by our CA.
  int status = 0;
  Openssl("req -new -newkey rsa:1024 -nodes -keyout cli.key -subj '/CN=cli-cam/O=Cli' -out cli.csr", &status);
  ASSERT_EQ(0, status);
  PemSanNode dns = {2, "cli-cam", nullptr};
  ASSERT_EQ(1, qxpem_sign_certreq("cli.csr", "ca.pem", "ca.key", kPass, 365, &dns, "cli.pem"));
  std::string out = Openssl("verify -CAfile ca.pem cli.pem", &status);
  EXPECT_EQ(0, status) << out;
  std::string text = Openssl("x509 -in cli.pem -noout -text");
  EXPECT_TRUE(Contains(text, "Version: 3 (0x2)")) << text;
  EXPECT_TRUE(Contains(text, "X509v3 Basic Constraints: critical\n                CA:FALSE")) << text;
  EXPECT_TRUE(Contains(text, "Issuer: C = NL, ST = Utrecht, L = Zeist, O = Qx Test, CN = Recorder CA")) << text;
  EXPECT_TRUE(Contains(text, "Subject: CN = cli-cam, O = Cli"));
  EXPECT_TRUE(Contains(text, "DNS:cli-cam"));
  // Serial numbers are random, 159 bits at most.
  std::string serial = Trim(Openssl("x509 -in cli.pem -noout -serial")).substr(7);
  EXPECT_LE(serial.size(), 40u);
  EXPECT_NE(serial, Trim(Openssl("x509 -in ca.pem -noout -serial")).substr(7));

  // The leaf's key matches its certificate, the CA's does not.
  std::string cert = qxtest::ReadFile("cli.pem"), key = qxtest::ReadFile("cli.key");
  EXPECT_EQ(0, qxpem_match_pk_cert(cert.data(), static_cast<int>(cert.size()), key.data(), static_cast<int>(key.size())));
  ASSERT_EQ(1, qxpem_create_pem("other.key", nullptr, 65537, 1024));
  std::string other = qxtest::ReadFile("other.key");
  EXPECT_NE(0, qxpem_match_pk_cert(cert.data(), static_cast<int>(cert.size()), other.data(),
                                   static_cast<int>(other.size())));
  EXPECT_EQ(-1, qxpem_match_pk_cert("junk", 4, key.data(), static_cast<int>(key.size())));

  // A request whose signature does not hold is refused.
  std::string csr = Openssl("req -in cli.csr -outform DER | base64 -w0");
  Sh("echo " + csr + " | base64 -d > cli.der");
  Bytes der = ReadBytes("cli.der");
  der[der.size() - 10] ^= 1;  // inside the signature
  WriteBytes("bad.der", der);
  Openssl("req -inform DER -in bad.der -out bad.csr");
  out = Printed([&] { EXPECT_EQ(-1, qxpem_sign_certreq("bad.csr", "ca.pem", "ca.key", kPass, 365, nullptr, "bad.pem")); });
  EXPECT_TRUE(Contains(out, "X509_REQ_verify failed !")) << out;
  EXPECT_FALSE(qxtest::FileExists("bad.pem"));
  // The CA key needs its pass phrase.
  EXPECT_EQ(-1, qxpem_sign_certreq("cli.csr", "ca.pem", "ca.key", nullptr, 365, nullptr, "x.pem"));

  // Our own request, signed by a CA openssl made.
  Openssl("req -x509 -newkey rsa:1024 -nodes -keyout cli_ca.key -subj '/CN=Cli CA' -days 10 -out cli_ca.pem", &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(1, qxpem_create_pem("own.key", nullptr, 65537, 1024));
  PemSubjectAttr s = Subject("own-cam", "Qx Cams");
  ASSERT_EQ(1, qxpem_create_certreq("own.key", nullptr, &s, "own.csr"));
  ASSERT_EQ(1, qxpem_sign_certreq("own.csr", "cli_ca.pem", "cli_ca.key", nullptr, 10, nullptr, "own.pem"));
  out = Openssl("verify -CAfile cli_ca.pem own.pem", &status);
  EXPECT_EQ(0, status) << out;
  PemSubjectAttr issuer;
  ASSERT_EQ(0, qxpem_get_certificate_subject_issuer("own.pem", nullptr, &issuer));
  EXPECT_STREQ("Cli CA", issuer.commonName);
}

TEST_F(PemCertTest, BundlesEveryCertificateInOrder) {
  int status = 0;
  Openssl("req -x509 -newkey rsa:1024 -nodes -keyout a.key -subj '/CN=first' -days 5 -out a.pem", &status);
  Openssl("req -x509 -newkey rsa:1024 -nodes -keyout b.key -subj '/CN=second' -days 5 -out b.pem", &status);
  Sh("cat a.pem b.pem > ab.pem");
  PemCertFileNode second = {0, "ca.pem", nullptr};
  PemCertFileNode first = {0, "ab.pem", &second};
  ASSERT_EQ(1, qxpem_create_pkcs7(&first, "bundle.p7b"));
  std::string out = Openssl("pkcs7 -in bundle.p7b -print_certs -noout", &status);
  EXPECT_EQ(0, status) << out;
  size_t a = out.find("subject=CN = first"), b = out.find("subject=CN = second"),
         c = out.find("subject=C = NL, ST = Utrecht, L = Zeist, O = Qx Test, CN = Recorder CA");
  ASSERT_NE(std::string::npos, a) << out;
  ASSERT_NE(std::string::npos, b);
  ASSERT_NE(std::string::npos, c);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  std::string p7 = Openssl("pkcs7 -in bundle.p7b -print");
  EXPECT_TRUE(Contains(p7, "version: 1")) << p7;
  EXPECT_TRUE(Contains(p7, "type: pkcs7-data"));

  // A file with no certificate, or a damaged second one, fails the bundle.
  qxtest::WriteFile("none.pem", "nothing here\n");
  PemCertFileNode none = {0, "none.pem", nullptr};
  EXPECT_EQ(-1, qxpem_create_pkcs7(&none, "x.p7b"));
  std::string damaged = qxtest::ReadFile("a.pem") + qxtest::ReadFile("b.pem").substr(0, 200) +
                        "\n-----END CERTIFICATE-----\n";
  qxtest::WriteFile("damaged.pem", damaged);
  PemCertFileNode dam = {0, "damaged.pem", nullptr};
  EXPECT_EQ(-1, qxpem_create_pkcs7(&dam, "x.p7b"));
  EXPECT_EQ(-1, qxpem_create_pkcs7(nullptr, "x.p7b"));
  EXPECT_FALSE(qxtest::FileExists("x.p7b"));
}

TEST_F(PemCertTest, ValidityTimesAndCopies) {
  std::string pem = qxtest::ReadFile("ca.pem");
  int32_t from = 0, to = 0;
  ASSERT_EQ(0, qxpem_get_cert_expire(pem.data(), static_cast<int>(pem.size()), &from, &to));
  std::string want = Openssl("x509 -in ca.pem -noout -startdate -enddate");
  auto epoch = [&](const std::string &key) {
    size_t at = want.find(key + "=") + key.size() + 1;
    return std::stol(Sh("date -u -d '" + want.substr(at, want.find('\n', at) - at) + "' +%s"));
  };
  EXPECT_EQ(epoch("notBefore"), from);
  EXPECT_EQ(epoch("notAfter"), to);
  EXPECT_EQ(3650L * 86400, static_cast<long>(to) - from);
  EXPECT_LE(std::labs(static_cast<long>(time(nullptr)) - from), 5L);

  // A certificate that ends in 2040 reports the end of the 32-bit clock.
  int status = 0;
  Openssl("req -x509 -newkey rsa:1024 -nodes -keyout late.key -subj '/CN=late' -not_before 20240101000000Z "
          "-not_after 20400101000000Z -out late.pem",
          &status);
  if (status != 0) Openssl("req -x509 -newkey rsa:1024 -nodes -keyout late.key -subj '/CN=late' -days 6000 -out late.pem");
  std::string late = qxtest::ReadFile("late.pem");
  ASSERT_EQ(0, qxpem_get_cert_expire(late.data(), static_cast<int>(late.size()), &from, &to));
  EXPECT_EQ(0x7FFFFFFF, to);
  EXPECT_EQ(-1, qxpem_get_cert_expire("junk", 4, &from, &to));

  char buf[8192];
  int n = qxpem_get_cert("ca.pem", buf, sizeof buf);
  EXPECT_EQ(pem, std::string(buf, static_cast<size_t>(std::max(n, 0))));
  EXPECT_EQ(28, qxpem_get_cert("ca.pem", buf, 40));  // "-----BEGIN CERTIFICATE-----\n"
}

}  // namespace
