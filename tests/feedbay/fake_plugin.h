// State of the fake protocol plug-in, shared with the tests. Each built
// file name of the plug-in has a state of its own, reached with
// dlsym(handle, "fake_state").
#ifndef FAKE_PLUGIN_H
#define FAKE_PLUGIN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feedbay_module.h"

// One call of a setting slot: its name, handle and value; `id` is the
// attribute or command id of SetAttribute and DoCmd. `data` holds the bytes
// of a record argument (recordBytes[id] for SetAttribute, the text for
// SetEncrypt, the record of SetOsdDisplay, SetOsdColor and SetVideoSize when
// it is a pointer and the test asked for it).
struct SlotCall {
  std::string slot;
  void *handle;
  int id;
  intptr_t value;
  std::vector<unsigned char> data;
};

struct FakeState {
  std::mutex lock;
  NvsModule table{};
  int initCalls = 0;
  int initDeviceCount = 0;
  // Runs first in Init, with no lock held (a plug-in whose start takes a
  // while).
  std::function<void()> onInit;
  int uninitCalls = 0;
  int connectCalls = 0;
  int disconnectCalls = 0;
  int disconnectFailures = 0;  // DisConnect answers -1 this many more times
  // Runs in DisConnect before it returns, with no lock held (a test's plug-in
  // that waits there for its reports in flight).
  std::function<void()> onDisconnect;
  bool connectRefuses = false;
  int netCost = 8;
  TNVSITEM lastItem{};
  TIpChan *lastChan = nullptr;
  std::vector<std::string> calls;  // "connect", "disconnect", "uninit", "setmoud 1 <addr>", ...
  std::vector<DdnsServerRecord> ddns;
  std::vector<int> ddnsTypes;
  std::vector<SlotCall> slotCalls;
  std::map<int, int> recordBytes;  // SetAttribute id -> bytes of its record to keep
  int videoSizeRecordBytes = 0;    // SetVideoSize: keep this many bytes of a pointer
  int slotAnswer = 0;              // answer of the recorded setting slots
  int setAttrId = 0;
  void *setAttrHandle = reinterpret_cast<void *>(1);
  // LAN search: SerchNvs answers searchAnswer and reports `found` from a
  // thread of its own, then (when searchEnds) the null record.
  int searchAnswer = 2;
  bool searchEnds = true;
  std::vector<SearchRecord> found;
  std::vector<int> searchTypes, stopTypes;
  std::vector<std::thread> threads;
  // GetAttribute answers getAttrAnswer and writes getAttrWord into a
  // non-NULL value; GetDebug answers debugAnswer (both recorded as slots).
  int getAttrAnswer = 0;
  int32_t getAttrWord = 0x5a5a;
  int debugAnswer = 0;
  // Talk.
  std::vector<int> talkCalls;
  std::vector<std::string> talkData;
  // This many talk starts (Talk(1)) report a talk error from a thread of
  // their own before they return, and wait until it has been handled.
  int talkErrorsOnStart = 0;
  // What Talk(1) answers (a device that talks already refuses).
  int talkStartAnswer = 0;
  // With stormRounds set, each connection reports from an event thread and a
  // data thread of its own for that many rounds (fake_plugin.cpp says what);
  // storms counts the connections that did.
  int stormRounds = 0;
  int storms = 0;
  // A storm also reports a packaging failure each round, and pauses this
  // long between its rounds.
  bool stormPackFailed = false;
  int stormRoundUs = 0;
  // With modelWork set, the slots take workLock, which a storm's threads
  // hold around their own work between reports, never around a report: as
  // a real plug-in's slots wait while its threads work.
  std::atomic<bool> modelWork{false};
  std::mutex workLock;
};

typedef FakeState *(*FakeStateFn)(void);
typedef void (*FakeJoinFn)(void);
typedef void (*FakeResetFn)(void);

#endif
