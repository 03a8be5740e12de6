// The command-tree parser: registration rules, how a text is split into a
// keyword path and parameters, results and limits, statistics.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "msg/msg.h"
#include "qxravlon.h"

using namespace qxravlon;

namespace {

// One handler run as the parser delivered it: which handler, copies of the parameter words, and
// the user pointer passed to ppf_RunCommand.
struct Call {
  std::string handler;
  std::vector<std::string> params;
  void *user;
};
// Handlers are free functions and the user pointer is left to the tests, which also pass null, so
// the runs are collected here. SetUp empties the list for each test.
std::vector<Call> g_calls;

// Each N makes a separate function with its own address, so the recorded name "h" plus N shows
// which registration the parser chose. The words are copied into strings, so the records do not
// depend on the parser's buffers after the call.
template <int N>
int Handler(ppf_frame *, const char *, char **params, int count, void *user) {
  Call c{"h" + std::to_string(N), {}, user};
  for (int i = 0; i < count; ++i) c.params.push_back(params[i]);
  EXPECT_EQ(nullptr, params[count]) << "the vector ends after the last parameter";
  g_calls.push_back(c);
  // 7 differs from 0 and from the parser's own codes the tests expect, so a test can see that the
  // handler's result comes back unchanged.
  return N == 9 ? 7 : 0;  // h9 answers a handler error
}

class Ppf : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = ppf_Init();
    ASSERT_NE(nullptr, frame);
    g_calls.clear();
  }
  void TearDown() override { EXPECT_EQ(0, ppf_End(frame)); }
  // The size goes in as the buffer's capacity and comes back as the number of bytes written, so
  // the string is cut by that count and not by a terminator.
  std::string Stat() {
    char buf[8192];
    int size = sizeof buf;
    EXPECT_EQ(0, ppf_QueryStat(frame, 0, buf, &size));
    return std::string(buf, static_cast<size_t>(size));
  }
  ppf_frame *frame = nullptr;
};

// The rows run in order on one frame and depend on each other: X is refused with count 256, then
// bound with 2 and 3, and only after that are a second 2 and a -1 refused. Moving a row changes
// what it proves.
TEST_F(Ppf, RegistrationRules) {
  const ppf_param any{};
  ASSERT_NE(nullptr, ppf_RegisterCmd(frame, "INNER\tPARAGET\tVIDEOCOV", Handler<1>, -1, &any));
  struct Row {
    const char *path;
    int count;
    bool accepted;
  } rows[] = {
      {"INNER\tPARAGET\tVIDEOCOV", -1, false},  // second binding of a -1 path
      {"INNER\tPARAGET\tVIDEOCOV", 2, false},   // a -1 path takes no other
      {"INNER\tPARAGET", -1, false},             // prefix of a registered path
      {"INNER\tPARAGET\tlower", -1, false},      // characters
      {"INNER\tPARA GET", -1, false},
      {"A\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\tM\tN\tO\tP\tQ", -1, false},  // 17 words
      {"A\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\tM\tN\tO\tP", -1, true},      // 16 words
      {"INNER\tPARASET\tX", 256, false},
      {"INNER\tPARASET\tX", 2, true},
      {"INNER\tPARASET\tX", 3, true},   // another count binds beside
      {"INNER\tPARASET\tX", 2, false},  // the same count twice
      {"INNER\tPARASET\tX", -1, false},
      {"", -1, false},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.accepted, ppf_RegisterCmd(frame, r.path, Handler<2>, r.count, &any) != nullptr) << r.path;
  // A null frame or null path must be answered with a null pointer. The null parameter description
  // is not the reason, as other tests register with one successfully.
  EXPECT_EQ(nullptr, ppf_RegisterCmd(nullptr, "A", Handler<2>, -1, nullptr));
  EXPECT_EQ(nullptr, ppf_RegisterCmd(frame, nullptr, Handler<2>, -1, nullptr));
  // The first binding stays.
  EXPECT_EQ(0, ppf_RunCommand(frame, "INNER\tPARAGET\tVIDEOCOV\t3", this));
  // The refused registrations in the rows all offered Handler<2>, so h1 answering proves that a
  // refused call did not replace the existing binding.
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("h1", g_calls[0].handler);
}

TEST_F(Ppf, TextsReachTheirHandlerWithTheirParameters) {
  // In the rows below 100 passes while 101 and abc are refused, so the upper bound is inclusive
  // and a word that is no number fails the check.
  ppf_param range{1, 0, 100, nullptr};
  ppf_RegisterCmd(frame, "INNER\tPARAGET\tVIDEOCOV", Handler<1>, -1, nullptr);
  ppf_RegisterCmd(frame, "INNER\tCHARSET", Handler<2>, -1, nullptr);
  ppf_RegisterCmd(frame, "PROXY\tPARASET\tOSDTEXT", Handler<3>, -1, nullptr);
  ppf_RegisterCmd(frame, "INNER\tPARASET\tRANGE", Handler<4>, 2, &range);
  ppf_RegisterCmd(frame, "INNER\tPARASET\tIDX", Handler<5>, -1, nullptr);
  ppf_RegisterCmd(frame, "INNER\tERR", Handler<9>, -1, nullptr);
  // The list carries no count, so the closing null marks its end.
  const char *ends[] = {"OSDTEXT", nullptr};
  ASSERT_EQ(1, ppf_RegKeyCmd(frame, ends, nullptr));

  // An empty handler means that the text must fail before any handler runs; result is then the
  // parser's own code.
  struct Row {
    std::string text;
    int result;
    std::string handler;
    std::vector<std::string> params;
  } rows[] = {
      {"INNER\tPARAGET\tVIDEOCOV\t3", 0, "h1", {"3"}},
      {"  INNER\tPARAGET\tVIDEOCOV\t3", 0, "h1", {"3"}},                // leading blanks
      {"INNER\tPARAGET\tVIDEOCOV\t\t7\t", 0, "h1", {"", "7"}},          // empty word; final TAB
      {"INNER\tPARAGET\tVIDEOCOV\tID5\tX", 0, "h1", {"ID5", "X"}},       // ID+digit is a parameter
      {"INNER\tPARASET\tIDX\t1", 0, "h5", {"1"}},                        // IDX is a path word
      {"INNER\tPARAGET\tVIDEOCOV", 0, "h1", {}},
      // Capitals after a registered path are its parameters.
      {"INNER\tCHARSET\tGB2312", 0, "h2", {"GB2312"}},
      {"INNER\tPARAGET\tVIDEOCOV\tABC\tDEF\t9", 0, "h1", {"ABC", "DEF", "9"}},
      {"PROXY\tPARASET\tOSDTEXT\tHELLO\tWORLD", 0, "h3", {"HELLO", "WORLD"}},  // end word
      {"INNER\tPARASET\tRANGE\t5\t100", 0, "h4", {"5", "100"}},
      {"INNER\tPARASET\tRANGE\t5\tabc", PPF_ERR_INPUT, "", {}},
      {"INNER\tPARASET\tRANGE\t5\t101", PPF_ERR_INPUT, "", {}},
      {"INNER\tPARASET\tRANGE\t5", PPF_ERR_INPUT, "", {}},   // no entry for one parameter
      {"INNER\tPARASET\tRANGE\t5\t", PPF_ERR_INPUT, "", {}},  // the final TAB adds no word
      {"INNER\tERR", 7, "h9", {}},                            // the handler's own result
      {"INNER\tPARAGET", PPF_ERR_INPUT, "", {}},              // only a prefix
      {"INNER\tPARAGET\tNOPE\t1", PPF_ERR_UNKNOWN, "", {}},
      {"OTHER\t1", PPF_ERR_UNKNOWN, "", {}},
      {"1\t2", PPF_ERR_INPUT, "", {}},  // no path words
      {"", PPF_ERR_INPUT, "", {}},
      {"A\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\tM\tN\tO\tP\tQ", PPF_ERR_INPUT, "", {}},  // 17 path words
  };
  for (const Row &r : rows) {
    // Without this, the size check below would also count the runs of earlier rows.
    g_calls.clear();
    EXPECT_EQ(r.result, ppf_RunCommand(frame, r.text.c_str(), this)) << r.text;
    if (r.handler.empty()) {
      EXPECT_TRUE(g_calls.empty()) << r.text;
      continue;
    }
    // ASSERT leaves the test on failure, which keeps the g_calls[0] reads below from touching an
    // empty list.
    ASSERT_EQ(1u, g_calls.size()) << r.text;
    EXPECT_EQ(r.handler, g_calls[0].handler) << r.text;
    EXPECT_EQ(r.params, g_calls[0].params) << r.text;
    EXPECT_EQ(this, g_calls[0].user);
  }
}

// Each limit is tried at its last accepted value and one step beyond, so an off-by-one in either
// direction fails.
TEST_F(Ppf, Limits) {
  ppf_RegisterCmd(frame, "INNER\tX", Handler<1>, -1, nullptr);
  std::string params;
  // The text has 2 path words and 255 parameters, 257 words in all, and still passes: path words
  // do not count towards the parameter limit. One more parameter, the 256th, is refused.
  for (int i = 0; i < 255; ++i) params += "\t1";
  EXPECT_EQ(0, ppf_RunCommand(frame, ("INNER\tX" + params).c_str(), nullptr));
  EXPECT_EQ(255u, g_calls.back().params.size());
  EXPECT_EQ(PPF_ERR_INPUT, ppf_RunCommand(frame, ("INNER\tX" + params + "\t1").c_str(), nullptr));
  std::string word(PPF_MAX_WORD_LEN, 'a');
  EXPECT_EQ(0, ppf_RunCommand(frame, ("INNER\tX\t" + word).c_str(), nullptr));
  EXPECT_EQ(PPF_ERR_INPUT, ppf_RunCommand(frame, ("INNER\tX\t" + word + "a").c_str(), nullptr));
  std::string text = "INNER\tX";
  while (text.size() + 1 + PPF_MAX_WORD_LEN <= PPF_MAX_TEXT_LEN) text += "\t" + std::string(PPF_MAX_WORD_LEN, 'b');
  // Fills the text to exactly PPF_MAX_TEXT_LEN; the -1 pays for the TAB. The loop stopped because
  // a full word no longer fitted, so this last word is shorter than PPF_MAX_WORD_LEN. The extra c
  // further down therefore still leaves a legal word, and only the text limit can refuse it.
  text += "\t" + std::string(PPF_MAX_TEXT_LEN - text.size() - 1, 'c');
  ASSERT_EQ(static_cast<size_t>(PPF_MAX_TEXT_LEN), text.size());
  EXPECT_EQ(0, ppf_RunCommand(frame, text.c_str(), nullptr));
  EXPECT_EQ(PPF_ERR_INPUT, ppf_RunCommand(frame, (text + "c").c_str(), nullptr));
  EXPECT_EQ(PPF_ERR_INPUT, ppf_RunCommand(nullptr, "INNER\tX", nullptr));
  EXPECT_EQ(PPF_ERR_INPUT, ppf_RunCommand(frame, nullptr, nullptr));
}

TEST_F(Ppf, StatisticsCountRunsAndMaskSecrets) {
  ppf_RegisterCmd(frame, "INNER\tUSER\tLOGONFAILED", Handler<1>, -1, nullptr);
  ppf_RegisterCmd(frame, "INNER\tERR", Handler<9>, -1, nullptr);
  EXPECT_EQ(7, ppf_RunCommand(frame, "INNER\tERR\t1", nullptr));
  EXPECT_EQ(PPF_ERR_UNKNOWN, ppf_RunCommand(frame, "INNER\tNOPE", nullptr));
  // This command must run last, because the word checks below look at the words of the latest
  // command.
  EXPECT_EQ(0, ppf_RunCommand(frame, "INNER\tUSER\tLOGONFAILED\t3\t0\t0\tS2V5S2V5", nullptr));
  std::string stat = Stat();
  // Of the three runs, the handler's 7 and the unknown path both count as failures, which gives 1
  // OK and 2 failed.
  EXPECT_NE(std::string::npos, stat.find("m_ulParseAllCnt=3\n"));
  EXPECT_NE(std::string::npos, stat.find("m_ulParseOKCnt=1\n"));
  EXPECT_NE(std::string::npos, stat.find("m_ulParseFailCnt=2\n"));
  // The text has seven words, but only INNER, USER and LOGONFAILED are counted here; the other
  // four are listed as parameters from index 0.
  EXPECT_NE(std::string::npos, stat.find("m_iWordNum=3\n"));
  EXPECT_NE(std::string::npos, stat.find("  m_pcCmdWord[2]=\"LOGONFAILED\"\n"));
  EXPECT_NE(std::string::npos, stat.find("  m_pcParamWord[0]=\"3\"\n"));
  EXPECT_NE(std::string::npos, stat.find("m_tvProcStart=0\n"));
  // Without the plug-in's mask the statistics show the text as it is; the
  // plug-in's registration sets the mask.
  EXPECT_NE(std::string::npos, stat.find("S2V5S2V5"));
  // The command is run again after this, so that the statistics describe a run made with the mask
  // set. The fourth parameter, index 3, then shows six asterisks for eight characters, so not even
  // its length can be read.
  ASSERT_EQ(0, nvs_CmdRegister(frame));
  EXPECT_EQ(0, ppf_RunCommand(frame, "INNER\tUSER\tLOGONFAILED\t3\t0\t0\tS2V5S2V5", nullptr));
  stat = Stat();
  EXPECT_EQ(std::string::npos, stat.find("S2V5S2V5")) << stat;
  EXPECT_NE(std::string::npos, stat.find("  m_pcParamWord[3]=\"******\"\n"));

  char small[40];
  int size = sizeof small;
  // A buffer too small gives -1, and the size that comes back stays strictly below the capacity.
  // With a null buffer the size comes back as 0.
  EXPECT_EQ(-1, ppf_QueryStat(frame, 0, small, &size));
  EXPECT_LT(size, static_cast<int>(sizeof small));
  size = 100;
  EXPECT_EQ(-1, ppf_QueryStat(frame, 0, nullptr, &size));
  EXPECT_EQ(0, size);
  EXPECT_EQ(-1, ppf_QueryStat(nullptr, 0, small, &size));
  FILE *f = tmpfile();
  size = 8192;
  // With 1 as the second argument the target is a FILE instead of a character buffer. The file
  // position confirms that the returned size is the number of bytes written.
  EXPECT_EQ(0, ppf_QueryStat(frame, 1, f, &size));
  EXPECT_EQ(size, static_cast<int>(ftell(f)));
  fclose(f);
}

// Node labels read (level.position-parent level.parent position). B is the second node on level 3
// and its parent PARAGET the first on level 2, hence (3.2-2.1); INNER has no parent and shows 0.0.
TEST_F(Ppf, PrintOutWalksTheTree) {
  ppf_RegisterCmd(frame, "INNER\tPARAGET\tA", Handler<1>, -1, nullptr);
  ppf_RegisterCmd(frame, "INNER\tPARAGET\tB", Handler<2>, -1, nullptr);
  char buf[4096];
  int size = sizeof buf;
  ASSERT_EQ(0, ppf_PrintOut(frame, buf, &size));
  std::string text(buf, static_cast<size_t>(size));
  EXPECT_NE(std::string::npos, text.find("(1.1-0.0)\n"));
  // Two commands lie below INNER but the number is 1, so it counts direct children, here PARAGET
  // alone.
  EXPECT_NE(std::string::npos, text.find("m_pcCmdWord='INNER',,m_iLeafNum=1"));
  EXPECT_NE(std::string::npos, text.find("(2.1-1.1)\n"));  // PARAGET under INNER
  EXPECT_NE(std::string::npos, text.find("(3.2-2.1)\n"));  // B beside A
  EXPECT_NE(std::string::npos, text.find("m_iParamNum=-1"));
  size = 120;
  EXPECT_EQ(-1, ppf_PrintOut(frame, buf, &size));
  // Unlike ppf_QueryStat above, the returned size may equal the capacity here.
  EXPECT_LE(size, 120);
  EXPECT_EQ(0, _ppf_PrintNode(nullptr, buf, 100, 1.1f, 0.0f));
}

// A keyword starts with a capital and goes on with capitals, digits or underscores. ID followed by
// digits is the exception, which is why ID5 is taken as a parameter in a command text while IDX
// and plain ID can be path words.
TEST(PpfWords, KeywordWords) {
  struct Row {
    const char *word;
    int upper;
  } rows[] = {{"INNER", 1}, {"VIDEOSIZE_EX", 1}, {"OSDTEXT64", 1}, {"IDX", 1}, {"ID", 1},  {"ID5", 0},
              {"ID12", 0},  {"Inner", 0},        {"5AB", 0},       {"_A", 0},  {"A-B", 0}, {"", 0}};
  for (const Row &r : rows) EXPECT_EQ(r.upper, isupperstr(r.word)) << r.word;
  EXPECT_EQ(0, isupperstr(nullptr));
}

}  // namespace
