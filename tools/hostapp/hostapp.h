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

// Exit codes of every command: 0 it did what it says, 1 the operation
// failed (a refusal, no answer, nothing done), 2 a usage error (after a
// message). A few commands document further codes of their own.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A whole text as an integer (base 0: decimal, 0x hex, leading 0 octal);
// false for an empty text, a leading blank, characters after the number or
// a number beyond long long.
bool ParseInt(const std::string &text, long long *out, int base = 0);

// The number parser of every command: the value `text` of option (or
// argument) `name` as a whole number from `min` to `max`; false after a
// message naming the command and the option. Base 0 also takes 0x hex.
bool ParseNumber(const char *command, const std::string &name, const std::string &text, long long min,
                 long long max, long long *out, int base = 10);
template <typename T>
bool ParseNumber(const char *command, const std::string &name, const std::string &text, long long min,
                 long long max, T *out, int base = 10) {
  long long v = 0;
  if (!ParseNumber(command, name, text, min, max, &v, base)) return false;
  *out = static_cast<T>(v);
  return true;
}
// The same without showing `text` (a field of an address form, where a
// misplaced password could stand).
bool NumberIn(const std::string &text, long long min, long long max, long long *out, int base = 10);
// Seconds (a decimal fraction allowed) from `min` to `max`; false after a
// message.
bool ParseSeconds(const char *command, const std::string &name, const std::string &text, double min, double max,
                  double *out);
// `count` whole numbers from `min` to `max` joined by `sep` ("1280x720",
// "0,0,960,540"); false after a message.
bool ParseNumbers(const char *command, const std::string &name, const std::string &text, char sep, size_t count,
                  long long min, long long max, int *out);
// Longest run of the commands that run for a number of seconds: a year.
constexpr long long kMaxRunSeconds = 365LL * 24 * 3600;

// Dotted IPv4 ("192.168.1.64", no leading zeros or blanks) and MAC texts
// ("00:11:22:33:44:55", '-' also joins).
bool IsIpv4(const std::string &text);
bool IsMac(const std::string &text);

// The camera password as every command takes it: QX_CAMERA_PASSWORD, or
// the value of --password (which wins). Never printed; an address form of
// the command line carries none (the process list would show it).
class CameraPassword {
 public:
  CameraPassword();
  // Takes "--password PASS" at args[i] (i advanced past the value); true
  // when it did.
  bool TakeOption(const std::vector<std::string> &args, size_t &i);
  const std::string &value() const { return value_; }

 private:
  std::string value_;
};
// The message for a password found in an address form of the command line
// (the password itself is not shown).
void PasswordInAddress(const char *command);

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
