// The registry of device messages: every keyword path reaches its handler,
// the handler convention holds, and no handler breaks on short messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msg/msg_common.h"
#include "parser/ppf_internal.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

std::vector<const NvsMsgEntry *> AllEntries() {
  int n = 0;
  const NvsMsgFamily *f = nvs_MsgFamilies(&n);
  std::vector<const NvsMsgEntry *> out;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < f[i].count; ++k) out.push_back(&f[i].entries[k]);
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    frame = ppf_Init();
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(0, nvs_CmdRegister(frame));
  }
  void TearDown() override { ppf_End(frame); }
  ppf_frame *frame = nullptr;
};

TEST_F(Registry, EveryPathIsBoundOnce) {
  auto entries = AllEntries();
  std::set<std::string> paths;
  std::map<NvsMsgHandler, std::vector<std::string>> byHandler;
  for (const NvsMsgEntry *e : entries) {
    EXPECT_TRUE(paths.insert(e->path).second) << e->path;
    byHandler[e->handler].push_back(e->path);
    // No registered path is the beginning of another.
    for (const NvsMsgEntry *o : entries) {
      if (o == e) continue;
      EXPECT_NE(0u, std::string(o->path).rfind(std::string(e->path) + "\t", 0)) << e->path;
    }
  }
  EXPECT_EQ(281u, paths.size());
  EXPECT_EQ(274u, byHandler.size());
  // Handlers that serve two paths.
  for (const char *word : {"MAXVIDEOSIZE", "TIME\tDST"}) {
    auto a = std::find_if(entries.begin(), entries.end(), [&](const NvsMsgEntry *e) {
      return std::string(e->path) == std::string("PARAGET\t") + word;
    });
    auto b = std::find_if(entries.begin(), entries.end(), [&](const NvsMsgEntry *e) {
      return std::string(e->path) == std::string("PARASET\t") + word;
    });
    ASSERT_TRUE(a != entries.end() && b != entries.end()) << word;
    EXPECT_EQ((*a)->handler, (*b)->handler) << word;
  }
  for (const char *step : {"FIRST", "NEXT", "REPEAT", "FINISH", "ERROR"}) {
    auto find = [&](const std::string &p) {
      return *std::find_if(entries.begin(), entries.end(), [&](const NvsMsgEntry *e) { return p == e->path; });
    };
    EXPECT_EQ(find(std::string("CMD\tPROUPGRADE\t") + step)->handler, find(std::string("CMD\tWEBUPGRADE\t") + step)->handler);
  }
  EXPECT_EQ(-1, nvs_CmdRegister(nullptr));
}

TEST_F(Registry, TextsReachTheirHandlers) {
  Device dev(4);
  // Each path's node in the tree carries exactly the family's handler.
  for (const NvsMsgEntry *e : AllEntries()) {
    std::string path = std::string("INNER\t") + e->path;
    std::vector<std::string> words;
    for (size_t at = 0;;) {
      size_t tab = path.find('\t', at);
      words.push_back(path.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    int depth = -1;
    ppf_node *node = ppf_FindNode(frame->m_ptCmdNode, argv.data(), static_cast<int>(argv.size()), &depth);
    ASSERT_NE(nullptr, node) << e->path;
    EXPECT_EQ(static_cast<int>(words.size()) - 1, depth) << e->path;
    ASSERT_EQ(1, node->entryCount) << e->path;
    EXPECT_EQ(e->handler, node->entries[0].handler) << e->path;
  }
  struct Row {
    const char *text;
    int result;
  } rows[] = {
      {"INNER\tPARAGET\tOSDTEXT\tHELLO\tWORLD\t", QXR_OK},  // end word: capitals are arguments
      {"INNER\tPARAGET\tOSDTEXT64\tTITLE\t", QXR_OK},
      {"INNER\tCHARSET\tGB2312\t", QXR_OK},                 // a character-set name stays an argument
      {"INNER\tPARAGET\tPRODUCTMODEL\tIPC2000X\t", QXR_OK},
      {"INNER\tPARAGET\tVIDEOCOV\tID1\t", QXR_OK},
      {"INNER\tPARAGET\tNOSUCHTHING\t1\t", PPF_ERR_UNKNOWN},
      {"INNER\tPARAGET", PPF_ERR_INPUT},
      {"INNER\tCMD\tTALK", PPF_ERR_INPUT},
  };
  for (const Row &r : rows) EXPECT_EQ(r.result, ppf_RunCommand(frame, r.text, dev.item)) << r.text;
  EXPECT_EQ(NVS_CHARSET_GB2312, dev.item->m_iCharset);
  EXPECT_STREQ("TITLE", dev.item->m_pstVidParam[0].m_OsdChanTitle.m_strText);
}

TEST_F(Registry, CommonHandlerShape) {
  Device dev(2);
  auto entries = AllEntries();
  const NvsMsgHandler h = entries.front()->handler;
  char a0[] = "1", a2[] = "3";
  char *argv[4] = {a0, nullptr, a2, nullptr};
  EXPECT_EQ(QXR_ERR_OBJECT, h(frame, "INNER\tX", argv, 3, dev.item)) << "a missing word below argc";
  EXPECT_EQ(QXR_ERR_ARG, h(frame, "INNER\tX", argv, 1, nullptr));
  EXPECT_EQ(QXR_ERR_ARG, h(nullptr, "INNER\tX", argv, 1, dev.item));
  EXPECT_EQ(QXR_ERR_ARG, h(frame, nullptr, argv, 1, dev.item));
  EXPECT_EQ(QXR_ERR_ARG, h(frame, "INNER\tX", nullptr, 0, dev.item));
  EXPECT_EQ(QXR_OK, h(frame, "INNER\tX", argv, 1, dev.item));

  // Positions at or past argc read as missing.
  EXPECT_EQ(nullptr, qxrmsg::Arg(argv, 1, 1));
  EXPECT_EQ(nullptr, qxrmsg::Arg(argv, 1, -1));
  EXPECT_EQ(0, qxrmsg::ArgInt(argv, 1, 2));
  EXPECT_EQ(1, qxrmsg::ArgInt(argv, 1, 0));
  // A channel count of 0 never divides.
  dev.item->m_iChannelNum = 0;
  qxrmsg::Wire w = qxrmsg::SplitWire(dev.item, 70);
  EXPECT_EQ(0, w.channel);
  EXPECT_TRUE(w.ok);
  EXPECT_FALSE(qxrmsg::SplitWire(dev.item, -1).ok);
}

// A channel range from the device: the ends as sent, an end of N or more
// the last channel, numbers past an int saturated by their sign (never cut
// to their low 32 bits, which could name a channel). Its clamped form, of
// the replies that give their first value to channel 0, stays inside
// 0 .. N-1 or is empty.
TEST(QxrChannelRange, EndsHeldByTheirSign) {
  struct Row {
    const char *arg;
    int n;
    int first, last;  // last < first: empty
  } rows[] = {
      {"0:3", 4, 0, 3},
      {"1:2", 4, 1, 2},
      {"2", 4, 2, 0},  // no colon: last 0, nothing
      {"", 4, 0, 0},
      {nullptr, 4, 0, 0},
      {"5:9", 4, 3, 3},
      {"3:1", 4, 3, 1},
      {"-1:2", 4, -1, 2},
      {"-3:-1", 4, -3, -1},
      {"0:-2147483648", 4, 0, INT_MIN},
      {"-2147483648:0", 4, INT_MIN, 0},
      {"-2147483648:2147483647", 4, INT_MIN, 3},
      {"2147483647:2147483647", 4, 3, 3},
      {"2147483647:-2147483648", 4, 3, INT_MIN},
      // Past an int: counted by sign (their low 32 bits would name 0, 1, 1,
      // 2147483647 and 1).
      {"4294967296:4294967297", 4, 3, 3},
      {"2147483648:1", 4, 3, 1},
      {"-4294967295:1", 4, INT_MIN, 1},
      {"-2147483649:-4294967295", 4, INT_MIN, INT_MIN},
      {"99999999999999999999999:1", 4, 3, 1},
      {"-99999999999999999999999:99999999999999999999999", 4, INT_MIN, 3},
      {"x:y", 4, 0, 0},
      {"1x:2y", 4, 1, 2},
      {":2", 4, 0, 2},
      {" 1: 2", 4, 1, 2},
      {"1:2:3", 4, 1, 2},
      {"-5:5", 1, -5, 0},
      {"0:3", 0, 0, -1},
      {"-2147483648:2147483647", 0, 0, -1},
      {"0:0", -1, 0, -1},
      {"-2147483648:2147483647", VIDEOPARAM_MAX_COUNT, INT_MIN, VIDEOPARAM_MAX_COUNT - 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.arg ? r.arg : "(none)") + " of " + std::to_string(r.n));
    const qxrmsg::Range got = qxrmsg::ParseRange(r.arg, r.n);
    EXPECT_EQ(r.first, got.first);
    EXPECT_EQ(r.last, got.last);
    const qxrmsg::Range held = qxrmsg::ParseClampedRange(r.arg, r.n);
    EXPECT_EQ(r.first < 0 ? 0 : r.first, held.first);
    EXPECT_EQ(r.last < 0 ? -1 : r.last, held.last);
    if (held.last >= held.first) {
      EXPECT_LT(held.last, r.n);
    }
  }
}

// Every registered path with each shorter argument list, on a device with
// channels and on one whose channel count is still 0: nothing may read past
// the arguments or divide by the count (run under the sanitizers).
TEST_F(Registry, TruncationSweep) {
  Device counted(4);
  Device zero(0, false);
  zero.item->m_iChannelNum = 0;
  zero.item->m_iRealVidChnNum = 0;
  const std::vector<std::string> fill = {"1", "0", "5:7", "-1", "2147483647", "text", "0:3", "255", "8", "65"};
  for (const NvsMsgEntry *e : AllEntries()) {
    const int full = e->fields > 12 ? e->fields : 12;
    for (int n = full; n >= 0; --n) {
      std::string text = std::string("INNER\t") + e->path;
      for (int i = 0; i < n; ++i) text += "\t" + fill[static_cast<size_t>(i) % fill.size()];
      text += "\t";
      for (NvsItem *item : {counted.item, zero.item}) {
        ppf_RunCommand(frame, text.c_str(), item);
      }
    }
  }
}

}  // namespace
