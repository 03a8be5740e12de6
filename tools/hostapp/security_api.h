// Looking up the security libraries' entry points at run time, as the host
// loads them ("cert" and "hash" commands).
#ifndef QXHOSTAPP_SECURITY_API_H
#define QXHOSTAPP_SECURITY_API_H

#include <dlfcn.h>

#include <cstdio>

#include "qxencrypt.h"
#include "qxsecu.h"

namespace hostapp {

inline void *OpenLibrary(const char *name) {
  void *lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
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
