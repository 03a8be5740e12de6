// The talk client's test kit: a talk record that records its callbacks,
// and readers of what the scripted back-channel peer logged.
#ifndef VOXLANE_TEST_TALK_PEER_H
#define VOXLANE_TEST_TALK_PEER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "voxlane.h"

namespace vxtest {

// Starts the RTSP loop once and shortens the session tick to `tickMs`.
void Setup(int tickMs = 20);
// True once every session of the process has been freed.
bool SessionsGone();

class Probe {
 public:
  Probe();
  ~Probe();
  int Start(const std::string &url, int netMode, const char *user = "admin", const char *password = "secret");
  int Send(const void *data, int length, int encoder, int rate);
  int End();
  bool WaitPlay();
  bool WaitError();
  std::vector<TalkAbility> Abilities();

  RtspNvsTalk rec{};
  std::atomic<int> plays{0}, errors{0}, abilityCalls{0};

 private:
  static void OnPlay(void *u);
  static void OnAbility(void *u, const TalkAbility *list, int count);
  static void OnError(void *u);
  std::mutex mu_;
  std::vector<TalkAbility> abilities_;
};

struct Request {
  std::string method, url;
  std::map<std::string, std::string> headers;  // lower-case names
};
struct Packet {
  std::string via;  // "TCP <channel>" or "UDP"
  int pt = 0, marker = 0;
  uint32_t seq = 0, ts = 0, ssrc = 0;
  std::string payload;
};

std::vector<Request> Requests(const std::string &log);
std::vector<Packet> Packets(const std::string &log);
int Count(const std::vector<Request> &reqs, const std::string &method);

}  // namespace vxtest

#endif
