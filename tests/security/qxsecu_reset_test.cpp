// Password-reset strings: round trips, the service's code, the 24-hour
// window through the clock seam, one use per code.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "qxsecu.h"
#include "qxsecu_internal.h"
#include "sec_test_util.h"

using namespace sectest;

namespace {

int64_t g_now = 1800000000;
int64_t FakeNow() { return g_now; }

class SecuResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1800000000;
    qxsecu::SetClock(FakeNow);
  }
  void TearDown() override {
    qxsecu::SetClock(nullptr);
    qxtest::RemoveFile(qxtest::RootPath(qxsecu::kSettingsPath));  // the others expect the defaults
  }

  // The service's side: reads the string and issues the code.
  std::string ServiceCode(const char *encrypted) {
    char clear[46];
    EXPECT_EQ(0, qxsec_GetRstPswDecStr_V0000(encrypted, clear, sizeof clear));
    char code[9] = {};
    EXPECT_EQ(0, qxsecu::ResetCode(clear, code));
    return code;
  }
};

TEST_F(SecuResetTest, StringRoundTripAndSerialCheck) {
  char enc[46], clear[46];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-2024-0001", enc, sizeof enc));
  EXPECT_EQ(45u, std::strlen(enc));
  ASSERT_EQ(0, qxsec_GetRstPswDecStr_V0000(enc, clear, sizeof clear));
  EXPECT_EQ(45u, std::strlen(clear));
  EXPECT_STRNE(enc, clear);
  EXPECT_EQ(0, qxsec_CheckSNByRstPswClearStr(clear, "SN-2024-0001"));
  EXPECT_EQ(-1, qxsec_CheckSNByRstPswClearStr(clear, "SN-2024-0002"));

  // Two strings for one serial differ (fresh random material).
  char enc2[46];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-2024-0001", enc2, sizeof enc2));
  EXPECT_STRNE(enc, enc2);

  // A changed character is no reset string any more.
  for (int at : {1, 20, 44}) {
    char bad[46];
    std::memcpy(bad, enc, sizeof bad);
    bad[at] = bad[at] == '0' ? '1' : '0';
    EXPECT_EQ(-4, qxsec_GetRstPswDecStr_V0000(bad, clear, sizeof clear)) << at;
  }
  std::string cut(clear);
  cut[10] = cut[10] == 'a' ? 'b' : 'a';
  EXPECT_EQ(-4, qxsec_CheckSNByRstPswClearStr(cut.c_str(), "SN-2024-0001"));
  EXPECT_EQ(-2, qxsec_CheckSNByRstPswClearStr(cut.substr(0, 44).c_str(), "SN-2024-0001"));

  EXPECT_EQ(-2, qxsec_GetRstPswEncStr_V0000("SN", enc, 45));
  EXPECT_EQ(-2, qxsec_GetRstPswEncStr_V0000(nullptr, enc, sizeof enc));
  EXPECT_EQ(-2, qxsec_GetRstPswDecStr_V0000(enc2, clear, 45));
  EXPECT_EQ(-4, qxsec_GetRstPswDecStr_V0000("short", clear, sizeof clear));
}

TEST_F(SecuResetTest, CodeWorksOnceWithinADay) {
  char enc[46];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-7", enc, sizeof enc));
  std::string code = ServiceCode(enc);
  ASSERT_EQ(8u, code.size());

  EXPECT_EQ(-6, qxsec_CheckRstPswSafeCode("SN-7", code.substr(0, 7).c_str()));
  EXPECT_EQ(-6, qxsec_CheckRstPswSafeCode("SN-7", (code + "X").c_str()));
  EXPECT_EQ(-2, qxsec_CheckRstPswSafeCode(nullptr, code.c_str()));
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-8", code.c_str()));  // another serial
  std::string wrong = code;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-7", wrong.c_str()));

  g_now += 24 * 3600;  // the last second of the window
  std::string lower = code;
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(0, qxsec_CheckRstPswSafeCode("SN-7", lower.c_str()));
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-7", code.c_str())) << "a code works once";

  // A day and a second later the code is dead; a clock set back too.
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-7", enc, sizeof enc));
  code = ServiceCode(enc);
  g_now += 24 * 3600 + 1;
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-7", code.c_str()));
  g_now -= 2 * (24 * 3600 + 1);
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-7", code.c_str()));

  // Only the latest string's code holds.
  g_now = 1800000000;
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-7", enc, sizeof enc));
  std::string first = ServiceCode(enc);
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-7", enc, sizeof enc));
  std::string second = ServiceCode(enc);
  EXPECT_EQ(-1, qxsec_CheckRstPswSafeCode("SN-7", first.c_str()));
  EXPECT_EQ(0, qxsec_CheckRstPswSafeCode("SN-7", second.c_str()));
}

TEST_F(SecuResetTest, RsaStringsReadByOpensslAndBack) {
  const char *resetPass = "reset-Pass-8821";
  std::string path = qxtest::RootPath(qxsecu::kSettingsPath);
  qxtest::WriteFile(path, std::string("reset_passphrase=") + resetPass + "\n");
  chmod(path.c_str(), 0600);
  int status = 0;
  Sh(std::string("openssl genrsa -aes256 -passout pass:") + resetPass + " -traditional -out rst.key 1024 && "
         "openssl rsa -in rst.key -passin pass:" + resetPass + " -pubout -out rst.pub",
     &status);
  ASSERT_EQ(0, status);

  unsigned char enc[129];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0001("SN-RSA", "rst.pub", enc, sizeof enc));
  WriteBytes("rst.enc", Bytes(enc, enc + 128));
  std::string clear = Sh(std::string("openssl pkeyutl -decrypt -inkey rst.key -passin pass:") + resetPass +
                         " -pkeyopt rsa_padding_mode:oaep -in rst.enc");
  ASSERT_EQ(45u, clear.size()) << clear;
  EXPECT_EQ(0, qxsec_CheckSNByRstPswClearStr(clear.c_str(), "SN-RSA"));

  char back[46];
  ASSERT_EQ(0, qxsec_GetRstPswDecStr_V0001(enc, "rst.key", back, sizeof back));
  EXPECT_EQ(clear, back);
  // The code of that string is accepted once.
  char code[9];
  ASSERT_EQ(0, qxsecu::ResetCode(back, code));
  EXPECT_EQ(0, qxsec_CheckRstPswSafeCode("SN-RSA", code));

  // openssl's OAEP of something that is no reset string is refused.
  qxtest::WriteFile("other", std::string(45, 'x'));
  Sh("openssl pkeyutl -encrypt -pubin -inkey rst.pub -pkeyopt rsa_padding_mode:oaep -in other -out other.enc");
  Bytes other = ReadBytes("other.enc");
  EXPECT_EQ(-4, qxsec_GetRstPswDecStr_V0001(other.data(), "rst.key", back, sizeof back));
  EXPECT_EQ(-5, qxsec_GetRstPswDecStr_V0001(enc, "missing.key", back, sizeof back));
  // A string that could not be handed out leaves the latest one valid.
  unsigned char enc2[129];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0001("SN-RSA", "rst.pub", enc2, sizeof enc2));
  ASSERT_EQ(0, qxsec_GetRstPswDecStr_V0001(enc2, "rst.key", back, sizeof back));
  EXPECT_EQ(-5, qxsec_GetRstPswEncStr_V0001("SN-RSA", "missing.pub", enc, sizeof enc));
  ASSERT_EQ(0, qxsecu::ResetCode(back, code));
  EXPECT_EQ(0, qxsec_CheckRstPswSafeCode("SN-RSA", code));
  EXPECT_EQ(-2, qxsec_GetRstPswEncStr_V0001("SN", "rst.pub", enc, 128));
  EXPECT_EQ(-2, qxsec_GetRstPswDecStr_V0001(enc, "rst.key", back, 45));
  // The reset key needs the configured pass phrase.
  qxtest::WriteFile(path, "reset_passphrase=other\n");
  EXPECT_EQ(-4, qxsec_GetRstPswDecStr_V0001(enc, "rst.key", back, sizeof back));
}

TEST_F(SecuResetTest, ResetKeySettingChangesTheCipher) {
  char enc[46], clear[46];
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-K", enc, sizeof enc));
  std::string path = qxtest::RootPath(qxsecu::kSettingsPath);
  qxtest::WriteFile(path, "reset_key=per-installation-key\n");
  chmod(path.c_str(), 0600);
  EXPECT_EQ(-4, qxsec_GetRstPswDecStr_V0000(enc, clear, sizeof clear));
  ASSERT_EQ(0, qxsec_GetRstPswEncStr_V0000("SN-K", enc, sizeof enc));
  EXPECT_EQ(0, qxsec_GetRstPswDecStr_V0000(enc, clear, sizeof clear));
  chmod(path.c_str(), 0604);
  EXPECT_EQ(-3, qxsec_GetRstPswDecStr_V0000(enc, clear, sizeof clear));
}

}  // namespace
