// The host program's commands. Each command lives in a file of its own and
// registers itself with QXHOSTAPP_COMMAND, so new features add files.
#ifndef QXHOSTAPP_H
#define QXHOSTAPP_H

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hostapp {

using CommandFn = int (*)(const std::vector<std::string> &args);

struct Command {
  const char *name;
  const char *usage;  // one line: arguments and what it does
  CommandFn run;
};

bool RegisterCommand(const Command &command);

// Starts the base services in the recorder's start-up order (once).
int StartBase();

// The manager library built beside this program (../lib/libfeedbay.so), or
// "libfeedbay.so" for the loader's search path.
std::string ManagerLibraryPath();
// A library built beside this program (../lib/NAME), or NAME for the
// loader's search path. A full path also finds it when a sanitizer's
// dlopen stands between this program and the loader.
std::string LibraryPath(const std::string &name);
// Opens the media library built beside this program (global symbols) and
// points it at the audio codec plug-in beside it; nullptr after a message.
void *LoadMediaLibrary();
// Process id of the command runner's helper, -1 when it did not start.
int CommandHelperPid();
// The run-time message directory given to RtMsg_Init.
const char *MessageDirectory();

// A whole text as an integer (base 0: decimal, 0x hex, leading 0 octal);
// false for an empty text or characters after the number.
bool ParseInt(const std::string &text, long long *out, int base = 0);

// Looks a function up in a library opened at run time (RTLD_DEFAULT: the
// whole process); a missing one is named on standard error.
template <typename T>
bool Sym(void *lib, const char *name, T *fn) {
  *fn = reinterpret_cast<T>(dlsym(lib, name));
  if (*fn == nullptr) std::fprintf(stderr, "missing %s\n", name);
  return *fn != nullptr;
}

}  // namespace hostapp

#define QXHOSTAPP_COMMAND(ident, name, usage, fn) \
  static const bool ident##_registered = hostapp::RegisterCommand({name, usage, fn})

#endif
