// Looking up the security libraries' entry points at run time, as the host
// loads them ("cert" and "hash" commands).
#ifndef QXHOSTAPP_SECURITY_API_H
#define QXHOSTAPP_SECURITY_API_H

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "qxencrypt.h"
#include "qxsecu.h"

namespace hostapp {

// The library built beside this program (../lib/name) when it is there,
// else name for the loader's search path (under a sanitizer, dlopen does
// not search the program's run path).
inline void *OpenLibrary(const char *name) {
  std::string path = name;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string beside = std::string(exe, std::strrchr(exe, '/')) + "/../lib/" + name;
    if (access(beside.c_str(), R_OK) == 0) path = beside;
  }
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) std::fprintf(stderr, "%s: %s\n", name, dlerror());
  return lib;
}

template <typename T>
bool FindEntry(void *lib, const char *name, T *fn) {
  *fn = lib ? reinterpret_cast<T>(dlsym(lib, name)) : nullptr;
  if (*fn == nullptr) std::fprintf(stderr, "missing %s\n", name);
  return *fn != nullptr;
}

}  // namespace hostapp

// A member named after the library call, and its look-up.
#define QXHOSTAPP_ENTRY(fn) decltype(&::fn) fn = nullptr
#define QXHOSTAPP_FIND(lib, api, fn) hostapp::FindEntry(lib, #fn, &(api).fn)

#endif
