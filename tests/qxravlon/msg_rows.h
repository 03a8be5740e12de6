// Device-message tables of the tests: a recording event callback that
// copies record values during the call, expected reports, and the run of
// one table of message texts through the command tree.
#ifndef QXR_MSG_ROWS_H
#define QXR_MSG_ROWS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/module_state.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "qxr_test_util.h"

namespace qxrtest {

// A report as recorded: a record value's words are copied during the call.
struct Ev {
  int kind;
  int code;
  std::vector<int> chans;
  intptr_t value;
  std::vector<int32_t> words;
};

// A report as expected: the value, or words of the record at given indexes.
struct Want {
  int kind;
  int code;
  std::vector<int> chans;
  intptr_t value;
  std::vector<std::pair<int, int32_t>> at;
};

inline std::mutex g_lock;
inline std::vector<Ev> g_events;
inline std::map<int, int> g_recordWords;  // code -> words of its record value
// code -> bytes of a record that is not made of whole words (packed)
inline std::map<int, int> g_recordBytes;

inline int Record(TIpChan **chans, int count, int kind, int code, void *value) {
  Ev e{kind, code, {}, reinterpret_cast<intptr_t>(value), {}};
  for (int i = 0; i < count; ++i) e.chans.push_back(*reinterpret_cast<int32_t *>(chans[i]));
  auto rec = g_recordWords.find(code);
  auto bytes = g_recordBytes.find(code);
  if (bytes != g_recordBytes.end() && value) {
    e.words.assign(static_cast<size_t>(bytes->second + 3) / 4, 0);
    std::memcpy(e.words.data(), value, static_cast<size_t>(bytes->second));
  } else if (rec != g_recordWords.end() && value) {
    const int32_t *w = static_cast<const int32_t *>(value);
    e.words.assign(w, w + rec->second);
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_events.push_back(e);
  return 0;
}

inline std::string Show(const Ev &e) {
  std::string s = "{kind " + std::to_string(e.kind) + " code " + std::to_string(e.code) + " chans";
  for (int c : e.chans) s += " " + std::to_string(c);
  s += " value " + std::to_string(e.value);
  for (size_t i = 0; i < e.words.size() && i < 8; ++i) s += " w" + std::to_string(e.words[i]);
  return s + "}";
}

inline bool Matches(const Want &w, const Ev &e) {
  if (w.kind != e.kind || w.code != e.code || w.chans != e.chans) return false;
  if (w.at.empty()) return w.value == e.value;
  for (const auto &iv : w.at)
    if (static_cast<size_t>(iv.first) >= e.words.size() || e.words[static_cast<size_t>(iv.first)] != iv.second)
      return false;
  return true;
}

// One message: the text after "INNER\t", the handler's result, the reports
// in order, and a check of the records afterwards.
struct MsgRow {
  std::string text;
  int result;
  std::vector<Want> events;
  std::function<void()> check;
};

inline void RunRows(ppf_frame *frame, NvsItem *item, const std::vector<MsgRow> &rows) {
  for (const MsgRow &r : rows) {
    g_events.clear();
    std::string text = "INNER\t" + r.text + "\t";
    EXPECT_EQ(r.result, ppf_RunCommand(frame, text.c_str(), item)) << r.text;
    std::string got;
    for (const Ev &e : g_events) got += Show(e);
    bool same = r.events.size() == g_events.size();
    for (size_t i = 0; same && i < g_events.size(); ++i) same = Matches(r.events[i], g_events[i]);
    EXPECT_TRUE(same) << r.text << "\n  reports: " << got;
    if (r.check) {
      SCOPED_TRACE(r.text);
      r.check();
    }
  }
}

// A device of four channels whose main and sub streams of channels 0 and 1
// have manager channels, the command tree, and the recorder installed; a
// table names the reports whose record words are copied.
class MsgTableTest : public ::testing::Test {
 protected:
  virtual std::map<int, int> RecordWords() const = 0;
  virtual std::map<int, int> RecordBytes() const { return {}; }
  void SetUp() override {
    SetUpPlugin();
    frame = ppf_Init();
    ASSERT_EQ(0, nvs_CmdRegister(frame));
    gQxNvsModule.m_cbEvent = Record;
    nvs_SetEventCopy(Record);
    g_events.clear();
    g_recordWords = RecordWords();
    g_recordBytes = RecordBytes();
    dev.Stream(0, NVS_STREAM_MAIN, {&h10});
    dev.Stream(1, NVS_STREAM_MAIN, {&h11});
    dev.Stream(0, NVS_STREAM_SUB, {&h14});
    dev.Stream(1, NVS_STREAM_SUB, {&h15});
  }
  void TearDown() override {
    g_recordBytes.clear();
    gQxNvsModule.m_cbEvent = nullptr;
    nvs_SetEventCopy(nullptr);
    ppf_End(frame);
  }
  VideoParam &Rec(int c) { return dev.item->m_pstVidParam[c]; }
  using Row = MsgRow;
  void Run(const std::vector<Row> &rows) { RunRows(frame, dev.item, rows); }
  static std::string Seq(int count, int first) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "\t" + std::to_string(first + i);
    return s;
  }

  ppf_frame *frame = nullptr;
  Device dev{4};
  HostChan h10{10}, h11{11}, h14{14}, h15{15};
};

}  // namespace qxrtest

#endif
