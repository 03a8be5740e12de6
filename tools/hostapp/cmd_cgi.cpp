// "cgi [--user U] [--password NNNN]": both roles of the CGI request bridge.
// A child process is the application side with two handlers (/cgi/echo
// answers with the request body, /cgi/status with a few record fields);
// this process is the web side: it reads request lines from standard input
// (tab-separated, one per line) and prints the response lines it is given.
// The two package hubs share the bridge's data centres over a socketpair.
// The child is this program run again (the base services have threads by
// now, so a plain fork could inherit a lock that one of them holds).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cgi_hook.h"
#include "cgishim.h"
#include "hostapp.h"
#include "qxhost_datacenter.h"

namespace {

const int kCentres[] = {CGI_SHIM_REQUEST_CENTRE, CGI_SHIM_RESPONSE_CENTRE};
constexpr const char *kAppEnv = "QXHOSTAPP_CGI_APP";  // "socket,ready,stop" descriptors in the child
std::atomic<int> g_lines{0};

int Echo(int, CgiHookCtx *ctx) {
  const CgiRequestRecord *r = ctx->m_ptRecord;
  int length = r->m_iBodyLen > 0 ? r->m_iBodyLen : 1;  // an answer has at least one byte
  int rc = cgi_shim_response(ctx->m_ptRecord, cgi_shim_record_body(r), length);
  cgi_hook_free_cb_args("hostapp", ctx);
  return rc;
}

int Status(int, CgiHookCtx *ctx) {
  const CgiRequestRecord *r = ctx->m_ptRecord;
  std::string text = "pid=" + std::to_string(getpid()) + " user=" + r->m_cUser + " host=" + r->m_cHost +
                     " path=" + r->m_cPath + " method=" + std::to_string(r->m_iMethod) +
                     " body=" + std::to_string(r->m_iBodyLen);
  int rc = cgi_shim_response(ctx->m_ptRecord, text.c_str(), static_cast<int>(text.size()));
  cgi_hook_free_cb_args("hostapp", ctx);
  return rc;
}

// Serves until the web side closes the stop pipe, then ends normally (its
// base services clean up at exit).
[[noreturn]] void Application(int fd, int readyFd, int stopFd) {
  qxhost_datacenter_span(fd, kCentres, 2);
  cgi_hook_init(nullptr, nullptr);
  cgi_hook_set_cb("hostapp", nullptr, "/cgi/echo", Echo, 0);
  cgi_hook_set_cb("hostapp", nullptr, "/cgi/status", Status, 0);
  cgi_shim_init(CGI_SHIM_ROLE_APP, nullptr);
  for (int i = 0; i < 5000; ++i) {
    void *centre = datacenter_Get(CGI_SHIM_REQUEST_CENTRE);
    if (centre != nullptr && qxhost_datacenter_fifos(centre) > 0) break;
    usleep(1000);
  }
  char one = 1;
  if (write(readyFd, &one, 1) != 1) _exit(1);
  while (read(stopFd, &one, 1) > 0) {
  }
  std::exit(0);
}

// Tabs and bytes that do not print are shown escaped.
std::string Visible(const char *line, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int PrintLine(int socket, int session, const char *line, int length) {
  std::printf("response (socket %d, session %d, %d bytes): %s\n", socket, session, length,
              Visible(line, length).c_str());
  std::fflush(stdout);
  ++g_lines;
  return length;
}

extern "C" char **environ;

// Runs this program again as the application side, with the two
// descriptors named in its environment.
pid_t StartApplication(int fd, int readyFd, int stopFd) {
  std::string mark = std::string(kAppEnv) + "=" + std::to_string(fd) + "," + std::to_string(readyFd) + "," +
                     std::to_string(stopFd);
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(&mark[0]);
  env.push_back(nullptr);
  char self[] = "/proc/self/exe", name[] = "qxhostapp", command[] = "cgi";
  char *argv[] = {name, command, nullptr};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execve(self, argv, env.data());
    _exit(127);
  }
  return pid;
}

int Cgi(const std::vector<std::string> &args) {
  if (const char *app = std::getenv(kAppEnv)) {
    int fds[3];  // socket, ready, stop
    if (!hostapp::ParseNumbers("cgi", kAppEnv, app, ',', 3, 0, INT32_MAX, fds)) return 2;
    Application(fds[0], fds[1], fds[2]);
  }
  std::string user = "admin";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (args[i] == "--password" && i + 1 < args.size()) {
      if (cgi_shim_set_password(args[++i].c_str()) != 0) {
        std::fprintf(stderr, "the bridge password is four digits\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: qxhostapp cgi [--user U] [--password NNNN] < request lines\n");
      return 2;
    }
  }
  int sock[2], ready[2], stop[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0 || pipe(ready) != 0 || pipe(stop) != 0) return 1;
  for (int fd : {sock[0], ready[0], stop[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  pid_t pid = StartApplication(sock[1], ready[1], stop[0]);
  for (int fd : {sock[1], ready[1], stop[0]}) close(fd);
  qxhost_datacenter_span(sock[0], kCentres, 2);
  cgi_shim_init(CGI_SHIM_ROLE_WEB, PrintLine);
  char one;
  if (read(ready[0], &one, 1) != 1) {
    std::fprintf(stderr, "the application side did not start\n");
    close(stop[1]);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  std::string line;
  int session = 0;
  bool refused = false;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // A line read whole ends in "\n"; a piece of an upload ends with its numbers.
    int rc = cgi_shim_request(1, ++session, (line + "\n").c_str(), user.c_str());
    std::printf("request %d: %d\n", session, rc);
    std::fflush(stdout);
    refused = refused || rc != 0;
  }
  // Answers arrive on the bridge's thread: wait until they stop coming.
  for (int idle = 0, last = -1; idle < 100; ++idle) {
    usleep(10000);
    if (g_lines.load() != last) {
      last = g_lines.load();
      idle = 0;
    }
  }
  close(stop[1]);
  waitpid(pid, nullptr, 0);
  return refused ? 1 : 0;  // every request is still sent
}

}  // namespace

QXHOSTAPP_COMMAND(cgi, "cgi", "[--user U] [--password NNNN]: both roles of the CGI bridge; request lines from "
                              "standard input (e.g. printf 'a\\tb\\t1\\thttp://h/cgi/echo\\t1\\t2\\thi\\n'), "
                              "response lines printed; exit 1 when the bridge refused a request", Cgi);
