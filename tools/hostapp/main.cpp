// Host program: stands where the recorder's host application stands. It
// starts the base services in start-up order and runs one command.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_log.h"
#include "qx_path.h"
#include "qxhost.h"
#include "qx_system.h"
#include "qxmem.h"
#include "rtmsg.h"
#include "thread_info.h"

namespace hostapp {

namespace {
int g_helperPid = -1;

// The mounted message directory and the process that mounted it, for the
// signal path below.
char g_mounted[PATH_MAX];
pid_t g_mounter = -1;

// A signal that would end the program unmounts the message directory first
// (the normal exit does it through RtMsg_UnInit). Only system calls here:
// the registry's own files stay open, so the unmount is a lazy one. A
// forked child (gui's client) leaves its parent's directory alone.
void UnmountAndDie(int sig) {
  if (g_mounted[0] != '\0' && getpid() == g_mounter) umount2(g_mounted, MNT_DETACH);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with its default action once the handler returns
}

void UnmountOnFatalSignals() {
  std::snprintf(g_mounted, sizeof g_mounted, "%s", qx::RootPath(MessageDirectory()).c_str());
  g_mounter = getpid();
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT}) {
    struct sigaction old;
    // A signal someone ignores or handles keeps its handling.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = UnmountAndDie;
    sigaction(sig, &sa, nullptr);
  }
}

std::map<std::string, Command> &Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

void Usage() {
  std::printf("usage: qxhostapp <command> [arguments]\n\ncommands:\n");
  for (const auto &c : Commands()) std::printf("  %-10s %s\n", c.first.c_str(), c.second.usage);
}
}  // namespace

bool RegisterCommand(const Command &command) {
  Commands()[command.name] = command;
  return true;
}

int CommandHelperPid() { return g_helperPid; }

const char *MessageDirectory() { return "/mnt/rtmsg"; }

std::string LibraryPath(const std::string &name) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  exe[n] = '\0';
  std::string dir(exe);
  return dir.substr(0, dir.rfind('/')) + "/../lib/" + name;
}

std::string ManagerLibraryPath() { return LibraryPath("libfeedbay.so"); }

void *LoadMediaLibrary() {
  void *lib = dlopen(LibraryPath("libavplane.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) lib = dlopen("libavplane.so", RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "libavplane.so: %s\n", dlerror());
    return nullptr;
  }
  // Media start-up loads the audio codec plug-in built beside this program.
  auto setPath = reinterpret_cast<int (*)(const char *)>(dlsym(lib, "media_SetAudioCodecPath"));
  if (setPath != nullptr) setPath(LibraryPath("libqxacodec.so").c_str());
  return lib;
}

int StartBase() {
  static int result = [] {
    fpDebugFile = stderr;
    // Start-up order of the recorder: memory library, the command runner
    // (its helper is forked before any thread exists), the logger, then the
    // run-time message registry.
    if (QxMem_Init() != 0) {
      std::fprintf(stderr, "QxMem_Init failed\n");
      return -1;
    }
    // The runner's key file lives in the working directory.
    struct stat st;
    if (stat("TODO", &st) != 0) {
      if (FILE *f = std::fopen("TODO", "w")) std::fclose(f);
    }
    g_helperPid = QxSystemInit();
    if (g_helperPid < 0) std::fprintf(stderr, "QxSystemInit failed\n");
    logman_init();
    if (RtMsg_Init(MessageDirectory(), 4) != 0) {
      std::fprintf(stderr, "RtMsg_Init failed\n");
    } else {
      std::atexit(RtMsg_UnInit);  // unmounts the message directory
      UnmountOnFatalSignals();
    }
    ThrInfo_DoRecord("qxhostapp_main", __LINE__, nullptr);
    return 0;
  }();
  return result;
}

}  // namespace hostapp

int main(int argc, char **argv) {
  std::string name = argc > 1 ? argv[1] : "status";
  if (name == "--help" || name == "-h" || name == "help") {
    hostapp::Usage();
    return 0;
  }
  auto it = hostapp::Commands().find(name);
  if (it == hostapp::Commands().end()) {
    std::fprintf(stderr, "unknown command: %s\n", name.c_str());
    hostapp::Usage();
    return 2;
  }
  if (hostapp::StartBase() != 0) return 1;
  std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
  // Whatever a command throws ends it through exit, which unmounts the
  // message directory.
  try {
    return it->second.run(args);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: stopped by an exception\n", name.c_str());
  }
  return hostapp::kExitFailed;
}
