// Transfer wrapper against a loopback HTTP(S) server (tests/peers/http_peer.py)
// with Range, PUT, a mode without Content-Length and slow modes; files are
// compared by their SHA-256.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "qx_peer.h"
#include "qx_test.h"
#include "qxcurl.h"
#include "qxmem.h"

// The memory pools are set up ahead of the transfer wrapper. The tests below call neither init
// function themselves, so they depend on this hook having run.
extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  QxCurl_Init();
}

namespace {

// A SHA-256 digest is 64 hex digits, so the cut drops the newline after it. Empty output gives an
// empty string and no exception, since position 0 is valid in any string.
std::string Sha(const std::string &path) {
  std::string out = qxtest::Run("sha256sum '" + path + "' | cut -d' ' -f1");
  return out.substr(0, 64);
}

// One HTTP and one HTTPS server serve the whole suite from the same root directory. Files stay
// there between tests, so each test picks its own local and upload names.
class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = qxtest::WorkDir() + "/www";
    qxtest::MakeDirs(root_);
    // The fixed seed gives the same bytes on every run.
    std::mt19937 g(3);
    // 524411 bytes, not a multiple of 1024, so the last block of a transfer is a partial one. The
    // length checks in the tests repeat this sum and must change with it.
    std::string data(512 * 1024 + 123, '\0');
    for (auto &c : data) c = static_cast<char>(g());
    qxtest::WriteFile(root_ + "/big.bin", data);
    qxtest::WriteFile(root_ + "/small.txt", "small file\n");
    int status = -1;
    // Self-signed, so a client that verifies certificates has no reason to accept it; the
    // certificate test rests on that. The files must exist before the HTTPS server is started with
    // their paths.
    qxtest::Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + root_ +
                    "/key.pem -out " + root_ + "/cert.pem 2>&1",
                &status);
    // A failure returns before either server is created. Both pointers are then still null, which
    // the deletes in TearDownTestSuite accept.
    ASSERT_EQ(0, status);
    http_ = new qxtest::PeerScript("http_peer.py", root_, "{log}");
    https_ = new qxtest::PeerScript("http_peer.py", root_ + " --tls " + root_ + "/cert.pem " + root_ + "/key.pem",
                                    "{log}");
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
  }
  std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(http_->port()) + path; }
  std::string Local(const std::string &name) { return qxtest::WorkDir() + "/" + name; }

  static std::string root_;
  static qxtest::PeerScript *http_, *https_;
};
std::string Transfer::root_;
qxtest::PeerScript *Transfer::http_, *Transfer::https_;

TEST_F(Transfer, DownloadsWholeFiles) {
  ASSERT_TRUE(http_->ok());
  std::string out = Local("dl.bin");
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(Url("/files/big.bin").c_str(), out.c_str(), nullptr, CURLAUTH_ANY);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(QXCURL_STATE_NEW, QxCurl_GetState(h));
  // The full length is already known before the first run, while the state is still new.
  EXPECT_EQ(512u * 1024 + 123, QxCurl_GetDownLoadFileLen(h));
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 0));
  EXPECT_EQ(QXCURL_STATE_DONE, QxCurl_GetState(h));
  EXPECT_EQ(512u * 1024 + 123, QxCurl_GetDownLoadSaveFileLen(h));
  EXPECT_EQ(Sha(root_ + "/big.bin"), Sha(out));
  // Wrong kind of handle: nothing changes.
  EXPECT_EQ(QXCURL_FAILED, QxCurl_UpLoadProc(h, 0));
  EXPECT_EQ(0u, QxCurl_GetUpLoadFileLen(h));
  EXPECT_EQ(QXCURL_STATE_DONE, QxCurl_GetState(h));
  // Run again: the file is complete, nothing is fetched or appended.
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 0));
  // An unchanged digest shows that the second run did not append the body to the finished file.
  EXPECT_EQ(Sha(root_ + "/big.bin"), Sha(out));
  QxCurl_Destroy(h);

  // Without Content-Length: the length is unknown, the body still arrives.
  std::string small = Local("small.txt");
  h = QxCurl_CreateDownLoadFile(Url("/nolen/small.txt").c_str(), small.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  // All bits set stands for an unknown length. It differs from the 0 that a null handle or one of
  // the wrong kind gets.
  EXPECT_EQ(0xFFFFFFFFu, QxCurl_GetDownLoadFileLen(h));
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ("small file\n", qxtest::ReadFile(small));
  QxCurl_Destroy(h);

  // An error page is not stored as the file.
  std::string missing = Local("missing.txt");
  h = QxCurl_CreateDownLoadFile(Url("/files/none.txt").c_str(), missing.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(QXCURL_FAILED, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ(QXCURL_STATE_FAILED, QxCurl_GetState(h));
  EXPECT_EQ("", qxtest::ReadFile(missing));
  QxCurl_Destroy(h);
}

TEST_F(Transfer, TimedOutDownloadResumesAndCanBePolledWhileRunning) {
  ASSERT_TRUE(http_->ok());
  std::string out = Local("slow.bin");
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(Url("/slow/big.bin").c_str(), out.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  std::atomic<bool> running{true};
  std::atomic<unsigned> seenDone{0};
  std::atomic<int> seenState{-1};
  // Queries the handle from a second thread while the main thread is inside QxCurl_DownLoadProc.
  // Only lengths strictly between 0 and 512 KiB are recorded, so the state saved with them was
  // read in the middle of the transfer.
  std::thread poll([&] {
    while (running) {
      unsigned d = QxCurl_GetDownLoadSaveFileLen(h);
      if (d > 0 && d < 512u * 1024) {
        seenDone = d;
        seenState = QxCurl_GetState(h);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The limit of 1 runs out on this slow path. The later call with 0 completes the same URL, so 0
  // does not mean giving up at once.
  EXPECT_EQ(QXCURL_TIMEDOUT, QxCurl_DownLoadProc(h, 1));
  running = false;
  // The thread uses the handle and this function's locals by reference, so it must end before
  // either goes away.
  poll.join();
  EXPECT_GT(seenDone.load(), 0u);  // lengths moved while the run held the transfer
  EXPECT_EQ(QXCURL_STATE_RUNNING, seenState.load());
  // A timeout leaves the state at running, not failed, and the same handle can be run again.
  EXPECT_EQ(QXCURL_STATE_RUNNING, QxCurl_GetState(h));
  unsigned part = QxCurl_GetDownLoadSaveFileLen(h);
  EXPECT_GT(part, 0u);
  EXPECT_LT(part, 512u * 1024 + 123);
  // The count and the file on disk must agree once the run returns, because the next run asks the
  // server for the bytes from this offset on.
  EXPECT_EQ(part, qxtest::ReadFile(out).size());
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 0));
  EXPECT_EQ(QXCURL_STATE_DONE, QxCurl_GetState(h));
  EXPECT_EQ(Sha(root_ + "/big.bin"), Sha(out));
  // Proves a real resume: with 65536 bytes stored, the log must hold a request with
  // "range=bytes=65536-". The digest alone would also match after a complete second download.
  EXPECT_NE(std::string::npos, http_->log().find("GET /slow/big.bin range=bytes=" + std::to_string(part) + "-"));
  QxCurl_Destroy(h);

  // A new handle continues a partial file left by an earlier attempt.
  std::string partial = Local("partial.bin");
  qxtest::WriteFile(partial, qxtest::ReadFile(root_ + "/big.bin").substr(0, 100000));
  h = QxCurl_CreateDownLoadFile(Url("/files/big.bin").c_str(), partial.c_str(), nullptr, 0);
  // The starting count comes from the size of the existing file, before anything is run. The run
  // then has 524411 - 100000 = 424411 bytes left to fetch.
  EXPECT_EQ(100000u, QxCurl_GetDownLoadSaveFileLen(h));
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 10));
  EXPECT_EQ(Sha(root_ + "/big.bin"), Sha(partial));
  QxCurl_Destroy(h);
}

TEST_F(Transfer, UploadsAndReRunsFromTheStart) {
  ASSERT_TRUE(http_->ok());
  std::string src = root_ + "/big.bin";
  QxCurlHandle *h = QxCurl_CreateUpLoadFile(Url("/put/up.bin").c_str(), src.c_str(), nullptr);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(512u * 1024 + 123, QxCurl_GetUpLoadFileLen(h));
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_UpLoadProc(h, 10));
  EXPECT_EQ(QXCURL_STATE_DONE, QxCurl_GetState(h));
  EXPECT_EQ(512u * 1024 + 123, QxCurl_GetUpLoadSaveFileLen(h));
  EXPECT_EQ(Sha(src), Sha(root_ + "/uploads/up.bin"));
  // The mirror of the check in the download test: an upload handle refuses the download calls and
  // reports length 0.
  EXPECT_EQ(QXCURL_FAILED, QxCurl_DownLoadProc(h, 1));
  EXPECT_EQ(0u, QxCurl_GetDownLoadFileLen(h));
  QxCurl_Destroy(h);

  // Timed out part way: the next run sends the whole file again.
  h = QxCurl_CreateUpLoadFile(Url("/slowput/again.bin").c_str(), src.c_str(), nullptr);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(QXCURL_TIMEDOUT, QxCurl_UpLoadProc(h, 1));
  EXPECT_EQ(QXCURL_STATE_RUNNING, QxCurl_GetState(h));
  // The interrupted upload leaves no file under its final name, so the file compared below can
  // only come from the second run.
  EXPECT_FALSE(qxtest::FileExists(root_ + "/uploads/again.bin"));
  // The digest of the stored file matches only if this run starts at byte 0. Continuing from the
  // point of the timeout would leave out the beginning.
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_UpLoadProc(h, 0));
  EXPECT_EQ(Sha(src), Sha(root_ + "/uploads/again.bin"));
  QxCurl_Destroy(h);
}

TEST_F(Transfer, ConnectionAndCertificateFailures) {
  ASSERT_TRUE(https_->ok());
  // A closed port: the probe gives up at once, the run reports no connection.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one. getsockname then tells which, and closing
  // the socket leaves a port on which nothing listens.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a));
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/files/big.bin";
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(closed.c_str(), Local("c.bin").c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  // Creation succeeds without a server; the failed probe only leaves the length unknown.
  EXPECT_EQ(0xFFFFFFFFu, QxCurl_GetDownLoadFileLen(h));
  EXPECT_EQ(QXCURL_NO_CONNECTION, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ(QXCURL_STATE_FAILED, QxCurl_GetState(h));
  QxCurl_Destroy(h);

  // A certificate that does not verify: other failure, nothing stored.
  std::string url = "https://127.0.0.1:" + std::to_string(https_->port()) + "/files/small.txt";
  h = QxCurl_CreateDownLoadFile(url.c_str(), Local("tls.txt").c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  // The server was reached but its certificate refused, which counts as a plain failure. The
  // handshake that breaks down further below is reported as no connection instead.
  EXPECT_EQ(QXCURL_FAILED, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ(QXCURL_STATE_FAILED, QxCurl_GetState(h));
  EXPECT_EQ("", qxtest::ReadFile(Local("tls.txt")));
  QxCurl_Destroy(h);

  // TLS to a server that does not speak it: the handshake fails.
  std::string plain = "https://127.0.0.1:" + std::to_string(http_->port()) + "/files/small.txt";
  h = QxCurl_CreateDownLoadFile(plain.c_str(), Local("hs.txt").c_str(), nullptr, 0);
  EXPECT_EQ(QXCURL_NO_CONNECTION, QxCurl_DownLoadProc(h, 5));
  QxCurl_Destroy(h);
}

TEST_F(Transfer, NoBasicOverPlainHttpUnlessAskedFor) {
  ASSERT_TRUE(http_->ok());
  std::string url = Url("/basic/small.txt");
  // CURLAUTH_ANY leaves the choice of method to libcurl, which could settle on Basic and send the
  // password readable over plain HTTP. The run has to fail instead, and the server log must show
  // no Basic header for this path.
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(url.c_str(), Local("b1.txt").c_str(), "user:secret", CURLAUTH_ANY);
  EXPECT_EQ(QXCURL_FAILED, QxCurl_DownLoadProc(h, 5));
  QxCurl_Destroy(h);
  std::string log = http_->log();
  EXPECT_EQ(std::string::npos, log.find("/basic/small.txt range=- auth=Basic")) << log;
  // The caller asking for Basic alone gets it.
  h = QxCurl_CreateDownLoadFile(url.c_str(), Local("b2.txt").c_str(), "user:secret", CURLAUTH_BASIC);
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ("small file\n", qxtest::ReadFile(Local("b2.txt")));
  QxCurl_Destroy(h);
}

// Not a Transfer test, so it needs no server: the http addresses here appear only in calls that
// are refused.
TEST(TransferHandles, BadArgumentsAndHandles) {
  EXPECT_EQ(nullptr, QxCurl_CreateDownLoadFile(nullptr, "x", nullptr, 0));
  EXPECT_EQ(nullptr, QxCurl_CreateDownLoadFile("http://127.0.0.1:1/", nullptr, nullptr, 0));
  // The source is readable but the target directory does not exist, so the error shows at creation
  // and not at the first run. The upload below fails the same way for a missing source file.
  EXPECT_EQ(nullptr, QxCurl_CreateDownLoadFile("file:///dev/null", "/nonexistent/dir/x", nullptr, 0));
  EXPECT_EQ(nullptr, QxCurl_CreateUpLoadFile("http://127.0.0.1:1/", "/nonexistent/file", nullptr));
  EXPECT_EQ(QXCURL_FAILED, QxCurl_DownLoadProc(nullptr, 1));
  EXPECT_EQ(QXCURL_FAILED, QxCurl_UpLoadProc(nullptr, 1));
  EXPECT_EQ(0u, QxCurl_GetDownLoadFileLen(nullptr));
  EXPECT_EQ(0u, QxCurl_GetUpLoadSaveFileLen(nullptr));
  EXPECT_EQ(0, QxCurl_GetState(nullptr));
  QxCurl_Destroy(nullptr);
  // A local copy through file:// resumes too.
  std::string src = qxtest::WorkDir() + "/src.txt", dst = qxtest::WorkDir() + "/dst.txt";
  qxtest::WriteFile(src, "0123456789");
  qxtest::WriteFile(dst, "0123");
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(("file://" + src).c_str(), dst.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  // The length is that of the whole source, not of the 6 bytes still missing. The run appends
  // "456789" to the "0123" already there.
  EXPECT_EQ(10u, QxCurl_GetDownLoadFileLen(h));
  EXPECT_EQ(QXCURL_FINISHED, QxCurl_DownLoadProc(h, 5));
  EXPECT_EQ("0123456789", qxtest::ReadFile(dst));
  QxCurl_Destroy(h);
}

}  // namespace
