// Opens each library given on the command line, in order, with
// RTLD_NOW | RTLD_GLOBAL; fails on the first one that does not resolve.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char **argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    void *h = dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL);
    if (h == nullptr) {
      std::printf("FAIL %s: %s\n", argv[i], dlerror());
      ++failures;
    } else {
      std::printf("ok   %s\n", argv[i]);
    }
  }
  std::printf("%d libraries, %d failed\n", argc - 1, failures);
  return failures == 0 && argc > 1 ? 0 : 1;
}
