// "qr TEXT FILE": the text's QR code as a bitmap, through the base library's
// picture helpers with Debian's libqrencode as the encoder.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostapp.h"
#include "other_picture.h"
#include "qx_path.h"

namespace {

// Debian keeps libqrencode in the multiarch library directory.
std::string FindQrencode() {
  // The first readable file wins. This tests reading only; whether the library fits the running
  // program shows when CreatUrl loads it.
  for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib/arm-linux-gnueabihf",
                          "/usr/lib/i386-linux-gnu", "/usr/lib"}) {
    std::string path = std::string(dir) + "/libqrencode.so.4";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

int Qr(const std::vector<std::string> &args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: qxhostapp qr TEXT FILE\n");
    return 2;
  }
  std::string lib = FindQrencode();
  if (lib.empty()) {
    std::fprintf(stderr, "libqrencode.so.4 not found (Debian package libqrencode4)\n");
    return 1;
  }
  // Has to come before CreatUrl, which loads the library from this path.
  OTHER_SetQrLibraryPath(lib.c_str());
  std::string marker = qx::RootPath(QR_MARKER_FILE);
  if (access(marker.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "the QR pictures are switched off: %s is missing\n", marker.c_str());
    return 1;
  }
  if (CreatUrl() != 0) {
    std::fprintf(stderr, "cannot load %s\n", lib.c_str());
    return 1;
  }
  // An old picture is removed first, because the result of CreatUrlBmp is not looked at: the run
  // counts as a success if the file exists afterwards, and a leftover would pass for a new one.
  // The text and file name go in as C strings, so both must stay alive during the call.
  unlink(args[1].c_str());
  CreatUrlBmp(args[0].c_str(), args[1].c_str());
  if (access(args[1].c_str(), F_OK) != 0) {
    std::fprintf(stderr, "no picture written to %s\n", args[1].c_str());
    return 1;
  }
  std::printf("wrote %s\n", args[1].c_str());
  return 0;
}

}  // namespace

QXHOSTAPP_COMMAND(qr, "qr", "TEXT FILE: writes the text's QR code as a bitmap (needs the marker "
                            "<root>/config/dvr/config_urls.ini)", Qr);
