// Pieces of the CGI request bridge on their own: request lines, the chunk
// cache, packages, response lines, the handler registry, settings and the
// debug text.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cgi_hook.h"
#include "cgishim.h"
#include "cgishim_internal.h"
#include "qx_test.h"

namespace {

using cgishim::ParsedLine;

std::string Line(const std::string &url, const std::string &body, const std::string &trailer = "\n",
                 const std::string &method = "1", const std::string &session = "17") {
  return "a\tb\t" + session + "\t" + url + "\t" + method + "\t" + std::to_string(body.size()) + "\t" + body + trailer;
}

TEST(CgiRequestLine, FieldsFillTheRecord) {
  ParsedLine p;
  ASSERT_EQ(cgishim::ParseLine(5, 99, Line("http://cam.local/cgi/net/ip?x=1", "k=v").c_str(), "admin", "5938", p), 0);
  const CgiRequestRecord &r = p.record;
  EXPECT_STREQ(r.m_cUser, "admin");
  EXPECT_STREQ(r.m_cHost, "cam.local");
  EXPECT_STREQ(r.m_cUrl, "http://cam.local/cgi/net/ip?x=1");
  EXPECT_STREQ(r.m_cInnerUrl, "http://admin:5938@cam.local/cgi/net/ip?x=1");
  EXPECT_STREQ(r.m_cPath, "/cgi/net/ip?x=1");
  EXPECT_EQ(r.m_iSession, 17);
  EXPECT_EQ(r.m_iSessionArg, 99);
  EXPECT_EQ(r.m_iSocket, 5);
  EXPECT_EQ(r.m_iMethod, 1);
  EXPECT_EQ(r.m_iBodyLen, 3);
  EXPECT_EQ(std::string(p.body, 3), "k=v");
  EXPECT_EQ(r.m_iCache, 0);
  EXPECT_NE(r.m_u32Body, 0u);

  // The record's byte layout is shared by both sides.
  EXPECT_EQ(offsetof(CgiRequestRecord, m_cHost), 64u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_cUrl), 128u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_cInnerUrl), 1153u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_cPath), 2178u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_iErrCode), 3204u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_u32Body), 3224u);
  EXPECT_EQ(offsetof(CgiRequestRecord, m_iIndex), 3252u);
}

TEST(CgiRequestLine, UrlForms) {
  struct Case {
    const char *url, *host, *path, *inner;
  } cases[] = {
      {"http://h/a/b", "h", "/a/b", "http://u:5938@h/a/b"},
      {"http://h", "h", "/", "http://u:5938@h/"},
      {"https://h:8443/", "h:8443", "/", "https://u:5938@h:8443/"},
      {"/cgi/net", "", "/", "/cgi/net//u:5938@/"},  // no "//": no host, no path
      {"", "", "/", "//u:5938@/"},
  };
  for (const Case &c : cases) {
    ParsedLine p;
    ASSERT_EQ(cgishim::ParseLine(1, 1, Line(c.url, "").c_str(), "u", "5938", p), 0) << c.url;
    EXPECT_STREQ(p.record.m_cHost, c.host) << c.url;
    EXPECT_STREQ(p.record.m_cPath, c.path) << c.url;
    EXPECT_STREQ(p.record.m_cInnerUrl, c.inner) << c.url;
  }
}

TEST(CgiRequestLine, MalformedLinesAreRefused) {
  std::string url255 = "http://h/" + std::string(246, 'p');
  ASSERT_EQ(url255.size(), 255u);
  struct Case {
    const char *name;
    std::string line;
    const char *user;
  } cases[] = {
      {"body followed by neither newline nor tab", Line("http://h/x", "abc", "X"), "u"},
      {"body at the very end", Line("http://h/x", "abc", ""), "u"},
      {"body beyond the line", "a\tb\t1\thttp://h/x\t1\t50\tshort\n", "u"},
      {"negative body length", "a\tb\t1\thttp://h/x\t1\t-3\tabc\n", "u"},
      {"body length not a number", "a\tb\t1\thttp://h/x\t1\t3x\tabc\n", "u"},
      {"empty session", "a\tb\t\thttp://h/x\t1\t3\tabc\n", "u"},
      {"five fields only", "a\tb\t1\thttp://h/x\t1\n", "u"},
      {"url of 256 characters", Line(url255 + "q", ""), "u"},
      {"host longer than its field", Line("http://" + std::string(64, 'h') + "/x", ""), "u"},
      {"user longer than its field", Line("http://h/x", ""), nullptr},
      {"piece without count and index", Line("http://h/x", "abc", "\t10\n"), "u"},
      {"piece with two numbers", Line("http://h/x", "abc", "\t10\t2\n"), "u"},
      {"piece index not a number", Line("http://h/x", "abc", "\t10\t2\tz\n"), "u"},
  };
  std::string longUser(64, 'u');
  for (const Case &c : cases) {
    ParsedLine p;
    EXPECT_EQ(cgishim::ParseLine(1, 1, c.line.c_str(), c.user ? c.user : longUser.c_str(), "5938", p), -1) << c.name;
  }
  ParsedLine p;
  EXPECT_EQ(cgishim::ParseLine(1, 1, Line(url255, "").c_str(), "u", "5938", p), 0);
  EXPECT_EQ(cgishim::ParseLine(1, 1, nullptr, "u", "5938", p), -1);
  EXPECT_EQ(cgishim::ParseLine(1, 1, "x", nullptr, "5938", p), -1);
  // Only the first 4095 characters count: a body that ends beyond them is refused.
  std::string big(4100, 'b');
  EXPECT_EQ(cgishim::ParseLine(1, 1, Line("http://h/x", big).c_str(), "u", "5938", p), -1);
  std::string fits(4000, 'b');
  EXPECT_EQ(cgishim::ParseLine(1, 1, Line("http://h/x", fits).c_str(), "u", "5938", p), 0);
}

TEST(CgiRequestLine, WhichPiecesCountAsWholeRequests) {
  struct Case {
    const char *trailer;
    int cache;
  } cases[] = {
      {"\t0\t3\t1\n", 0},  // total 0
      {"\t9\t0\t0\n", 0},  // count 0
      {"\t4\t1\t0\n", 0},  // the only piece, carrying the whole body
      {"\t4\t1\t0", 0},    // no line end after the index
      {"\t9\t1\t0\n", 1},  // one piece, but not all of the body
      {"\t9\t3\t0\n", 1},
      {"\t9\t3\t2\r\n", 1},
  };
  for (const Case &c : cases) {
    ParsedLine p;
    ASSERT_EQ(cgishim::ParseLine(1, 1, Line("http://h/up", "abcd", c.trailer).c_str(), "u", "5938", p), 0)
        << c.trailer;
    EXPECT_EQ(p.record.m_iCache, c.cache) << c.trailer;
  }
}

// A piece of an upload for the cache.
CgiRequestRecord Piece(int socket, int session, int total, int count, int index, int length) {
  CgiRequestRecord r{};
  r.m_iSocket = socket;
  r.m_iSession = session;
  r.m_iTotal = total;
  r.m_iCount = count;
  r.m_iIndex = index;
  r.m_iBodyLen = length;
  r.m_iCache = 1;
  return r;
}

struct Sent {
  int calls = 0;
  std::string body;
  CgiRequestRecord record{};
};

TEST(CgiChunkCache, PiecesJoinInOrderAndErrorsKeepTheEntry) {
  cgishim::ChunkCache cache;
  Sent sent;
  auto send = [&](CgiRequestRecord &r, const char *body) {
    ++sent.calls;
    sent.record = r;
    sent.body.assign(body, static_cast<size_t>(r.m_iBodyLen));
    return 7;
  };
  constexpr int kMax = 1 << 20;
  // Table: piece (socket 1, session 2 unless noted) and the result.
  struct Step {
    int total, count, index;
    const char *data;
    int want;
  } steps[] = {
      {10, 3, 1, "defg", CGI_SHIM_ERR_NO_FIRST_PIECE},
      {10, 3, 0, "abc", 0},
      {10, 3, 0, "abc", CGI_SHIM_ERR_PIECE_ORDER},
      {11, 3, 1, "defg", CGI_SHIM_ERR_TOTAL_CHANGED},
      {10, 4, 1, "defg", CGI_SHIM_ERR_COUNT_CHANGED},
      {10, 3, 2, "hij", CGI_SHIM_ERR_PIECE_ORDER},
      {10, 3, 1, "defgxxxx", CGI_SHIM_ERR_PIECE_OVERFLOW},
      {10, 3, 1, "defg", 0},
      {10, 3, 1, "defg", CGI_SHIM_ERR_PIECE_ORDER},  // a repeated piece
      {-1, 3, 2, "hij", CGI_SHIM_ERR_PIECE_NUMBERS},
      {10, 3, 3, "hij", CGI_SHIM_ERR_PIECE_INDEX},
      {2, 3, 2, "hij", CGI_SHIM_ERR_PIECE_LENGTH},
      {10, 3, 2, "hij", 0},
  };
  for (const Step &s : steps) {
    CgiRequestRecord r = Piece(1, 2, s.total, s.count, s.index, static_cast<int>(std::strlen(s.data)));
    EXPECT_EQ(cache.Add(r, s.data, kMax, send), s.want) << s.total << "/" << s.count << "/" << s.index;
  }
  EXPECT_EQ(sent.calls, 1);
  EXPECT_EQ(sent.body, "abcdefghij");
  EXPECT_EQ(sent.record.m_iBodyLen, 10);
  EXPECT_EQ(sent.record.m_iErrCode, 0);  // set by the caller from the result
  EXPECT_EQ(cache.Size(), 0u);

  // Uploads of two connections do not mix; a total above the maximum is refused.
  EXPECT_EQ(cache.Add(Piece(1, 2, 4, 2, 0, 2), "AB", kMax, send), 0);
  EXPECT_EQ(cache.Add(Piece(1, 3, 4, 2, 0, 2), "ab", kMax, send), 0);
  EXPECT_EQ(cache.Add(Piece(1, 3, 4, 2, 1, 2), "cd", kMax, send), 0);
  EXPECT_EQ(sent.body, "abcd");
  EXPECT_EQ(cache.Add(Piece(1, 2, 4, 2, 1, 2), "CD", kMax, send), 0);
  EXPECT_EQ(sent.body, "ABCD");
  EXPECT_EQ(cache.Add(Piece(9, 9, 1001, 2, 0, 2), "xx", 1000, send), CGI_SHIM_ERR_PIECE_NUMBERS);
  EXPECT_EQ(cache.Add(Piece(9, 9, 1000, 2, 0, 2), "xx", 1000, send), 0);
  EXPECT_EQ(sent.calls, 3);
}

TEST(CgiChunkCache, UnfinishedUploadsAgeOut) {
  cgishim::ChunkCache cache;
  auto send = [](CgiRequestRecord &, const char *) { return 0; };
  ASSERT_EQ(cache.Add(Piece(1, 1, 9, 3, 0, 3), "abc", 100, send), 0);
  for (int i = 0; i < CGI_SHIM_CACHE_AGE_LIMIT - 1; ++i) EXPECT_EQ(cache.Age(), 0);
  ASSERT_EQ(cache.Add(Piece(1, 1, 9, 3, 1, 3), "def", 100, send), 0);  // a new piece: young again
  for (int i = 0; i < CGI_SHIM_CACHE_AGE_LIMIT - 1; ++i) EXPECT_EQ(cache.Age(), 0);
  EXPECT_EQ(cache.Age(), 1);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.Add(Piece(1, 1, 9, 3, 2, 3), "ghi", 100, send), CGI_SHIM_ERR_NO_FIRST_PIECE);
}

std::vector<unsigned char> Package(const std::vector<cgishim::Payload> &parts) {
  std::vector<unsigned char> out(cgishim::PackageSize(parts.data(), static_cast<int>(parts.size())));
  cgishim::WritePackage(out.data(), parts.data(), static_cast<int>(parts.size()));
  return out;
}

void PutWord(std::vector<unsigned char> &p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); }

TEST(CgiPackage, LayoutRoundTripAndSizes) {
  CgiRequestRecord rec{};
  std::string body = "hello";
  auto pkg = Package({{CGI_SHIM_IOV_REQUEST, &rec, sizeof rec}});
  EXPECT_EQ(pkg.size(), 3297u);  // 8 + 12 + 12 + 3256 + 9
  pkg = Package({{CGI_SHIM_IOV_REQUEST, &rec, sizeof rec}, {CGI_SHIM_IOV_REQUEST_BODY, body.data(), 5}});
  ASSERT_EQ(pkg.size(), sizeof rec + 5 + 53);
  EXPECT_EQ(std::string(pkg.begin(), pkg.begin() + 8), "-=HEAD=-");
  uint32_t w[3];
  std::memcpy(w, pkg.data() + 8, 12);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 2u);
  EXPECT_EQ(w[2], pkg.size());
  EXPECT_EQ(std::string(pkg.end() - 9, pkg.end()), std::string("\0-=TAIL=-", 9));
  std::vector<cgishim::Payload> parts;
  ASSERT_TRUE(cgishim::ReadPackage(pkg.data(), pkg.size(), parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, 1u);
  EXPECT_EQ(parts[0].length, sizeof rec);
  EXPECT_EQ(parts[0].data, pkg.data() + 44);  // rebased into the package
  EXPECT_EQ(std::string(static_cast<const char *>(parts[1].data), 5), "hello");
}

TEST(CgiPackage, BadPackagesAreRefused) {
  CgiRequestRecord rec{};
  const std::string body = "0123456789";
  const auto good = Package({{CGI_SHIM_IOV_REQUEST, &rec, sizeof rec}, {CGI_SHIM_IOV_REQUEST_BODY, body.data(), 10}});
  std::vector<cgishim::Payload> parts;
  ASSERT_TRUE(cgishim::ReadPackage(good.data(), good.size(), parts));
  struct Case {
    const char *name;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"head marker", 0, 0x41414141},
      {"count 0", 12, 0},
      {"entry table beyond the package", 12, 0x10000000},
      {"count one more", 12, 3},
      {"count one less", 12, 1},
      {"total beyond the data", 16, 0xffffffff},
      {"total one short", 16, static_cast<uint32_t>(good.size() - 1)},
      {"payload length beyond the total", 20 + 4, 0xfffffff0},
      {"payload lengths that wrap", 32 + 4, 0xffffffff - sizeof rec + 2},
      {"null pointer", 20 + 8, 0},
      {"tail NUL", static_cast<uint32_t>(good.size() - 9), 0x41414141},
  };
  for (const Case &c : cases) {
    auto bad = good;
    if (c.at + 4 <= bad.size()) PutWord(bad, c.at, c.value);
    EXPECT_FALSE(cgishim::ReadPackage(bad.data(), bad.size(), parts)) << c.name;
  }
  // Every cut of a good package is refused without reading past the cut.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(n));
    ASSERT_FALSE(cgishim::ReadPackage(cut.data(), cut.size(), parts)) << n;
  }
}

struct Written {
  int socket, session;
  std::string line;
};
std::vector<Written> g_written;
int Collect(int socket, int session, const char *line, int length) {
  g_written.push_back({socket, session, std::string(line, static_cast<size_t>(length))});
  return length;
}

TEST(CgiResponse, OneLineOrNumberedPieces) {
  CgiRequestRecord rec{};
  std::strcpy(rec.m_cUrl, "http://h/cgi/x");
  rec.m_iSession = 42;
  rec.m_iSessionArg = 77;
  rec.m_iSocket = 9;
  rec.m_iMethod = 2;
  const std::string head = "HTTP\tINNER\tRESPONSE\t42\thttp://h/cgi/x\t2\t";
  const int room = 1440 - 89 - static_cast<int>(head.size());  // longest body of one line

  g_written.clear();
  std::string body("ok\0bin", 6);
  ASSERT_EQ(cgishim::WriteResponse(rec, reinterpret_cast<const unsigned char *>(body.data()), 6, Collect),
            static_cast<int>(head.size() + 8));
  ASSERT_EQ(g_written.size(), 1u);
  EXPECT_EQ(g_written[0].line, head + "6\t" + body);  // the NUL and what follows it stay
  EXPECT_EQ(g_written[0].socket, 9);
  EXPECT_EQ(g_written[0].session, 77);

  for (int length : {room, room + 1, 3 * (1351 - static_cast<int>(head.size())), 5000}) {
    std::string data(static_cast<size_t>(length), '\0');
    for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    g_written.clear();
    cgishim::WriteResponse(rec, reinterpret_cast<const unsigned char *>(data.data()), length, Collect);
    if (length <= room) {
      ASSERT_EQ(g_written.size(), 1u);
      continue;
    }
    int piece = 1351 - static_cast<int>(head.size());
    int count = (length + piece - 1) / piece;
    ASSERT_EQ(static_cast<int>(g_written.size()), count) << length;
    std::string joined;
    for (int i = 0; i < count; ++i) {
      const std::string &l = g_written[static_cast<size_t>(i)].line;
      ASSERT_EQ(l.compare(0, head.size(), head), 0);
      int n = std::min(piece, length - i * piece);
      std::string prefix = std::to_string(n) + "\t";
      ASSERT_EQ(l.compare(head.size(), prefix.size(), prefix), 0);
      joined += l.substr(head.size() + prefix.size(), static_cast<size_t>(n));
      std::string tail = "\t" + std::to_string(length) + "\t" + std::to_string(count) + "\t" + std::to_string(i);
      EXPECT_EQ(l.substr(head.size() + prefix.size() + static_cast<size_t>(n)), tail);
      EXPECT_LE(l.size(), 1440u);
    }
    EXPECT_EQ(joined, data) << length;
  }
  EXPECT_EQ(cgishim::WriteResponse(rec, nullptr, 0, nullptr), -1);
}

int HandlerA(int, CgiHookCtx *) { return 1; }
int HandlerB(int, CgiHookCtx *) { return 2; }

struct Announced {
  int plain = 0, chunk = 0;
  void *argument = nullptr;
  std::string url;
  int a = 0, b = 0, c = 0;
  void *reserved = reinterpret_cast<void *>(1);
} g_announced;
int PlainAnnounce(void *argument, const char *url, CgiHookHandler, void *reserved) {
  ++g_announced.plain;
  g_announced.argument = argument;
  g_announced.url = url;
  g_announced.reserved = reserved;
  return 5;
}
int ChunkAnnounce(void *argument, const char *url, int a, int b, int c, CgiHookHandler, void *) {
  ++g_announced.chunk;
  g_announced.argument = argument;
  g_announced.url = url;
  g_announced.a = a;
  g_announced.b = b;
  g_announced.c = c;
  return 6;
}

TEST(CgiHookRegistry, RegistrationRulesAndAnnouncements) {
  ASSERT_EQ(cgi_hook_init(PlainAnnounce, ChunkAnnounce), 0);
  EXPECT_EQ(cgi_hook_init(nullptr, nullptr), 0);  // the first call counts
  int arg;
  EXPECT_EQ(cgi_hook_set_cb("mod", &arg, "/reg/plain", HandlerA, 0), 5);
  EXPECT_EQ(g_announced.argument, &arg);
  EXPECT_EQ(g_announced.url, "/reg/plain");
  EXPECT_EQ(g_announced.reserved, nullptr);
  EXPECT_EQ(cgi_hook_set_chunkcb("mod", &arg, "/reg/chunk", 11, 12, 13, HandlerB, 0), 6);
  EXPECT_EQ(g_announced.a + g_announced.b + g_announced.c, 36);

  std::string url254 = "/reg/" + std::string(249, 'u');
  int before = g_announced.plain + g_announced.chunk;
  struct Case {
    const char *name;
    const char *owner;
    std::string url;
    CgiHookHandler handler;
    int extra;
  } refused[] = {
      {"extra word", "mod", "/reg/x", HandlerA, 1},
      {"no handler", "mod", "/reg/x", nullptr, 0},
      {"url of 255", "mod", url254 + "v", HandlerA, 0},
      {"owner of 256", nullptr, "/reg/x", HandlerA, 0},
  };
  std::string owner256(256, 'o');
  for (const Case &c : refused) {
    const char *owner = c.owner ? c.owner : owner256.c_str();
    EXPECT_EQ(cgi_hook_set_cb(owner, nullptr, c.url.c_str(), c.handler, c.extra), -1) << c.name;
    EXPECT_EQ(cgi_hook_set_chunkcb(owner, nullptr, c.url.c_str(), 0, 0, 0, c.handler, c.extra), -1) << c.name;
  }
  EXPECT_EQ(cgi_hook_set_cb("mod", nullptr, nullptr, HandlerA, 0), -1);
  EXPECT_EQ(g_announced.plain + g_announced.chunk, before);  // nothing registered or announced
  EXPECT_EQ(cgi_hook_find_cb("/reg/x"), nullptr);
  EXPECT_EQ(cgi_hook_set_cb(std::string(255, 'o').c_str(), nullptr, url254.c_str(), HandlerA, 0), 5);
  CgiHookNode *n = cgi_hook_find_cb(url254.c_str());
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->m_iUrlLen, 254);
  EXPECT_EQ(std::strlen(n->m_cOwner), 255u);
}

TEST(CgiHookRegistry, ExactOrLongestBytewisePrefix) {
  ASSERT_EQ(cgi_hook_set_cb("m1", nullptr, "/cgi", HandlerA, 0) >= 0, true);
  ASSERT_EQ(cgi_hook_set_cb("m2", nullptr, "/cgi/net", HandlerB, 0) >= 0, true);
  ASSERT_EQ(cgi_hook_set_cb("m3", nullptr, "/cgi/net", HandlerA, 0) >= 0, true);  // a later twin
  struct Case {
    const char *path;
    const char *url;
    const char *owner;
  } cases[] = {
      {"/cgi/net/ip", "/cgi/net", "m2"},
      {"/cgi/netx", "/cgi/net", "m2"},  // byte-wise: not a path boundary
      {"/cgi/net", "/cgi/net", "m2"},
      {"/cgi", "/cgi", "m1"},
      {"/cgi/", "/cgi", "m1"},
      {"/cg", nullptr, nullptr},
      {"/video", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    CgiHookNode *n = cgi_hook_find_cb(c.path);
    if (c.url == nullptr) {
      EXPECT_EQ(n, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(n, nullptr) << c.path;
    EXPECT_STREQ(n->m_cUrl, c.url) << c.path;
    EXPECT_STREQ(n->m_cOwner, c.owner) << c.path;
  }
  EXPECT_EQ(cgi_hook_find_cb(nullptr), nullptr);
}

TEST(CgiHookRegistry, CountedAllocations) {
  EXPECT_EQ(cgi_hook_alloc_cb_args("t", nullptr), nullptr);
  int arg;
  auto *a = static_cast<CgiHookArgs *>(cgi_hook_alloc_cb_args("t", &arg));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_pArgument, &arg);
  EXPECT_EQ(a->m_u32Zero, 0u);
  cgi_hook_free_cb_args("t", a);
  EXPECT_EQ(cgi_hook_alloc_do("t", -1), nullptr);
  auto *z = static_cast<unsigned char *>(cgi_hook_alloc_do("t", 64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  cgi_hook_free_do("t", z);
  cgi_hook_free_do("t", nullptr);
}

class CgiDebugText : public ::testing::Test {
 protected:
  std::string path_ = qxtest::RootPath("/tmp/tty.cgishim");
  void TearDown() override { qxtest::RemoveFile(path_); }
};

// Written only to a regular file of our own, never through a link, and
// never with request bodies (login bodies carry passwords).
TEST_F(CgiDebugText, OnlyToOurRegularFileAndWithoutBodies) {
  cgi_shim_printf("nothing %d\n", 1);
  EXPECT_FALSE(qxtest::FileExists(path_));  // never created

  std::string target = qxtest::WorkDir() + "/elsewhere";
  ASSERT_TRUE(qxtest::WriteFile(target, "keep"));
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  cgi_shim_printf("through a link\n");
  EXPECT_EQ(qxtest::ReadFile(target), "keep");
  qxtest::RemoveFile(path_);

  ASSERT_TRUE(qxtest::WriteFile(path_, ""));
  if (geteuid() == 0) {  // only root can give the file away
    ASSERT_EQ(chown(path_.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    cgi_shim_printf("not ours\n");
    EXPECT_EQ(qxtest::ReadFile(path_), "");
    ASSERT_EQ(chown(path_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }

  cgi_shim_printf("one %d\n", 1);
  cgi_shim_printf("two\n");
  EXPECT_EQ(qxtest::ReadFile(path_), "one 1\ntwo\n");  // appended, never overwritten

  std::string secret = "user=admin&password=Secret123";
  cgi_shim_request(3, 4, Line("http://h/login", secret).c_str(), "admin");
  std::string text = qxtest::ReadFile(path_);
  EXPECT_NE(text.find("xmllen = " + std::to_string(secret.size())), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret123"), std::string::npos) << text;
  EXPECT_EQ(text.find("5938"), std::string::npos) << text;  // nor the internal url

  std::string huge(10000, 'x');
  qxtest::WriteFile(path_, "");
  cgi_shim_printf("%s", huge.c_str());
  EXPECT_EQ(qxtest::ReadFile(path_).size(), 4096u);
}

TEST(CgiSettings, PasswordAndUploadLimit) {
  for (const char *bad : {"123", "12345", "12a4", "", "0x12"}) EXPECT_EQ(cgi_shim_set_password(bad), -1) << bad;
  EXPECT_EQ(cgi_shim_set_password(nullptr), -1);
  EXPECT_EQ(cgi_shim_set_max_upload(0), -1);
  EXPECT_EQ(cgi_shim_set_max_upload(4096), 0);
  EXPECT_EQ(cgi_shim_set_max_upload(CGI_SHIM_MAX_UPLOAD_DEFAULT), 0);
  EXPECT_EQ(cgi_shim_set_password("0042"), 0);
  EXPECT_EQ(cgi_shim_set_password(CGI_SHIM_PASSWORD_DEFAULT), 0);
}

}  // namespace
