// ONVIF enabling over the camera's HTTP interface, against the fake
// camera's Digest-protected ISAPI resources on 127.0.0.2.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/onvif_types.h"
#include "qx_peer.h"
#include "vendor/hikvision.h"

using namespace onvif;

namespace {

// The fake camera for one test, configured by the JSON members the constructor puts into its
// "http" object. A test builds it, points a Device record at its port, runs hk_Onvif and then
// compares what Calls reads back from the log.
struct Http {
  std::unique_ptr<qxtest::PeerScript> peer;
  explicit Http(const std::string &http) {
    peer.reset(new qxtest::PeerScript("hk_device.py", "'{\"udp\": false, \"http\": {" + http + "}}'", "{log}"));
  }
  // Requests that passed the Digest check, as "METHOD path body".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::string all = peer->log();
    size_t pos = 0;
    // A last line without a line feed gives npos as its end: substr then takes the rest, and the
    // next find, starting at npos, ends the loop.
    while ((pos = all.find("\"type\": \"http\"", pos)) != std::string::npos) {
      size_t end = all.find('\n', pos);
      std::string line = all.substr(pos, end - pos);
      pos = end;
      if (line.find("\"authorised\": true") == std::string::npos) continue;
      auto field = [&](const char *k) {
        // The 5 stands for the two quotes around the key, the colon, the blank and the value's
        // opening quote: for path, 4 + 5 = 9 characters are skipped. The field must be present and
        // its value must hold no quote.
        size_t a = line.find(std::string("\"") + k + "\": \"") + strlen(k) + 5;
        return line.substr(a, line.find('"', a) - a);
      };
      // An empty body still leaves the blank after the path, hence the trailing blanks in the
      // expected GET lines.
      out.push_back(field("method") + " " + field("path") + " " + field("body"));
    }
    return out;
  }
};

class HkOnvif : public ::testing::Test {
 protected:
  void SetUp() override {
    hk_SetConnectEnable(2);
    hk_SetCurlLibrary("libcurl.so");
  }
  void TearDown() override { hk_SetConnectEnable(0); }
  static std::unique_ptr<TNvsCtrl> Device(int port, const char *password) {
    std::unique_ptr<TNvsCtrl> d(new TNvsCtrl());
    snprintf(d->m_tNvsInfo.m_serIP, sizeof(d->m_tNvsInfo.m_serIP), "127.0.0.2");
    d->m_tNvsInfo.m_iPort = port;
    snprintf(d->m_tNvsInfo.m_strUserName, sizeof(d->m_tNvsInfo.m_strUserName), "admin");
    snprintf(d->m_tNvsInfo.m_strUserPsw, sizeof(d->m_tNvsInfo.m_strUserPsw), "%s", password);
    return d;
  }
};

TEST_F(HkOnvif, SwitchesOnvifOnAndAddsTheRecorderAsItsAdministrator) {
  const std::string body =
      "<UserList><User><id>0</id><userName>admin</userName><password>Cam12345</password>"
      "<userType>administrator</userType></User></UserList>";
  struct Case {
    const char *name;
    std::string http;
    const char *password;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      {"factory-new camera", "\"enable\": \"false\", \"users\": []", "Cam12345", 0,
       {"GET /ISAPI/System/Network/Integrate ",
        "PUT /ISAPI/System/Network/Integrate <Integrate><ONVIF><enable>true</enable><certificateType>"
        "digest&amp;basic</certificateType></ONVIF></Integrate>",
        "GET /ISAPI/Security/ONVIF/users ", "POST /ISAPI/Security/ONVIF/users " + body}},
      // Answers in several pieces: the head must stay to find "admin".
      {"already enabled, answers in pieces", "\"enable\": \"true\", \"users\": [\"operator\", \"admin\"], \"split\": true",
       "Cam12345", HK_ONVIF_READY,
       {"GET /ISAPI/System/Network/Integrate ", "GET /ISAPI/Security/ONVIF/users "}},
      {"credentials refused", "\"enable\": \"false\", \"users\": []", "Wrong999", -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Http cam(c.http);
    ASSERT_TRUE(cam.peer->ok());
    auto dev = Device(cam.peer->port(), c.password);
    EXPECT_EQ(c.result, hk_Onvif(dev.get()));
    // Comparing the whole list checks order and surplus requests too. An empty list means that no
    // request passed the Digest check, not that none was sent.
    EXPECT_EQ(c.calls, cam.Calls());
  }
}

TEST_F(HkOnvif, NothingGoesOutWithoutTheLibraryOrWhileSwitchedOff) {
  Http cam("\"enable\": \"false\", \"users\": []");
  ASSERT_TRUE(cam.peer->ok());
  auto dev = Device(cam.peer->port(), "Cam12345");
  hk_SetCurlLibrary("libcurl-not-here.so");
  EXPECT_EQ(-1, hk_Onvif(dev.get()));
  // With the library name valid again, the 0 below can only come from the switch, not from a
  // failed load.
  hk_SetCurlLibrary("libcurl.so");
  hk_SetConnectEnable(0);
  EXPECT_EQ(0, hk_Onvif(dev.get()));
  // The raw log is searched instead of Calls, so that even a request without valid credentials
  // would be noticed.
  EXPECT_EQ(std::string::npos, cam.peer->log().find("\"type\": \"http\""));
}

}  // namespace
