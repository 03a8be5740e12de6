// Replays saved inputs through a fuzz harness: every file named on the
// command line, or found in a directory named there. Used by the normal
// suite, so each crash input found once stays a regression case.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int Replay(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  // A copy of exactly the input's size, so a read past its end is caught.
  std::vector<uint8_t> exact(data);
  exact.shrink_to_fit();
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int failed = 0, count = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) continue;  // no saved inputs of this kind
    if (!S_ISDIR(st.st_mode)) {
      failed += Replay(argv[i]);
      ++count;
      continue;
    }
    std::vector<std::string> names;
    if (DIR *d = opendir(argv[i])) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      failed += Replay(name);
      ++count;
    }
  }
  printf("%d inputs replayed\n", count);
  return failed ? 1 : 0;
}
