// Camera events: subscriptions (pull point or Notify), their upkeep by one
// event thread per streaming object, the Notify listener, and the
// translation of event messages into the manager's alarm reports.
#ifndef ONVIF_EVENTS_H
#define ONVIF_EVENTS_H

#include <string>

#include "plugin/onvif_types.h"

struct soap;
class _wsnt__Notify;

namespace onvif {

/* Port of the Notify consumer the cameras post to. */
#define ONVIF_NOTIFY_PORT 8082

/* ---- SOAP side (the caller holds the channel guard; it is released
 * during each exchange). A subscription made while the object was reset
 * (EventRunHolds) is not kept: it is ended at once with the credentials it
 * was made with, and the call fails. ---- */
int onvif_CreatePullPointSubscription(TVChan *channel);
int onvif_Renew(TVChan *channel);
int onvif_PullMessages(TVChan *channel);
int onvif_Subscription(TVChan *channel);
/* Sends Unsubscribe from a short-lived thread of its own; 0 when started. */
int onvif_UnSubscription(TVChan *channel);
/* Hands a Notify to the object whose subscription it belongs to. An object
 * whose lock is held elsewhere is not waited for: the Notify is kept and
 * offered again by the listener's loop. */
int ChannelNotifyDispatch(struct soap *soap, _wsnt__Notify *notify);
/* Serves one Notify request on an accepted connection of `soap`. */
int inner_ServeNotify(struct soap *soap);
/* The listener: binds port 8082, serves one connection at a time while the
 * plug-in runs; `keepAlive` is applied to every socket. -1 when the port
 * cannot be bound. */
int inner_NotifyListenRun(int (*keepAlive)(int socket));

/* Whether the stream an exchange of event run `run` started for is still
 * there once the exchange has let the channel guard go: streaming, and not
 * reset meanwhile (a reset ends the object's run, m_iEventThread; a later
 * connect starts another). The caller holds the channel guard. */
inline bool EventRunHolds(const TVChan *chan, int run) {
  return chan->m_iConnectStat == 2 && chan->m_tEventManager.m_iEventThread == run;
}

/* ---- plug-in side ---- */
int ChannelEventProcess(TVChan *chan);
/* The body of an object's event thread; `run` is an EventRun it owns. */
void *ChannelEventHandle(void *run);
/* One pull-point step of event run `run`: -1 ends the run. */
int ChannelPullMessagesProcess(TVChan *chan, int run);
void *TaskOnvifListenProcess(void *arg);
int SetListenKeepAlive(int socket);
/* Starts the listener thread once (Init, when the marker file existed). */
int OnvifNotifyListenStart(void);
/* Non-zero from the start until the listener thread has closed its socket
 * and ended (it ends within a second of the plug-in stopping). */
int OnvifNotifyListenRunning(void);
/* Ends the object's subscription when it holds one: the Unsubscribe goes
 * out from a thread of its own (bounded by the exchange deadline), and the
 * object forgets the subscription whether the camera answers or not. The
 * caller holds the channel guard. */
void inner_EventUnsubscribe(TVChan *chan);
/* Clears the subscription state of an object (not the alarm states). */
void inner_EventStateClear(TVChan *chan);
/* Sets the four alarm states to 0 and reports each. */
void inner_AlarmStatesClear(TVChan *chan);

/* Classification of one event message. `text` is the message's XML (with
 * its data part written as "<tt:Data>...</tt:Data>"), `topic` its topic,
 * `firstValue` the value of its first data item (null when none). */
enum { EVENT_PULL = 0, EVENT_NOTIFY = 1 };
int inner_EventState(const std::string &text, const char *firstValue, int variant);
void inner_EventClassify(TVChan *chan, const std::string &text, const std::string &topic, const char *firstValue,
                         int variant);
/* Tamper TRUE older than 2 s of uptime ends with a report of 0. */
void inner_TamperAutoEnd(TVChan *chan);
/* True when the numeric address `peer` is the host of `hostOrUrl` (a bare
 * address or a URL); IPv4-mapped IPv6 peers compare as IPv4. */
bool inner_PeerIsHost(const char *peer, const char *hostOrUrl);

}  // namespace onvif

#endif
