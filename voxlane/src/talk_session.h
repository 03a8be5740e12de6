// One talk session to a camera's audio back-channel: the RTSP exchange on
// the outside library's loop, the tracks it set up and the sender.
#ifndef VOXLANE_TALK_SESSION_H
#define VOXLANE_TALK_SESSION_H

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "relaycast.h"
#include "talk_sdp.h"
#include "voxlane.h"

namespace voxlane {

// RTSP states (RFC 2326 Appendix A).
enum RtspState { kStateInit = 0, kStateReady = 1, kStatePlaying = 2, kStateRecording = 3 };
// Transport of the session's RTP.
enum Transport { kTransportUdp = 0, kTransportTcp = 1 };
// SETUP state of a track.
enum SetupState { kSetupNone = 0, kSetupSent = 1, kSetupDone = 2 };

// What the talk layer is told.
struct SessionCallbacks {
  void (*onPlay)(rtsp_session *s);
  void (*onError)(rtsp_session *s);
};

struct TrackState {
  int interleaved[2] = {-1, -1};
  int serverPort[2] = {-1, -1};
  int clientPort[2] = {-1, -1};
  udpskt *rtp = nullptr;
  udpskt *rtcp = nullptr;
};

struct SendBuffer;

// The tick of the session timer, in ms (1000; tests shorten it).
extern std::atomic<int> g_tickMs;
// Sessions not yet freed (for the tests' clean-state checks).
extern std::atomic<int> g_liveSessions;
// RTP port of the next client pair (even, 30000 to 49998, then round).
int rtsp_client_get_udp_port();
// Test seam: the next pair counter (0 to 9999).
void rtsp_client_set_udp_counter(int counter);

}  // namespace voxlane

struct rtsp_session {
  std::mutex lock;
  int refs = 1;
  bool released = false;
  rtsp_connection *conn = nullptr;
  std::atomic<int> state{voxlane::kStateInit};
  int transport = voxlane::kTransportTcp;
  voxlane::TrackState tracks[voxlane::kTrackCount];
  std::mutex sendLock;
  rtp_ctx *rtp = nullptr;
  int rtpEncoder = -1;  // the encoder and rate the context was made for
  int rtpRate = 0;
  voxlane::SendBuffer *sendBuf = nullptr;
  int requested = 0;  // bit mask over the tracks
  const voxlane::SdpMedia *selected[voxlane::kTrackCount] = {};
  int setupState[voxlane::kTrackCount] = {};
  std::unique_ptr<voxlane::SdpSession> description;
  uint32_t methodMask = 0;
  bool keepAlive = false;
  int authMethod = 0;   // method of the last 401 answered with credentials
  int authRefusals = 0; // 401s in a row for that method
  char url[512] = {};
  char user[50] = {};
  char password[50] = {};
  voxlane::SessionCallbacks cbs{};
  std::recursive_mutex cbLock;
  RtspNvsTalk *talk = nullptr;
  struct Command {
    int ticks;
    void (*fn)(rtsp_session *s, void *arg);
    void *arg;
  };
  std::mutex cmdLock;
  std::list<Command> commands;  // newest first
  std::mutex abilityLock;
  std::vector<TalkAbility> abilities;
};

namespace voxlane {

rtsp_session *rtsp_talk_start(const char *url, int netMode, const char *user, const char *password,
                              const SessionCallbacks *cbs, RtspNvsTalk *talk);
int rtsp_talk_stop(rtsp_session *s);
void rtsp_session_incref(rtsp_session *s);
void rtsp_session_decref(rtsp_session *s);
void rtsp_session_free(rtsp_session *s);
void rtsp_session_delay_free(rtsp_session *s);
int rtsp_session_add_timer_cmd(rtsp_session *s, int ticks, void (*fn)(rtsp_session *, void *), void *arg);
// A copy of the ability list and its count, or -1 when empty.
int rtsp_client_session_get_audio_out_ability(rtsp_session *s, std::vector<TalkAbility> *copy);
// Sends one buffer of audio on the back-channel; always 0.
int rtsp_talk_data_process(rtsp_session *s, int encoder, int sampleRate, const void *data, int length);
// Frees the sender of a session (last reference).
void SendBufferFree(rtsp_session *s);
// Opens the client UDP pair of a track (5 attempts); false after the last.
bool OpenClientPorts(rtsp_session *s, TrackState *t);

}  // namespace voxlane

#endif
