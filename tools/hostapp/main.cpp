// Host program: stands where the recorder's host application stands. It
// starts the base services in start-up order and runs one command.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qx_system.h"
#include "qxmem.h"
#include "rtmsg.h"
#include "thread_info.h"

namespace hostapp {

namespace {
int g_helperPid = -1;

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

bool ParseInt(const std::string &text, long long *out, int base) {
  if (text.empty()) return false;
  char *end = nullptr;
  *out = std::strtoll(text.c_str(), &end, base);
  return end != nullptr && *end == '\0';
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
  return it->second.run(args);
}
