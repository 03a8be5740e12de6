/*
 * Drives a talk record and turns the peer's text log into values that tests can compare. A Probe
 * hands itself to the record as the callback argument; the callbacks raise atomic counters and
 * store the abilities under a mutex, while the waits poll those counters. The log readers keep no
 * state between calls, so a growing log can be parsed again from its start.
 */
#include "talk_peer.h"

#include <ctype.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>

#include "qx_test.h"
#include "relaycast.h"
#include "talk_session.h"

namespace vxtest {

using std::chrono::milliseconds;

void Setup(int tickMs) {
  rtsp_client_start(1);
  voxlane::g_tickMs = tickMs;
}

bool SessionsGone() {
  return qxtest::WaitFor([] { return voxlane::g_liveSessions.load() == 0; }, milliseconds(10000));
}

Probe::Probe() = default;

Probe::~Probe() {
  // A live session still holds this probe as its callback argument, so it is ended and waited for
  // before the members go away.
  if (rec.inited) {
    talk_end(&rec);
    SessionsGone();
  }
}

int Probe::Start(const std::string &url, int netMode, const char *user, const char *password) {
  // The value -2 marks a refused set-up, as distinct from a result of talk_start.
  if (rtsp_nvs_talk_struct_init(&rec, OnPlay, OnAbility, OnError, this) != 0) return -2;
  return talk_start(&rec, url.c_str(), netMode, user, password);
}

int Probe::Send(const void *data, int length, int encoder, int rate) {
  return talk_send(&rec, data, length, encoder, rate);
}

int Probe::End() { return talk_end(&rec); }

bool Probe::WaitPlay() {
  // An error ends the wait early, but the result is true only if a play was counted.
  return qxtest::WaitFor([&] { return plays.load() > 0 || errors.load() > 0; }, milliseconds(15000)) &&
         plays.load() > 0;
}

bool Probe::WaitError() { return qxtest::WaitFor([&] { return errors.load() > 0; }, milliseconds(15000)); }

std::vector<TalkAbility> Probe::Abilities() {
  std::lock_guard<std::mutex> lock(mu_);
  return abilities_;
}

void Probe::OnPlay(void *u) { ++static_cast<Probe *>(u)->plays; }

void Probe::OnAbility(void *u, const TalkAbility *list, int count) {
  Probe *p = static_cast<Probe *>(u);
  std::lock_guard<std::mutex> lock(p->mu_);
  p->abilities_.assign(list, list + count);
  // Raised after the list is stored, so a test that has seen the count reads a filled list.
  ++p->abilityCalls;
}

void Probe::OnError(void *u) { ++static_cast<Probe *>(u)->errors; }

std::vector<Request> Requests(const std::string &log) {
  std::vector<Request> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "REQ ") == 0) {
      Request r;
      std::istringstream w(line.substr(4));
      w >> r.method >> r.url;
      out.push_back(r);
    } else if (line.compare(0, 2, "H ") == 0 && !out.empty()) {
      // Splits at the first colon, which leaves later colons, as in a URL, inside the value.
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(2, colon - 2);
      for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      out.back().headers[name] = line.substr(v);
    }
  }
  return out;
}

std::vector<Packet> Packets(const std::string &log) {
  std::vector<Packet> out;
  std::istringstream in(log);
  std::string line, via;
  while (std::getline(in, line)) {
    // The transport line applies to the RTP lines that follow it, until another one replaces it.
    if (line.compare(0, 4, "TCP ") == 0 || line == "UDP") {
      via = line;
    } else if (line.compare(0, 4, "RTP ") == 0) {
      Packet p;
      std::istringstream w(line.substr(4));
      std::string ssrc, hex;
      w >> p.pt >> p.seq >> p.ts >> p.marker >> ssrc >> hex;
      p.ssrc = static_cast<uint32_t>(strtoul(ssrc.c_str(), nullptr, 16));
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        p.payload.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
      p.via = via;
      out.push_back(p);
    }
  }
  return out;
}

int Count(const std::vector<Request> &reqs, const std::string &method) {
  int n = 0;
  for (const Request &r : reqs) n += r.method == method;
  return n;
}

}  // namespace vxtest
