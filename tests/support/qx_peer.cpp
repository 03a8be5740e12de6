/*
 * Runs a Python peer as a child process for as long as its PeerScript lives: the constructor forks
 * it and waits for the port file, the destructor ends and reaps it. Two helpers probe for
 * GStreamer and quote JSON text.
 */
#include "qx_peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "qx_test.h"

namespace qxtest {

PeerScript::PeerScript(const std::string &script, const std::string &before, const std::string &after) {
  static int seq = 0;
  std::string base = WorkDir() + "/peer" + std::to_string(++seq);
  std::string portFile = base + ".port";
  log_ = base + ".log";
  std::string tail = after;
  size_t at = tail.find("{log}");
  if (at != std::string::npos) tail.replace(at, 5, log_);
  // The shell's exec makes Python take over the forked process, so pid_ is the peer itself and the
  // destructor's SIGTERM reaches it.
  std::string cmd = "exec /usr/bin/python3 " + std::string(QX_PEERS_DIR) + "/" + script + " " + before + " " +
                    portFile + " " + tail + " > " + base + ".out 2>&1";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  WaitFor([&] { return FileExists(portFile); }, std::chrono::milliseconds(30000));
  // With no port file after 30 s the text is empty, atoi gives 0 and ok() is false.
  port_ = atoi(ReadFile(portFile).c_str());
}

PeerScript::~PeerScript() {
  // After a failed fork pid_ is -1, which kill would take as every process it may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PeerScript::log() const { return ReadFile(log_); }

bool GstRtspAvailable(std::string *why) {
  int status = 0;
  Run("/usr/bin/python3 -c \"import gi; gi.require_version('Gst','1.0');"
      "gi.require_version('GstRtspServer','1.0');"
      "from gi.repository import Gst, GstRtspServer; Gst.init(None);"
      "import sys; sys.exit(0 if Gst.ElementFactory.find('x264enc') and "
      "Gst.ElementFactory.find('x265enc') else 3)\" 2>/dev/null",
      &status);
  if (status != 0 && why) *why = "GStreamer RTSP server, x264enc or x265enc not installed";
  return status == 0;
}

std::string JsonString(const std::string &text) {
  std::string o = "\"";
  for (char c : text) {
    // Control characters pass through unescaped, so text must not hold them.
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

}  // namespace qxtest
