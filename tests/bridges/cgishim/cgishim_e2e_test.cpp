// The CGI request bridge end to end: the web side and the application side
// are two processes whose package hubs share the two data centres over a
// socket. The test drives the web side through a pipe, collects the lines
// its write function gets, and hears from the application's handlers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi_hook.h"
#include "cgishim.h"
#include "cgishim_internal.h"
#include "qx_child.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"

// The host starts its memory library before anything else.
extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

using qxtest::Child;
using qxtest::Gate;

// Messages on pipes: a 32-bit length and the bytes.
bool WriteMsg(int fd, const std::string &m) {
  uint32_t n = static_cast<uint32_t>(m.size());
  std::string frame(reinterpret_cast<const char *>(&n), 4);
  frame += m;
  return write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

bool ReadFull(int fd, void *buf, size_t n, int millis) {
  auto *p = static_cast<char *>(buf);
  while (n > 0) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, millis) <= 0) return false;
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool ReadMsg(int fd, std::string &m, int millis) {
  uint32_t n;
  if (!ReadFull(fd, &n, 4, millis)) return false;
  m.assign(n, '\0');
  return n == 0 || ReadFull(fd, &m[0], n, millis);
}

std::string Int(int v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
int IntAt(const std::string &s, size_t at) {
  int v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

std::string Line(const std::string &url, const std::string &body, const std::string &trailer = "\n",
                 int method = 1, int session = 55) {
  return "x\ty\t" + std::to_string(session) + "\t" + url + "\t" + std::to_string(method) + "\t" +
         std::to_string(body.size()) + "\t" + body + trailer;
}

std::string Piece(const std::string &url, const std::string &body, int total, int count, int index, int session) {
  return Line(url, body, "\t" + std::to_string(total) + "\t" + std::to_string(count) + "\t" + std::to_string(index) + "\n",
              1, session);
}

char Pattern(int i) { return static_cast<char>(i % 251); }  // holds NULs

// ---- the application side's handlers (run in the app child) ----
int g_reportFd = -1;

// path|host|inner|user|method|session|sessionArg|socket|cache|total|count|index|bodyLen|magic|body
std::string Describe(const CgiHookCtx *ctx) {
  const CgiRequestRecord &r = *ctx->m_ptRecord;
  std::string d = std::string(r.m_cPath) + "|" + r.m_cHost + "|" + r.m_cInnerUrl + "|" + r.m_cUser;
  for (int v : {r.m_iMethod, r.m_iSession, r.m_iSessionArg, r.m_iSocket, r.m_iCache, r.m_iTotal, r.m_iCount,
                r.m_iIndex, r.m_iBodyLen})
    d += "|" + std::to_string(v);
  d += std::string("|") + (ctx->m_u32Magic == CGI_HOOK_CTX_MAGIC && ctx->m_iExtra == 0 ? "ctx" : "bad") + "|";
  d.append(cgi_shim_record_body(&r), static_cast<size_t>(r.m_iBodyLen));
  return d;
}

int EchoHandler(int, CgiHookCtx *ctx) {
  WriteMsg(g_reportFd, Describe(ctx));
  const CgiRequestRecord *r = ctx->m_ptRecord;
  std::string answer = "echo:" + std::string(cgi_shim_record_body(r), static_cast<size_t>(r->m_iBodyLen));
  cgi_shim_response(ctx->m_ptRecord, answer.data(), static_cast<int>(answer.size()));
  cgi_hook_free_cb_args("test", ctx);
  return 3;
}

int SizeHandler(int, CgiHookCtx *ctx) {
  int n = std::atoi(cgi_shim_record_body(ctx->m_ptRecord));
  std::string answer(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) answer[static_cast<size_t>(i)] = Pattern(i);
  cgi_shim_response(ctx->m_ptRecord, answer.data(), n);
  cgi_hook_free_cb_args("test", ctx);
  return 0;
}

// ---- the web side's write function (run in the web child) ----
int g_linesFd = -1;
int WebWrite(int socket, int session, const char *line, int length) {
  WriteMsg(g_linesFd, Int(socket) + Int(session) + std::string(line, static_cast<size_t>(length)));
  return length;
}

constexpr char kRequest = 'R';
constexpr char kRaw = 'P';

struct Written {
  int socket = 0, session = 0;
  std::string line;
};

class BridgePair {
 public:
  struct Options {
    int tickMillis = 1000;
    const char *password = nullptr;
    int maxUpload = 0;  // 0: the default
  };

  explicit BridgePair(Options o) {
    int cmd[2], result[2], lines[2], reports[2], sock[2];
    if (pipe(cmd) || pipe(result) || pipe(lines) || pipe(reports) || socketpair(AF_UNIX, SOCK_STREAM, 0, sock))
      return;
    static const int kCentres[] = {CGI_SHIM_REQUEST_CENTRE, CGI_SHIM_RESPONSE_CENTRE};
    web_ = Child([&]() -> std::string {
      for (int fd : {cmd[1], result[0], lines[0], reports[0], reports[1], sock[1]}) close(fd);
      g_linesFd = lines[1];
      cgishim::SetTickMillis(o.tickMillis);
      if (o.password) CHILD_REQUIRE_EQ(cgi_shim_set_password(o.password), 0);
      if (o.maxUpload) CHILD_REQUIRE_EQ(cgi_shim_set_max_upload(o.maxUpload), 0);
      CHILD_REQUIRE_EQ(qxhost_datacenter_span(sock[0], kCentres, 2), 0);
      CHILD_REQUIRE_EQ(cgi_shim_init(CGI_SHIM_ROLE_WEB, WebWrite), 0);
      std::string m;
      while (ReadMsg(cmd[0], m, -1)) {
        int rc;
        std::string payload = m.substr(9);
        if (m[0] == kRequest) {
          rc = cgi_shim_request(IntAt(m, 1), IntAt(m, 5), payload.c_str(), "admin");
        } else {
          void *p = datacenter_CreatePackage(static_cast<int>(payload.size()));
          datacenter_PackageRefer(p);
          std::memcpy(static_cast<char *>(p) + DATACENTER_PACK_HEAD, payload.data(), payload.size());
          rc = datacenter_PushPackage(p, datacenter_Get(CGI_SHIM_REQUEST_CENTRE));
          datacenter_PackageRelease(p);
        }
        WriteMsg(result[1], Int(rc));
      }
      return "";
    });
    app_ = Child([&]() -> std::string {
      for (int fd : {cmd[0], cmd[1], result[0], result[1], lines[0], lines[1], reports[0], sock[0]}) close(fd);
      g_reportFd = reports[1];
      CHILD_REQUIRE_EQ(qxhost_datacenter_span(sock[1], kCentres, 2), 0);
      cgi_hook_init(nullptr, nullptr);
      CHILD_REQUIRE_EQ(cgi_hook_set_cb("test", nullptr, "/cgi/echo", EchoHandler, 0), 0);
      CHILD_REQUIRE_EQ(cgi_hook_set_chunkcb("test", nullptr, "/cgi/up", 0, 0, 0, EchoHandler, 0), 0);
      CHILD_REQUIRE_EQ(cgi_hook_set_cb("test", nullptr, "/cgi/size", SizeHandler, 0), 0);
      CHILD_REQUIRE_EQ(cgi_shim_init(CGI_SHIM_ROLE_APP, nullptr), 0);
      // Ready once the polling thread has found the request centre.
      void *centre = nullptr;
      for (int i = 0; i < 5000 && !(centre && qxhost_datacenter_fifos(centre) > 0); ++i) {
        centre = datacenter_Get(CGI_SHIM_REQUEST_CENTRE);
        usleep(1000);
      }
      CHILD_REQUIRE(centre != nullptr && qxhost_datacenter_fifos(centre) > 0);
      ready_.Open();
      stop_.Wait(120000);
      return "";
    });
    for (int fd : {cmd[0], result[1], lines[1], reports[1], sock[0], sock[1]}) close(fd);
    cmd_ = cmd[1];
    result_ = result[0];
    lines_ = lines[0];
    reports_ = reports[0];
    ok_ = ready_.Wait() == 1;
  }

  ~BridgePair() {
    for (int fd : {cmd_, result_, lines_, reports_})
      if (fd >= 0) close(fd);
  }

  bool ok() const { return ok_; }

  int Request(int socket, int session, const std::string &line) { return Command(kRequest, socket, session, line); }
  int PushRaw(const std::string &bytes) { return Command(kRaw, 0, 0, bytes); }

  bool NextLine(Written &w, int millis = 5000) {
    std::string m;
    if (!ReadMsg(lines_, m, millis)) return false;
    w.socket = IntAt(m, 0);
    w.session = IntAt(m, 4);
    w.line = m.substr(8);
    return true;
  }
  bool NextReport(std::string &r, int millis = 5000) { return ReadMsg(reports_, r, millis); }

  // Ends both sides; "" when both ended well.
  std::string Finish() {
    close(cmd_);
    cmd_ = -1;
    stop_.Open();
    std::string w = web_.Finish(5);
    std::string a = app_.Finish(5);
    return w.empty() ? a : "web: " + w;
  }

 private:
  int Command(char kind, int socket, int session, const std::string &payload) {
    if (!WriteMsg(cmd_, std::string(1, kind) + Int(socket) + Int(session) + payload)) return -9999;
    std::string m;
    return ReadMsg(result_, m, 10000) ? IntAt(m, 0) : -9999;
  }

  Child web_, app_;
  Gate ready_, stop_;
  int cmd_ = -1, result_ = -1, lines_ = -1, reports_ = -1;
  bool ok_ = false;
};

const std::string kHead = "HTTP\tINNER\tRESPONSE\t";

TEST(CgiBridge, WholeRequestsReachTheirHandlerAndAnswersComeBack) {
  BridgePair pair({1000, "1234"});
  ASSERT_TRUE(pair.ok());
  const std::string url = "http://cam.local/cgi/echo/set?a=1";
  ASSERT_EQ(pair.Request(31, 41, Line(url, "hello")), 0);
  std::string report;
  ASSERT_TRUE(pair.NextReport(report));
  EXPECT_EQ(report,
            "/cgi/echo/set?a=1|cam.local|http://admin:1234@cam.local/cgi/echo/set?a=1|admin"
            "|1|55|41|31|0|0|0|0|5|ctx|hello");
  Written w;
  ASSERT_TRUE(pair.NextLine(w));
  EXPECT_EQ(w.socket, 31);
  EXPECT_EQ(w.session, 41);
  EXPECT_EQ(w.line, kHead + "55\t" + url + "\t1\t10\techo:hello");

  // Method 0 sends no body: the record goes alone.
  ASSERT_EQ(pair.Request(32, 42, Line("http://h/cgi/echo", "unsent", "\n", 0, 7)), 0);
  ASSERT_TRUE(pair.NextReport(report));
  EXPECT_EQ(report.substr(report.size() - 7), "|0|ctx|");  // no body
  ASSERT_TRUE(pair.NextLine(w));
  EXPECT_EQ(w.line, kHead + "7\thttp://h/cgi/echo\t0\t5\techo:");

  // No handler: an empty one-byte answer.
  ASSERT_EQ(pair.Request(33, 43, Line("http://h/none", "x", "\n", 1, 8)), 0);
  ASSERT_TRUE(pair.NextLine(w));
  EXPECT_EQ(w.line, kHead + "8\thttp://h/none\t1\t1\t" + std::string(1, '\0'));

  // A malformed line goes nowhere.
  EXPECT_EQ(pair.Request(34, 44, Line("http://h/cgi/echo", "abc", "Z")), -1);
  EXPECT_FALSE(pair.NextLine(w, 200));
  EXPECT_FALSE(pair.NextReport(report, 10));
  EXPECT_EQ(pair.Finish(), "");
}

TEST(CgiBridge, ChunkedUploadsJoinAndLongAnswersComeInPieces) {
  BridgePair pair({1000, nullptr, 3000});
  ASSERT_TRUE(pair.ok());
  const std::string url = "http://h/cgi/up";
  // An upload announcing more than the maximum is refused at its first piece.
  EXPECT_EQ(pair.Request(5, 5, Piece(url, "zz", 3001, 2, 0, 69)), CGI_SHIM_ERR_PIECE_NUMBERS);
  EXPECT_EQ(pair.Request(5, 5, Piece(url, "zz", 4, 2, 1, 69)), CGI_SHIM_ERR_NO_FIRST_PIECE);  // nothing kept
  const std::string parts[] = {std::string(1000, 'a'), std::string(1500, 'b'), std::string(7, 'c')};
  const int total = 2507;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pair.Request(5, 6, Piece(url, parts[i], total, 3, i, 70)), 0) << i;
  std::string report;
  ASSERT_TRUE(pair.NextReport(report));
  std::string joined = parts[0] + parts[1] + parts[2];
  EXPECT_EQ(report, "/cgi/up|h|http://admin:5938@h/cgi/up|admin|1|70|6|5|1|2507|3|2|2507|ctx|" + joined);
  Written w;
  ASSERT_TRUE(pair.NextLine(w));  // the echo is long: pieces
  EXPECT_EQ(w.line.compare(0, kHead.size(), kHead), 0);

  // Errors of pieces come back to the caller and keep the upload.
  EXPECT_EQ(pair.Request(5, 7, Piece(url, "zz", 4, 2, 1, 71)), CGI_SHIM_ERR_NO_FIRST_PIECE);
  EXPECT_EQ(pair.Request(5, 7, Piece(url, "zz", 4, 2, 0, 71)), 0);
  EXPECT_EQ(pair.Request(5, 7, Piece(url, "zz", 4, 2, 0, 71)), CGI_SHIM_ERR_PIECE_ORDER);
  EXPECT_EQ(pair.Request(5, 7, Piece(url, "zz", 4, 2, 1, 71)), 0);
  ASSERT_TRUE(pair.NextReport(report));
  EXPECT_EQ(report.substr(report.size() - 5), "|zzzz");

  // A 5000-byte binary answer in numbered pieces.
  while (pair.NextLine(w, 300)) {
  }
  ASSERT_EQ(pair.Request(8, 9, Line("http://h/cgi/size", "5000", "\n", 1, 12)), 0);
  const std::string head = kHead + "12\thttp://h/cgi/size\t1\t";
  const int piece = 1351 - static_cast<int>(head.size());
  const int count = (5000 + piece - 1) / piece;
  std::string got;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(pair.NextLine(w)) << i;
    ASSERT_EQ(w.line.compare(0, head.size(), head), 0);
    int n = std::min(piece, 5000 - i * piece);
    std::string len = std::to_string(n) + "\t";
    ASSERT_EQ(w.line.compare(head.size(), len.size(), len), 0);
    got += w.line.substr(head.size() + len.size(), static_cast<size_t>(n));
    EXPECT_EQ(w.line.substr(head.size() + len.size() + static_cast<size_t>(n)),
              "\t5000\t" + std::to_string(count) + "\t" + std::to_string(i));
  }
  ASSERT_EQ(got.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], Pattern(i)) << i;
  EXPECT_FALSE(pair.NextLine(w, 100));
  EXPECT_EQ(pair.Finish(), "");
}

TEST(CgiBridge, UnfinishedUploadsAgeOutAndBadPackagesAreDropped) {
  BridgePair pair({5});  // an ageing tick of 5 ms instead of a second
  ASSERT_TRUE(pair.ok());
  const std::string url = "http://h/cgi/up";
  ASSERT_EQ(pair.Request(1, 2, Piece(url, "ab", 4, 2, 0, 3)), 0);
  usleep(200 * 1000);  // far more than ten ticks
  EXPECT_EQ(pair.Request(1, 2, Piece(url, "cd", 4, 2, 1, 3)), CGI_SHIM_ERR_NO_FIRST_PIECE);

  CgiRequestRecord rec{};
  std::strcpy(rec.m_cPath, "/cgi/echo");
  rec.m_iBodyLen = 3;
  auto package = [](const std::vector<cgishim::Payload> &parts) {
    std::string out(cgishim::PackageSize(parts.data(), static_cast<int>(parts.size())), '\0');
    cgishim::WritePackage(reinterpret_cast<unsigned char *>(&out[0]), parts.data(), static_cast<int>(parts.size()));
    return out;
  };
  std::string junk[] = {
      "garbage",
      package({{CGI_SHIM_IOV_REQUEST, &rec, 100}}),                                      // record cut short
      package({{CGI_SHIM_IOV_REQUEST, &rec, sizeof rec}, {CGI_SHIM_IOV_REQUEST_BODY, "abcd", 4}}),  // body length
      package({{CGI_SHIM_IOV_RESPONSE, &rec, sizeof rec}}),                               // not a request
      package({{CGI_SHIM_IOV_REQUEST, &rec, sizeof rec}}).substr(0, 3000),                // cut
  };
  for (const std::string &j : junk) EXPECT_EQ(pair.PushRaw(j), 0);
  // The application side is still there and answers the next request only.
  ASSERT_EQ(pair.Request(1, 2, Line("http://h/cgi/echo", "ok")), 0);
  std::string report;
  ASSERT_TRUE(pair.NextReport(report));
  EXPECT_EQ(report.substr(report.size() - 3), "|ok");
  Written w;
  ASSERT_TRUE(pair.NextLine(w));
  EXPECT_EQ(w.line.substr(w.line.size() - 7), "echo:ok");
  EXPECT_FALSE(pair.NextReport(report, 50));
  EXPECT_EQ(pair.Finish(), "");
}

}  // namespace
