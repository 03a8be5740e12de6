// Slot wrappers of the module table, and the list split the loader uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "feedbay_internal.h"
#include "qx_string.h"

namespace {

struct Calls {
  int disconnect = 0;
  int failFirst = 0;
  int time[7] = {};
} g;

int DisConnect(void *, TIpChan *) {
  ++g.disconnect;
  return g.disconnect <= g.failFirst ? -5 : 3;
}

int SetTime(void *h, int y, int mo, int d, int hh, int mi, int s) {
  int v[7] = {static_cast<int>(reinterpret_cast<intptr_t>(h)), y, mo, d, hh, mi, s};
  std::memcpy(g.time, v, sizeof v);
  return 11;
}

TEST(ModuleWrappers, NullTableOrEmptySlotAnswersZero) {
  NvsModule empty{};
  EXPECT_EQ(feedbay_module_SetFrameRate(nullptr, nullptr, 25), 0);
  EXPECT_EQ(feedbay_module_SetFrameRate(&empty, nullptr, 25), 0);
  EXPECT_EQ(feedbay_module_Connect(&empty, nullptr, nullptr), nullptr);
  EXPECT_EQ(feedbay_module_DisConnect(&empty, nullptr, nullptr), 0);
  EXPECT_EQ(feedbay_module_GetNetCost(nullptr), 0);
  feedbay_module_Uninit(nullptr);  // does nothing
  feedbay_module_Uninit(&empty);
}

TEST(ModuleWrappers, SetTimeForwardsAllSixFields) {
  NvsModule m{};
  m.module_SetTime = SetTime;
  EXPECT_EQ(feedbay_module_SetTime(&m, reinterpret_cast<void *>(9), 2024, 3, 5, 7, 8, 59), 11);
  const int want[7] = {9, 2024, 3, 5, 7, 8, 59};
  EXPECT_EQ(std::memcmp(g.time, want, sizeof want), 0);
}

TEST(ModuleWrappers, DisConnectRetriesOnceAfterAFailure) {
  NvsModule m{};
  m.module_DisConnect = DisConnect;
  g = Calls{};
  g.failFirst = 5;
  EXPECT_EQ(feedbay_module_DisConnect(&m, reinterpret_cast<void *>(1), nullptr), -5);
  EXPECT_EQ(g.disconnect, 2) << "one retry only, its answer returned";
  g = Calls{};
  m.module_DisConnect = [](void *, TIpChan *) { return ++g.disconnect == 1 ? -1 : 0; };
  EXPECT_EQ(feedbay_module_DisConnect(&m, reinterpret_cast<void *>(1), nullptr), 0);
  EXPECT_EQ(g.disconnect, 2);
  g = Calls{};
  m.module_DisConnect = [](void *, TIpChan *) { return ++g.disconnect, 0; };
  EXPECT_EQ(feedbay_module_DisConnect(&m, reinterpret_cast<void *>(1), nullptr), 0);
  EXPECT_EQ(g.disconnect, 1);
}

TEST(ModuleWrappers, SetMoudAttributePassesSelfThrough) {
  NvsModule m{};
  static NvsModule *seen;
  m.module_SetMoudAttribute = [](NvsModule *self, int type, void *) {
    seen = self;
    return type;
  };
  EXPECT_EQ(feedbay_module_SetMoudAttribute(&m, &m, 2, nullptr), 2);
  EXPECT_EQ(seen, &m);
}

struct SplitCase {
  const char *text;
  int maxFields;
  int want;
  std::vector<std::string> fields;
};

TEST(SplitStringToArrayEx, Cases) {
  const SplitCase cases[] = {
      {"a.so*b.so*", 10, 2, {"a.so", "b.so"}},
      {"a.so*b.so", 10, 2, {"a.so", ""}},  // trailing text without "*" is one empty field
      {"a.so*b.so*\n", 10, 3, {"a.so", "b.so", ""}},
      {"", 10, 0, {}},
      {"*", 10, 1, {""}},
      {"1*2*3*4*5*6*7*8*9*", 10, 9, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"1*2*3*4*5*6*7*8*9*10*", 10, -1, {}},
      {"1*2*3*4*5*6*7*8*9*\n", 10, -1, {}},
      {"ab::cd::", 10, 2, {"ab", "cd"}},
  };
  for (const auto &c : cases) {
    char fields[12][SPLIT_FIELD_SIZE];
    std::memset(fields, 0x55, sizeof fields);
    const char *sep = std::strstr(c.text, "::") ? "::" : "*";
    int n = SplitStringToArrayEx(c.text, sep, fields, c.maxFields);
    EXPECT_EQ(n, c.want) << c.text;
    for (size_t i = 0; n > 0 && i < c.fields.size(); ++i) EXPECT_EQ(fields[i], c.fields[i]) << c.text;
  }
}

TEST(SplitStringToArrayEx, RefusesBadArgumentsAndOverlongParts) {
  char fields[4][SPLIT_FIELD_SIZE];
  EXPECT_EQ(SplitStringToArrayEx(nullptr, "*", fields, 4), -1);
  EXPECT_EQ(SplitStringToArrayEx("a*", nullptr, fields, 4), -1);
  EXPECT_EQ(SplitStringToArrayEx("a*", "", fields, 4), -1);
  EXPECT_EQ(SplitStringToArrayEx("a*", "*", nullptr, 4), -1);
  std::string longName(SPLIT_FIELD_SIZE, 'x');
  EXPECT_EQ(SplitStringToArrayEx((longName + "*").c_str(), "*", fields, 4), -2);
  longName.pop_back();
  EXPECT_EQ(SplitStringToArrayEx((longName + "*").c_str(), "*", fields, 4), 1);
  EXPECT_EQ(std::strlen(fields[0]), static_cast<size_t>(SPLIT_FIELD_SIZE - 1));
}

}  // namespace
