// Internal state and functions of the IP-channel manager.
#ifndef FEEDBAY_INTERNAL_H
#define FEEDBAY_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstring>
#include <functional>

#include "feedbay.h"
#include "feedbay_module.h"
#include "qx_shared.h"
#include "qxhost_display.h"

#define FEEDBAY_LOG "feedbay"
#define FEEDBAY_LIST_BUFFER 3400
#define FEEDBAY_DEVICE_THREADS 4 /* channel workers */
#define FEEDBAY_COM_RING_SIZE 102400
// A talk start the camera has not confirmed by then is dropped.
#define FEEDBAY_TALK_CONFIRM_MS 6000

#define FEEDBAY_GUARD_RULES 14

// A display bound to a channel: the host's object, the request rectangle
// scaled to the stream, and a pointer to it (NULL: the whole picture).
struct TVoBin {
  TVo *m_pVo;
  QxVoRect m_tRect;
  QxVoRect *m_ptRect;
};

// The channel record. Its first members are the published TIpChanHead; the
// whole record is padded to the size the host expects of it.
//
// Threads that touch a record: the host's (entry points, alarm polls, the
// dump), the plug-ins' event and data threads, the timer, the preview
// workers, the no-video watcher and the talk sender. One rule holds for
// every word:
// - a word some thread touches without the record's lock (m_tMutex,
//   ChanLock) is a qx::Shared: loaded and stored atomically on every side
//   (a plain access of it, or a copy of the record, does not compile; GCC
//   also warns of a memcpy or memset of the record);
// - every other word is touched only under the record's lock, except the
//   words marked "fixed": set before the record is published (before
//   CreateChannel returns and its first Connect; a stream record before its
//   main record holds it) and unchanged until no thread can reach it.
// m_FeedbayInfor keeps the layout of the published TIpChanInfor: it is
// under the lock, and its word m_iEnable, read without it too, is accessed
// only through inner_ChanEnabled, inner_InforOf and inner_SetInfor.
// A stream record (second or third stream, m_iSubStreamFlag 1 or 2) is
// reached only through its main record: its locked words are under the
// main record's locks, and its own locks are never taken.
//
// The locks of a record and what a thread may hold while it calls out (the
// host's callbacks, a plug-in's slots) are described with the call rule
// below the record.
struct TIpChan {
  union {
    struct {
      // Published head (feedbay.h); all fixed but the host's callback.
      int32_t m_iChanNo;
      IpChanSetAttr m_pSetAttribute;
      IpChanGetAttr m_pGetAttribute;
      IpChanDoCmd m_pDoCmd;
      IpChanGetLoad m_pGetLoad;
      qx::Shared<IpChanCallback> m_pCallback;  // the host writes it after creation
      TAlarm *m_pAlarm[FEEDBAY_ALARM_OBJECTS];
      int32_t m_iHostChanNo;  // unmapped host channel number

      // Identity and connection.
      int32_t m_iLogicNo;  // fixed
      int32_t m_iSlot;     // fixed (set under the table lock before any thread holds it)
      qx::Shared<NvsModule *> m_pModule;
      qx::Shared<void *> m_pMchan;
      qx::Shared<int32_t> m_iSata;  // 0 idle, 1 connecting, 2 connected, 3 failed
      qx::Shared<int32_t> m_iConnectFail;
      qx::Shared<int32_t> m_iCmdFailReason;
      qx::Shared<int32_t> m_iDataFailReason;
      qx::Shared<int32_t> m_iHeartExempt;
      pthread_mutex_t m_tMutex;       // the record mutex (ChanLock); recursive
      pthread_mutex_t m_tFieldMutex;  // the field lock (FieldLock)
      // The channel information and the connection record: under the field
      // lock (changed, but for the decryption password, only by the holder
      // of the connection lock).
      TIpChanInfor m_FeedbayInfor;
      TNVSITEM m_FeedbayMsg;
      // Mirrors of what the lock-free getters and the dump read of them,
      // stored with every change of the channel information.
      qx::Shared<int32_t> m_iConfigured;  // IsIpChanConfiged of the information
      qx::Shared<int32_t> m_iServerType;  // the information's (and the connection record's) server type
      qx::Shared<char> m_cAddress[40];    // the information's device address
      // The second stream's connection text: three fixed fields (address,
      // proxy, decryption password); written by its setter under the
      // connection lock.
      qx::Shared<char> m_cSubStream[256];
      int32_t m_iAudioSample;  // fixed

      // Package-hub objects (fixed); stream records share the main record's.
      void *m_pDataCenter[3];  // main, second, picture stream
      void *m_pMirrorCenter;
      void *m_pPicMirrorCenter;
      qx::Shared<int32_t> m_iMirrorEnable;
      qx::Shared<int32_t> m_iPicMirrorEnable;
      void *m_pPreviewFifo;
      void *m_pTalkFifo;
      qx::Shared<void *> m_pTalkCenter;
      qx::Shared<int32_t> m_iTalkState;  // 0 off, 2 start requested, 1 talking
      qx::Shared<int32_t> m_iTalkWait;
      int32_t m_iTalkAbility;
      qx::Shared<int32_t> m_iPackCount;

      // Streams. A stream record is linked and unlinked with its main
      // record's connection lock and record mutex held: a holder of either
      // follows these pointers as they are; any other thread takes a
      // reference (inner_StreamRef). A stream record lives while its link or
      // a reference holds it.
      qx::Shared<TIpChan *> m_pSIpChan;
      qx::Shared<TIpChan *> m_pPicIpChan;
      TIpChan *m_pParentChan;    // fixed
      int32_t m_iSubStreamFlag;  // fixed: 0 main, 1 second, 2 third
      // References of a stream record: its link's, every holder's and the
      // reports' naming it.
      qx::Shared<int32_t> m_iRefs;
      qx::Shared<int32_t> m_iFollowers;     // main record: threads between a link's load and its reference
      qx::Shared<int32_t> m_iStreamsAlive;  // main record: its stream records not yet freed
      // Slot calls in flight on the record's handle (SlotLink): a
      // disconnect detaches the handle, then waits for them.
      qx::Shared<int32_t> m_iHandleUsers;
      // The connection lock of a main record (ConnHold, inner_ConnRun): the
      // holding thread, its depth and the changes handed to it, all under
      // m_tConnMutex.
      pthread_mutex_t m_tConnMutex;
      pthread_cond_t m_tConnCond;
      pthread_t m_tConnOwner;
      int32_t m_iConnDepth;
      void *m_pConnQueue;
      qx::Shared<int32_t> m_iDestroyed;  // main record: DestroyChannel has begun
      qx::Shared<int32_t> m_iPreviewStream;
      int32_t m_iSubStreamRequest;

      // Preview and display: the display commands change the bindings and
      // the decoder under the record's mutex, the preview worker feeds them
      // under it.
      qx::Shared<TVdecChan *> m_pVDecChan;
      qx::Shared<int32_t> m_iVDecState;  // 0 ok, -1 the last creation failed
      TVoBin m_tVoBin[FEEDBAY_MAX_DISPLAYS];
      qx::Shared<int32_t> m_iTVoNum;
      qx::Shared<int32_t> m_iDisplayEnable;
      qx::Shared<int32_t> m_iNoVideo;  // 1 once the host heard "no video"; -1 at creation
      int32_t m_iDecoderChoice;  // preview choice the decoder was made for
      int32_t m_iPreviewBound;   // the preview fifo is bound
      int32_t m_iBoundStream;    // to the data centre of: 0 main, 1 second stream
      int32_t m_iOffLineShown;   // the no-video handling of this disconnection ran
      void *m_pPack;             // package in hand
      void *m_pPackCopy;         // its decrypted copy
      FrameHeader m_tPackHead;   // the package's header, checked against its size
      int32_t m_iStages;         // kStage* done
      int32_t m_iFetchStarted;
      int64_t m_llNextFetch;     // monotonic ms
      qx::Shared<int32_t> m_iCryptWait;  // encrypted frames not decodable until an I-frame
      int32_t m_iRefusals;       // frames the decoder refused
      int32_t m_iAudioThin;      // packages seen by the audio thinning
      qx::Shared<int32_t> m_iLostAudio;  // packages whose audio was thinned away
      int32_t m_iAudioResume;    // next audio block to send
      int32_t m_iAudioFails;     // refused sends in a row
      int32_t m_iRingOffset;     // bytes of the package's audio the first ring took
      int32_t m_iRing2Done;
      // Audio preview and byte rings (commands 0x12, 0x13, 0x20, 0x21).
      int32_t m_iAudioPreview;
      int32_t m_iAudioDevice;
      qx::Shared<int32_t> m_iAudioHandle;  // -1 none
      int32_t m_iAudioOutType;   // encoder type the output was started for
      int32_t m_iAudioOutBlock;  // block size it was started with
      void *m_pRing[2];
      int32_t m_iRingUsers;      // rings and audio preview
      // Snapshot (command 4).
      int32_t m_iSnapTime;       // uptime s at which m_pSnapMsg was stored
      int32_t m_iSnapIpcNvr;     // fixed: non-zero: the camera takes the picture; no attribute sets it
      qx::Shared<int32_t> m_iCmdCount;  // command 0x18
      // Host data centres of user data (fixed: no part of the manager fills them).
      void *m_pUserDc[2];
      int32_t m_iUserDcType[2];
      // Guard links per rule: event type, sound, laser, white light (fixed:
      // nothing fills them either, so their getters answer 0).
      int32_t m_iGuardLink[FEEDBAY_GUARD_RULES][4];

      // Stream parameters reported by the plug-in.
      qx::Shared<int32_t> m_iVencType;
      qx::Shared<int32_t> m_iWidth;
      qx::Shared<int32_t> m_iHeight;
      qx::Shared<int32_t> m_iFrameRate;
      qx::Shared<int32_t> m_iIFrameRate;
      qx::Shared<int32_t> m_iBitRate;
      qx::Shared<int32_t> m_iVideoQuality;
      int32_t m_iInputNorm;  // fixed
      qx::Shared<int32_t> m_iVideoSize;
      qx::Shared<char> m_cReport1006[64];
      qx::Shared<char> m_cReport54[64];

      // Connection reports.
      qx::Shared<int32_t> m_iVideoStd;      // video standard of report 1
      qx::Shared<int32_t> m_iSubWidth;      // main record: its second stream's size
      qx::Shared<int32_t> m_iSubHeight;
      qx::Shared<int32_t> m_isVencType;     // main record: its second stream's encoder index
      qx::Shared<int32_t> m_iStreamChange;  // pending stream changes for the preview worker
      qx::Shared<int32_t> m_iAttr61;
      qx::Shared<int32_t> m_iVcaEnable;
      qx::Shared<int32_t> m_iConnectChanges;

      // Alarm latches and settings.
      qx::Shared<int32_t> m_iAlarmIn;
      qx::Shared<int32_t> m_iMotion;
      qx::Shared<int32_t> m_iVehicleMotion;
      qx::Shared<int32_t> m_iVideoLoss;
      qx::Shared<int32_t> m_iVideoCover;
      qx::Shared<int32_t> m_iAlarm258;
      qx::Shared<int32_t> m_iAlarm259;
      qx::Shared<int32_t> m_iSet205;
      qx::Shared<int32_t> m_iSet220;
      qx::Shared<int32_t> m_iSet221;
      qx::Shared<int32_t> m_iMDAlarmEnable;
      qx::Shared<int32_t> m_iSmartState[14][99];
      qx::Shared<int32_t> m_iSmartCount[14][99];
      qx::Shared<int32_t> m_iFaceAlarm[86];  // word 20: m_iPreState
      qx::Shared<int32_t> m_iAlertAlarm[6];
      qx::Shared<int32_t> m_iIsFishDevice;

      // Parameter cache of the camera's reports.
      qx::Shared<int32_t> m_iParam[16];     // words of the ids in kParamIds (feedbay_event.cpp)
      qx::Shared<int32_t> m_iChanged[5];    // frame rate, I-frame, quality, encode type, bit rate
      qx::Shared<int32_t> m_iFrameRateReports;
      qx::Shared<int32_t> m_iAudioEnc;      // audio encoder kept with the talk state
      qx::Shared<int32_t> m_iDecStd[2];
      qx::Shared<int32_t> m_iDecVenc;
      qx::Shared<int32_t> m_iReport5001[6];
      qx::Shared<int32_t> m_iReport6003[6];
      qx::Shared<int32_t> m_iReport5100[2];
      qx::Shared<int32_t> m_iReport6004[4];
      qx::Shared<int32_t> m_iReport9030[3];  // read through one pointer with 0x9031's copy
      qx::Shared<int32_t> m_iReport9031[4];
      qx::Shared<int32_t> m_iWatermark[66];  // 264 bytes
      qx::Shared<int32_t> m_iTalkEncList[40][2];
      qx::Shared<int32_t> m_iTalkEncNum;
      qx::Shared<int32_t> m_iUpgrade;
      qx::Shared<int32_t> m_iUpgradeTime;

      // Frame intake.
      qx::Shared<int32_t> m_iAudioBlockSize;
      qx::Shared<int64_t> m_llStatSecond;
      qx::Shared<int32_t> m_iKbitsNow;
      qx::Shared<int32_t> m_iFramesNow;
      qx::Shared<int32_t> m_iKbitsHist[5];
      qx::Shared<int32_t> m_iFramesHist[5];
      qx::Shared<int32_t> m_iHistIdx;
      qx::Shared<int32_t> m_iSnapId;  // expected id of the camera's snapshot
      qx::Shared<void *> m_pSnapMsg;  // the host's snapshot message
      qx::Shared<int64_t> m_llTalkDeadline;  // monotonic ms: an unconfirmed talk start ends

      // Settings kept by the manager.
      qx::Shared<int32_t> m_iPreviewPrefer;
      qx::Shared<int32_t> m_iPreviewPreferMate;  // cleared with each preview preference
      qx::Shared<int32_t> m_iVideoAbstract;      // 0 or 1
      qx::Shared<int32_t> m_iWord1071;
      // Main records: the traffic-camera block, once reported (its bytes
      // under a lock of their own, feedbay_vca.cpp).
      qx::Shared<unsigned char *> m_pITSParam;
    };
    char m_cRecord[TIPCHAN_SIZE32];
  };
};
QX_ASSERT_SIZE32(TIpChan, TIPCHAN_SIZE32);
static_assert(offsetof(TIpChan, m_iReport9031) ==
                  offsetof(TIpChan, m_iReport9030) + sizeof(TIpChan::m_iReport9030),
              "0x9FFFF hands out the two copies as one");
static_assert(offsetof(TIpChan, m_iChanNo) == TIPCHAN_OFF_CHANNO, "published head");
static_assert(offsetof(TIpChan, m_pSetAttribute) == TIPCHAN_OFF_SETATTR, "published head");
static_assert(offsetof(TIpChan, m_pGetAttribute) == TIPCHAN_OFF_GETATTR, "published head");
static_assert(offsetof(TIpChan, m_pDoCmd) == TIPCHAN_OFF_DOCMD, "published head");
static_assert(offsetof(TIpChan, m_pGetLoad) == TIPCHAN_OFF_GETLOAD, "published head");
static_assert(offsetof(TIpChan, m_pCallback) == TIPCHAN_OFF_CALLBACK, "published head");
static_assert(offsetof(TIpChan, m_pAlarm) == TIPCHAN_OFF_ALARMS, "published head");
static_assert(offsetof(TIpChan, m_iHostChanNo) == TIPCHAN_OFF_HOSTCHANNO, "published head");
static_assert(offsetof(TIpChanHead, m_iHostChanNo) == TIPCHAN_OFF_HOSTCHANNO, "published head");

// ---- The call rule ----------------------------------------------------
// No thread waits for a lock while it holds one that a thread calling into
// it may need. The manager's side of it:
// - The record mutex (ChanLock) guards the preview, the displays and the
//   talk binding. Nothing is called out while a thread holds one: a host
//   callback or a slot it would call then is deferred (inner_Defer) until
//   the thread lets go of its last record mutex. So any thread may wait for
//   it, and the workers try it.
// - The field lock (FieldLock) guards the channel information and the
//   connection record: a leaf, held for copies only.
// - The connection lock of a main record (ConnHold, inner_ConnRun) orders
//   the changes of a channel's connection: connecting, disconnecting, the
//   stream records and the channel information. Its holder keeps it across
//   Connect and DisConnect and the host callbacks these changes send. Only a
//   thread that holds nothing of the manager's and is inside no report and
//   no slot waits for it (inner_MayWait): a disconnect waits for the
//   plug-in's reports and slot calls in flight, so they never wait for it.
//   Nor does such a thread take it (but again, when it holds it already):
//   it hands its change over, to the holder, who makes it before letting
//   go, or, when the lock is free, to the clock's thread. A stream record
//   has no connection lock: a change asked for through one takes its main
//   record's.
// - A channel's changes are made in the order asked: the holder makes one
//   of its own (from a callback its change sends) at once only while no
//   change handed over before it waits; else it goes behind them. A change
//   that would be handed over but is refused without a camera (a stream
//   start of a disabled channel, for one) is answered at once all the same
//   while nothing stands before it: the lock free and no change waiting.
// - Order: connection lock, record mutex, field lock.
// - Reports (the intake) take record mutexes and field locks only, and a
//   change asked for from inside one is always handed over, even to this
//   thread when it holds the lock (made once it lets go): so no record is
//   disconnected and freed under a report, on its thread or (the plug-in's
//   DisConnect waiting for the report) on another; a stream record the
//   manager drops on its own is also referenced by the reports naming it
//   (InReport).
// - A slot is called with the handle held for the call (SlotLink); a
//   disconnect detaches the handle and waits for the calls in flight, so no
//   slot is called on a handle whose DisConnect has begun.

// Whether this thread may wait for a connection lock.
bool inner_MayWait(void);
// Counts this thread as one that may not wait for a scope (inside a report
// or a slot).
struct NoWait {
  NoWait();
  ~NoWait();
  NoWait(const NoWait &) = delete;
  NoWait &operator=(const NoWait &) = delete;
};

// The main record of a record (itself for a main record).
inline TIpChan *inner_MainOf(TIpChan *c) { return c->m_iSubStreamFlag != 0 ? c->m_pParentChan : c; }
// The record an entry point (set, get, command, load) works on: a stream
// record carries its channel's entry points, and a call with it acts on the
// channel as one with the main record does (the id says which stream).
inline TIpChan *inner_EntryChan(TIpChan *c) { return c != nullptr ? inner_MainOf(c) : nullptr; }

// Holds a channel record's mutex for a scope (recursive). Callouts deferred
// while it was held run as this thread lets go of its last one.
struct ChanLock {
  explicit ChanLock(TIpChan *c);
  ~ChanLock();
  ChanLock(const ChanLock &) = delete;
  ChanLock &operator=(const ChanLock &) = delete;
  pthread_mutex_t *m;
};
// The record mutex tried (the preview workers): held() tells.
struct ChanTry {
  explicit ChanTry(TIpChan *c);
  ~ChanTry();
  ChanTry(const ChanTry &) = delete;
  ChanTry &operator=(const ChanTry &) = delete;
  bool held() const { return m != nullptr; }
  pthread_mutex_t *m;
};
// Runs fn now, or, while this thread holds a record mutex, once it has let
// go of the last one (in the order deferred).
void inner_Defer(std::function<void()> fn);
bool inner_HoldsChanLock(void);
// Lets go of the record mutex this thread holds once (at depth one) for the
// scope: a host call that must be made in the middle of a worker's pass.
// The callouts deferred under it go out as it is let go, so they keep their
// place before that call.
struct ChanUnlocked {
  explicit ChanUnlocked(TIpChan *c);
  ~ChanUnlocked();
  ChanUnlocked(const ChanUnlocked &) = delete;
  ChanUnlocked &operator=(const ChanUnlocked &) = delete;
  pthread_mutex_t *m;
};

// Holds the field lock of a record's main record for a scope.
struct FieldLock {
  explicit FieldLock(const TIpChan *c);
  ~FieldLock();
  FieldLock(const FieldLock &) = delete;
  FieldLock &operator=(const FieldLock &) = delete;
  pthread_mutex_t *m;
};

// The connection lock of a main record, waited for for a scope: by the
// host's thread outside any callback (DestroyChannel).
struct ConnHold {
  explicit ConnHold(TIpChan *rec);  // the lock of rec's main record
  ~ConnHold();
  ConnHold(const ConnHold &) = delete;
  ConnHold &operator=(const ConnHold &) = delete;
  TIpChan *m;
};
// The connection lock taken when free; false when another thread holds it.
// These, like ConnHold and inner_ConnRun, take the lock of a record's main
// record, whichever record they are given: a stream record has none.
bool inner_ConnTry(TIpChan *rec);
void inner_ConnLeave(TIpChan *rec);
// Whether changes were handed over and wait for the lock.
bool inner_ConnPending(TIpChan *rec);
// What a refusal check answers when the change is not refused.
constexpr int kConnGo = INT32_MIN;
// Runs a connection change with the main record's connection lock held
// (the record's own when it is one, else its main record's): at once when
// this thread holds it and no change handed over before waits, after a wait
// where this thread may wait; else `change` is handed over and the answer is
// `handed`. Before it is handed over, `refusal` (when given) answers a
// change refused without a camera: it runs, under the lock's own mutex,
// only while the lock is free and no change waits, and answers kConnGo or
// the change's answer.
int inner_ConnRun(TIpChan *rec, std::function<int()> change, int handed,
                  std::function<int()> refusal = nullptr);
// Makes the changes handed over for channels whose connection lock is free
// (the clock's thread, woken by inner_ConnWake); waits for none.
void inner_ConnService(void);
void inner_ConnWake(void);
void inner_ConnInit(TIpChan *main);
void inner_ConnDestroy(TIpChan *main);

// A stream record of a main record (1 second, 2 third) with a reference
// taken, or NULL; inner_StreamUnref lets it go (and frees an unlinked record
// with its last reference).
TIpChan *inner_StreamRef(TIpChan *main, int stream);
void inner_StreamUnref(TIpChan *rec);
struct StreamHold {
  StreamHold(TIpChan *main, int stream) : p(inner_StreamRef(main, stream)) {}
  ~StreamHold() { inner_StreamUnref(p); }
  StreamHold(const StreamHold &) = delete;
  StreamHold &operator=(const StreamHold &) = delete;
  TIpChan *p;
};
// Unlinks a main record's stream record (the connection lock and the record
// mutex held) and waits until no thread is between the link's load and its
// reference; the caller drops the link's reference once done with it.
TIpChan *inner_StreamUnlink(TIpChan *main, qx::Shared<TIpChan *> *slot);

// This thread inside a report of a plug-in (the intake) for a scope. The
// stream records the report names are referenced meanwhile: the manager
// drops those on its own (an orphaned second stream), and a reporter that
// is late with its report still finds them.
struct InReport {
  InReport(TIpChan **chans = nullptr, int count = 0);
  ~InReport();
  InReport(const InReport &) = delete;
  InReport &operator=(const InReport &) = delete;
  TIpChan **chans;
  int count;
};

// The plug-in and handle of a record held for one or more slot calls, or
// both NULL when it has none (the handle of a lost connection is dropped at
// any time).
struct SlotLink {
  explicit SlotLink(TIpChan *rec);
  ~SlotLink();
  SlotLink(const SlotLink &) = delete;
  SlotLink &operator=(const SlotLink &) = delete;
  explicit operator bool() const { return module != nullptr && handle != nullptr; }
  TIpChan *rec;
  NvsModule *module;
  void *handle;
  NoWait inside;
};
// Detaches a record's handle, waits for the slot calls in flight on it
// (other than this thread's) and disconnects it; the connection lock held.
void inner_Disconnect(TIpChan *rec);

// The manager record.
struct IpChanMan {
  NvsModule *m_pModule[FEEDBAY_MAX_MODULES];
  char m_cLibName[FEEDBAY_MAX_MODULES][256];
  void *m_pLibHandle[FEEDBAY_MAX_MODULES];
  int32_t m_iModuleNum;  // entries of the list; -1 when it was refused
  int32_t m_iMaxChanNum;
  volatile int32_t m_iRunFlag;
  // Search state.
  void *m_pSearchCallback;
  int32_t m_iSearchLeft;
  int32_t m_iSearchType;
  int32_t m_iSearchModuleType;
  int32_t m_iLiveTime;
  int32_t m_iMaxBitRate;
  pthread_mutex_t m_tSearchMutex;
  // Host callbacks 4, 5 and 257.
  void *m_pCbAlarmer;
  void *m_pCbCrypt;
  void *m_pCbSerial;
};

// Directory-server pair from the configuration.
struct DdnsPair {
  char m_cAddr[2][64];
  int32_t m_iPort[2];
  char m_cAccount[2][16];
  char m_cPassword[2][16];
};

extern IpChanMan gIpChanMan;
extern int g_iIpChanleMemHnd;
extern int g_iIpChanLive;
extern char g_cFeedbayThreads[1024];
extern void *g_ptComDataRingBuf;
// Host callbacks kept apart from the manager record.
extern void *g_pCbConfigured, *g_pCbWorkerAlive, *g_pCbEventMsg, *g_pCbNoVideo,
    *g_pCbKeepAlive, *g_pCbCrypt2, *g_pCbVca, *g_pCbPackage, *g_pCbTimerGate;

// A host callback as SetCallBack last stored it (from any thread).
template <typename F>
F inner_Cb(void *const &slot) {
  return reinterpret_cast<F>(__atomic_load_n(&slot, __ATOMIC_ACQUIRE));
}

void *feedbay_alloc(unsigned int size);  // zeroed, from the manager's pool
void feedbay_free(void *block);

// Loader.
int inner_SetModule(int type, const DdnsPair *pair);
void inner_DdnsPairOf(const TIpChanInitPara *para, DdnsPair *pair);
int feedbay_CbkEventMsg(int a, int b, int c, int d);

// Callbacks handed to the plug-ins.
int inchannel_enevt_default(TIpChan **chans, int count, int kind, int msgId, void *msg);
int inchannel_enevt_qxravlon(TIpChan **chans, int count, int kind, int msgId, void *msg);
int inchannel_enevt(TIpChan **chans, int count, int kind, int msgId, void *msg, int flag);
int feedbay_dataevent(TIpChan **chans, int count, void *package, int length, int frameType);
int feedbay_serchevent(const NvsModule *module, const SearchRecord *record);

// Per-channel entry points.
int feedbay_GetSetAttribute(int id, void *value, TIpChan *chan);
int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan);
int inner_GetChnLoad(int type, TIpChan *chan);

// Channel records.
int inner_StartVenc(TIpChan *chan, int restart);
// Whether inner_StartVenc refuses a record with this plug-in, handle, enable
// word and connection record before it calls the plug-in.
bool inner_StartRefused(const NvsModule *module, const void *handle, int enabled, const TNVSITEM &item);
int inner_StopVenc(TIpChan *chan);
TIpChan *inner_GetStreamClone(TIpChan *chan, int stream);
int inner_StartSubStream(TIpChan *chan);
int inner_SetFeedbayInfor(TIpChan *chan, const TIpChanInfor *infor);
int FeedbayInforToTNVSITEM(const TIpChanInfor *infor, TNVSITEM *item, int *changed);
int inner_ResetSubRtsprul(TIpChan *chan);
int inner_ForceIFrame(TIpChan *chan);
int inner_SumNetCost(void);
int inner_MapLogicNo(int hostChanNo);
void inner_CallHost(TIpChan *chan, int kind, int id, void *value);
// Tells the host that the stream record in *slot (stream `stream` of owner)
// is gone, disconnects it from its plug-in and frees it; owner's lock held.
void inner_DropClone(TIpChan *owner, qx::Shared<TIpChan *> *slot, int stream);
void inner_ReleaseChannel(TIpChan *chan);  // frees a record no thread can reach

// Channel table: the manager's threads reach records only through these.
// inner_ChanGet takes a hold on the live record of a slot (NULL for a free
// or destroyed slot); inner_ChanPut drops it.
TIpChan *inner_ChanGet(int slot);
void inner_ChanPut(TIpChan *chan);

// The hold of inner_ChanGet for a scope; `c` is NULL for an empty slot.
struct Held {
  explicit Held(int slot) : c(inner_ChanGet(slot)) {}
  ~Held() { inner_ChanPut(c); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  TIpChan *c;
};
int inner_ChanSlotOf(TIpChan *chan);  // slot of a live main record, or -1
int inner_ChanInsert(TIpChan *chan);  // -1 when no slot is free
// Removes the record from the table and waits until no thread holds it.
void inner_ChanRemove(TIpChan *chan);
int inner_ChanCount(void);

// Threads.
int inner_StartThreads(void);  // -1 with the log line of the failed start
void inner_StopThreads(void);  // clears the run flag and joins them
int inner_ThreadCount(void);
// The thread list text, under its lock.
void inner_ThreadListClear(void);
int inner_ThreadListCopy(char *buf, int size);
// Sleeps up to `us` microseconds; returns early when the manager stops.
void inner_Pause(long us);
// Wake the serial-data forwarder (a record was written) and the talk sender
// (a talk was asked for); both sleep while they have nothing to do.
void inner_ComWake(void);
void inner_TalkWake(void);

// Event intake.
int inner_ParamIndex(int id);  // index in TIpChan::m_iParam, or -1
void inner_ReportEvent(TIpChan **chans, int count, int kind, int id, void *msg, int flag);
int feedbay_VCA_Enevt(TIpChan **chans, int count, int kind, int id, void *msg);
int feedbay_ITS_Enevt(TIpChan **chans, int count, int kind, int id, void *msg);
void feedbay_setcmd_fail(TIpChan *chan, int reason);
void feedbay_setdata_fail(TIpChan *chan, int reason);
int inchannel_debug_connect(TIpChan *chan, const char *text);
void *inner_AlarmInObject(TIpChan *chan);  // NULL when the channel has none

// Alarm objects.
TAlarm *feedbay_NewAlarm(int type, TIpChan *chan);  // NULL when memory is short
void inner_CreateAlarms(TIpChan *chan);   // every object, then host callback 4
void inner_FreeAlarms(TIpChan *chan);
// Alarm latches and VCA rule states; the vehicle-motion latch too when asked.
void inner_ClearAlarmState(TIpChan *chan, bool vehicle);
int feedbay_GetTAlarmInstance(void *request, TIpChan *chan);
void *feedbay_GetAlertAlmInfo(TAlarm *obj);
int feedbay_SetPortAlarm(int what, void *value, TAlarm *obj);

// Attribute setting.
int inner_VcaSetting(TIpChan *chan, int id, void *value, bool *ownResult);  // -2: no such id
int inner_StreamSetting(TIpChan *chan, int id, void *value, bool second, bool *ownResult);
void inner_SubStreamPart(const char *text, int part, char *out, size_t outSize);
// ITS block.
#define FEEDBAY_ITS_BLOCK 608
int ITS_CamParam_Init(void *block);
// A copy of a main record's block; false while it has none.
bool inner_ItsCopy(const TIpChan *c, unsigned char *out);
long long inner_SumNetCostWide(void);

// Serial data of a camera, as the forwarder hands it to the host.
#define FEEDBAY_COM_DATA_MAX 87
struct ComDataRecord {
  int32_t m_iChn;
  int32_t m_iComId;
  int32_t m_iLength;
  char m_cData[88];
};
static_assert(sizeof(ComDataRecord) == 100, "serial-data ring record");

// The host writes a channel's callback word after creating the channel,
// while the event threads may already report on it.
inline IpChanCallback inner_ChanCallback(const TIpChan *c) { return c->m_pCallback.load(); }

// The channel information's enable word, read without the lock too.
inline int inner_ChanEnabled(const TIpChan *c) {
  return __atomic_load_n(&c->m_FeedbayInfor.m_iEnable, __ATOMIC_RELAXED);
}
// The channel information, copied under one of its locks: every byte but
// the enable word plainly, that one atomically.
static_assert(offsetof(TIpChanInfor, m_iEnable) == 0, "the enable word leads the record");
constexpr size_t kInforTail = sizeof(TIpChanInfor) - sizeof(int32_t);
inline TIpChanInfor inner_InforOf(const TIpChan *c) {
  TIpChanInfor out;
  out.m_iEnable = inner_ChanEnabled(c);
  std::memcpy(reinterpret_cast<char *>(&out) + sizeof(int32_t),
              reinterpret_cast<const char *>(&c->m_FeedbayInfor) + sizeof(int32_t), kInforTail);
  return out;
}
// Replaces the channel information and its mirrors; the field lock held
// (or the record unpublished).
void inner_SetInfor(TIpChan *c, const TIpChanInfor &in);
// Whether the channel is configured (IsIpChanConfiged), from its mirror.
inline bool inner_Configured(const TIpChan *c) { return c->m_iConfigured.load() != 0; }
// The server type of the channel information, from its mirror.
inline int inner_ServerType(const TIpChan *c) { return c->m_iServerType.load(); }

// Frame intake and snapshots.
int feedbay_dataevent_do(TIpChan **chans, int count, void *package, int length, int frameType);
struct SnapPic {
  const unsigned char *m_pData;
  int32_t m_iDataLen;
  unsigned char m_cPicInfo[28];
};
struct SnapInfo {
  int32_t m_iPicNum;
  SnapPic m_pPic[8];
  const unsigned char *m_pAddHeader;
  int32_t m_iAddLen;
};
int feedbay_AnalyComSnap(const void *package, SnapInfo *info);
int feedbay_AnalyAddAttr(const void *header, int length, void *out, int outSize, int type);
int ChannelReportSnapMsg(TIpChan *chan, void *message, const void *data, int length);
int feedbay_SnapShotBack(TIpChan *chan, void *unused, void *result);
extern int g_iIpSnapMediaCall, g_iIpSnapBackErr1, g_iIpSnapInvalid;
extern int g_iIpSnapLocal;  // local snapshot requests made
extern int g_iSnapBusy;
// A package's byte count (its first word), and its frame header when every
// size the header declares fits in that count.
long long inner_PackageBytes(const void *package);
bool inner_FrameHeaderOf(const void *package, FrameHeader *h);
// Frame rate and kbit/s of a stream: the means of the last five seconds.
void inner_GetStreamRate(TIpChan *chan, int *fps, int *kbps);
// GetFrameInterval with the channel's lock held.
int inner_FrameInterval(TIpChan *chan, int stream);

// No-data counters of the timer, per slot: main and second stream.
extern int32_t g_iNoData[FEEDBAY_MAX_CHANNELS][2];
extern int64_t g_llNoDataSince[FEEDBAY_MAX_CHANNELS][2];
extern int32_t g_iVLostCnt;
// What the clock and the video-loss object keep per slot starts afresh for
// a channel that takes the slot (called before it is in the table).
void inner_TimerSlotFresh(int slot);
void inner_AlarmSlotFresh(int slot);
int inner_NoDataLimit(void);
void inner_TimerPass(void);  // one pass of the one-second clock

// LAN search.
int feedbay_SearchDev(void *arg);
void feedbay_StopSerch(int moduleType, int searchType);
void inner_SearchTick(void);  // one second of the countdown
void inner_SearchAbort(void);

// Talk.
int inner_TalkStart(TIpChan *chan, void *arg);
int inner_TalkStop(TIpChan *chan);
void inner_TalkEnd(TIpChan *chan);  // state 0, fifo unbound and cleared
int inner_TalkPass(void);           // one pass of the talk sender; channels in a talk
int inner_ComPass(void);            // one record of the serial forwarder; 1 when sent
void inner_NoVideoPass(void);
void inner_ShowNoVideo(TIpChan *chan, int display);  // status 7 on a bound display

// Preview workers. A pass answers what the worker should do next.
#define FEEDBAY_PASS_WORK 0     // a channel had a package: pass again at once
#define FEEDBAY_PASS_IDLE 1     // channels to serve, none had a package
#define FEEDBAY_PASS_NOTHING 2  // nothing to show: wait until woken
int inner_PreviewPass(int k, int weight);  // weight: passes the call stands for
bool inner_PreviewServe(TIpChan *chan);    // one channel, its mutex held; false: idle
// Tests keep the workers off the channels and serve them themselves.
void inner_PreviewHold(int hold);
bool inner_PreviewHeld(void);
void inner_PreviewReset(int k);
void inner_PreviewWake(void);  // a channel got something to show
void inner_AliveNotice(int k);
int inner_SwitchPreviewStream(TIpChan *chan, int from, int to);
TVdecChan *inner_CreateVdecChan(TIpChan *chan, const TVdecPara *para, int logicNo);
int inner_ChangeDisplayArea(TIpChan *src, TVoBin *bin);
int inner_RePreview(TIpChan *chan);
void inner_FreeVdecChan(TIpChan *chan);
void inner_DropDecoder(TIpChan *chan);      // displays to status 7 and unbound, decoder freed
void inner_OffLineDisplays(TIpChan *chan);  // the displays of an unconnected channel
void inner_ApplyArea(TIpChan *chan, TVo *vo, int width, int height);
void inner_VoStatus(TVo *vo, int code);     // not on a busy display
void inner_TellNoVideo(TIpChan *chan);      // host callback 9 with 1, once
void inner_DropPreview(TIpChan *chan);      // package in hand, copy, audio output

// Display binding, zoom, preview stream and snapshot (channel commands).
int BindVOToChan(TIpChan *chan, const TVoBindRequest *request);
int UnBindVOToChan(TIpChan *chan, TVo *vo);
int inner_Zoom(TIpChan *chan, const TVoBindRequest *request);
int inner_CheckVdecDestroy(TIpChan *chan);
int inner_CmdChangePreviewStream(TIpChan *chan, int stream);
int inner_Snap(TIpChan *chan, void *message);
void inner_ScaleDisplayRect(TIpChan *chan, QxVoRect *out, const FeedbayRect *in);

// Debug dumps.
int inner_DumpChannels(char *buf);
int feedbay_GetSignalInfo(FILE *fp);
int inner_DebugByName(const FeedbayDebugCmd *cmd);

// Uptime in seconds and monotonic milliseconds; tests put their own clocks
// in (NULL: the system's).
void inner_SetUptimeSource(int (*source)(void));
void inner_SetClockSource(long long (*source)(void));
long long inner_NowMs(void);

// Base libraries (fallbacks when the host did not load them).
int fb_GetVencType(int code);
int fb_IsInVideoList(int code);
int fb_Play_WithHeightToVideoSize(int width, int height);
int fb_get_uptime(void);


#endif
