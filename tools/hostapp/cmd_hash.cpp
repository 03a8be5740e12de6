// "hash FILE": the file's MD5 and SHA-256 through libqxsecu.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostapp.h"
#include "security_api.h"

namespace {

// Looks up two hash functions in the library at run time, has the first read the path itself for
// the MD5, then loads the whole file into memory for the SHA-256; neither digest is printed until
// both steps are done.
struct Api {
  QXHOSTAPP_ENTRY(qxsec_GetFileHash_V0011);
  QXHOSTAPP_ENTRY(qxsec_Sha256);
};

int Hash(const std::vector<std::string> &args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: qxhostapp hash FILE\n");
    return 2;
  }
  Api api;
  void *lib = hostapp::OpenLibrary("libqxsecu.so");
  if (!QXHOSTAPP_FIND(lib, api, qxsec_GetFileHash_V0011) || !QXHOSTAPP_FIND(lib, api, qxsec_Sha256)) return 1;
  const char *path = args[0].c_str();
  char md5[QXSEC_MD5_HEX_OUT];
  int r = api.qxsec_GetFileHash_V0011(path, 1, md5, sizeof md5);
  if (r != QXSEC_OK) {
    std::fprintf(stderr, "%s: cannot hash (%d)\n", path, r);
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char sha[QXSEC_SHA256_SIZE];
  std::string shaHex = "(empty file)";
  // An empty vector may give a null data pointer, so an empty file skips the call and keeps the
  // placeholder text.
  if (!data.empty()) {
    if (api.qxsec_Sha256(data.data(), static_cast<int>(data.size()), sha, sizeof sha) != QXSEC_OK) {
      std::fprintf(stderr, "%s: SHA-256 failed\n", path);
      return 1;
    }
    shaHex.clear();
    // Two hex digits and the terminating zero; the padding turns byte 10 into "0a", so each byte
    // adds two characters.
    char b[3];
    for (unsigned char c : sha) {
      std::snprintf(b, sizeof b, "%02x", c);
      shaHex += b;
    }
  }
  std::printf("md5     %s  %s\nsha256  %s  %s\n", md5, path, shaHex.c_str(), path);
  return 0;
}

}  // namespace

QXHOSTAPP_COMMAND(hash, "hash", "FILE: prints the file's MD5 and SHA-256 (libqxsecu)", Hash);
