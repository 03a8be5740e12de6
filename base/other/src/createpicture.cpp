// QR-code pictures: the encoder is libqrencode, loaded at run time.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "other_internal.h"
#include "other_picture.h"
#include "qx_dvrmem.h"
#include "qx_path.h"
#include "qxhost_device.h"

namespace {

// Turns text into QR pictures by way of an encoder library opened with dlopen. CreatUrl opens it
// and publishes two entry points; write_qr copies them, encodes the text, has save_bitmap enlarge
// the modules into a BMP, and releases the matrix. The library path, handle and entry points are
// shared state, changed under the lock in encoder(). CreatUrlBmp does not load the library, so it
// writes nothing until CreatUrl has succeeded, while CreateP2pUrlPicture and CreatePswQRPicture
// call CreatUrl themselves.
constexpr const char *kPoolPath = "src/createpicture";
constexpr int kQrAutoVersion = 0;
constexpr int kQrLevelH = 3;
constexpr int kAppUrlType = 4;
constexpr int kVcaAllFunctions = 0x7FFFFFFF;
constexpr int kCloudIdSize = 64;
constexpr int kBmpFileHeader = 14;
constexpr int kBmpInfoHeader = 40;
constexpr int kPaletteBytes = 8;

using EncodeFn = QxQrCode *(*)(const char *text, int version, int level);
using FreeFn = void (*)(QxQrCode *code);

struct Encoder {
  std::mutex lock;
  std::string libraryPath = QR_LIBRARY_DEFAULT;
  void *handle = nullptr;
};
Encoder &encoder() {
  // Allocated on first use and never deleted, so the mutex stays usable while static destructors
  // run at exit.
  static Encoder *e = new Encoder;
  return *e;
}

}  // namespace

// The entry points found in the loaded library; null until CreatUrl
// succeeds.
EncodeFn g_cbk_create_url = nullptr;
FreeFn g_cbk_free_url = nullptr;

namespace {

void put16(std::vector<unsigned char> &b, size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// BMP fields are little-endian; writing byte by byte keeps that on a host of either byte order. An
// offset of 62 becomes 3E 00 00 00.
void put32(std::vector<unsigned char> &b, size_t at, unsigned v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

bool dark(const QxQrCode *code, int pictureRow, int column) {
  int w = code->width;
  // Row and column are in enlarged pixels, so dividing by QR_MODULE_PIXELS finds the module.
  // libqrencode keeps the dark flag in bit 0 and uses the higher bits for the module's role, hence
  // the mask.
  return code->data[(pictureRow / QR_MODULE_PIXELS) * w + column / QR_MODULE_PIXELS] & 1;
}

// Opens the picture file for writing with the given mode; an existing
// file gets the mode too, before any byte is written. A link is not
// followed.
FILE *create_picture(const char *path, mode_t mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  // The mode given to open counts only for a new file and is cut by the umask; fchmod makes it
  // exact in both cases.
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, "wb");
  // On success the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed here.
  if (f == nullptr) close(fd);
  return f;
}

void save_bitmap(const QxQrCode *code, const char *path, bool sixteenBit, mode_t mode) {
  if (code == nullptr || path == nullptr || code->data == nullptr || code->width <= 0) {
    OTHER_LOG(QX_LOG_ERROR, "%s(%d)_pcQrcode is NULL\n", __func__, __LINE__);
    return;
  }
  const int size = code->width * QR_MODULE_PIXELS;
  const int bytesPerPixel = sixteenBit ? 2 : 1;
  // The pixel loop adds no row padding, and BMP rows are multiples of four bytes, so
  // QR_MODULE_PIXELS has to make size times bytesPerPixel such a multiple.
  const unsigned pixelBytes = static_cast<unsigned>(size) * static_cast<unsigned>(size) *
                              static_cast<unsigned>(bytesPerPixel);
  // Pixels start at 14 + 40 + 8 = 62 in the 8-bit form, and at 54 in the 16-bit form, which has no
  // palette.
  const unsigned offset = kBmpFileHeader + kBmpInfoHeader + (sixteenBit ? 0 : kPaletteBytes);
  std::vector<unsigned char> head(offset, 0);
  head[0] = 'B';
  head[1] = 'M';
  put32(head, 2, pixelBytes + offset);
  put32(head, 10, offset);
  put32(head, 14, kBmpInfoHeader);
  put32(head, 18, static_cast<unsigned>(size));
  put32(head, 22, static_cast<unsigned>(size));  // positive: bottom-up
  put16(head, 26, 1);
  put16(head, 28, sixteenBit ? 16 : 8);
  put32(head, 34, pixelBytes);
  if (!sixteenBit) {
    // Two colours in use. Their four-byte entries start at 54: the first stays zero for black, and
    // the second, from 58, is set to white.
    put32(head, 46, 2);
    // Palette: black, then white.
    head[58] = head[59] = head[60] = 255;
  }
  auto *pixels = static_cast<unsigned char *>(dvrMalloc(pixelBytes, kPoolPath, __LINE__));
  // Leaving before the file is opened keeps an existing picture from being truncated when memory
  // runs out.
  if (pixels == nullptr) return;
  unsigned char *p = pixels;
  for (int fileRow = 0; fileRow < size; ++fileRow) {
    int row = size - 1 - fileRow;  // the QR's top row goes last
    for (int x = 0; x < size; ++x) {
      bool d = dark(code, row, x);
      // Both bytes of a 16-bit pixel are equal, so byte order does not matter; an 8-bit pixel is a
      // palette index.
      if (sixteenBit) {
        *p++ = d ? 0x00 : 0xFF;
        *p++ = d ? 0x00 : 0xFF;
      } else {
        *p++ = d ? 0 : 1;
      }
    }
  }
  if (FILE *f = create_picture(path, mode)) {
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(pixels, 1, pixelBytes, f);
    std::fclose(f);
  }
  dvrFree(pixels);
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Encodes text and writes it as an 8-bit bitmap with the given mode.
void write_qr(const char *text, const char *path, mode_t mode) {
  EncodeFn encode;
  FreeFn release;
  {
    // Copied as a pair under the lock that CreatUrl holds while setting them, so one new and one
    // old pointer cannot mix. The lock is free again before the encoding starts.
    std::lock_guard<std::mutex> g(encoder().lock);
    encode = g_cbk_create_url;
    release = g_cbk_free_url;
  }
  if (encode == nullptr || release == nullptr || text == nullptr || path == nullptr) return;
  QxQrCode *code = encode(text, kQrAutoVersion, kQrLevelH);
  if (code == nullptr) return;
  save_bitmap(code, path, false, mode);
  // The matrix came from the library's allocator, so it goes back through the library's own free
  // function.
  release(code);
}

void link_when_missing(const char *link, const char *target) {
  std::string l = qx::RootPath(link), t = qx::RootPath(target);
  struct stat st;
  int r = 0;
  // lstat looks at the link itself, so a link whose target does not exist yet still counts as
  // present; stat would miss it and symlink would then fail.
  if (lstat(l.c_str(), &st) != 0) r = symlink(t.c_str(), l.c_str());
  OTHER_LOG(QX_LOG_INFO, "%s(%d) 10 iRet %d \n", __func__, __LINE__, r);
}

}  // namespace

int OTHER_SetQrLibraryPath(const char *path) {
  std::lock_guard<std::mutex> g(encoder().lock);
  // Takes effect at the next CreatUrl that has no open handle; a library already loaded stays in
  // use. Null restores the default.
  encoder().libraryPath = path ? path : QR_LIBRARY_DEFAULT;
  return 0;
}

int CreatUrl(void) {
  // The old pictures go first, even if the library is already loaded or cannot be, so a failed
  // call leaves none of them behind.
  for (const char *old : {QR_ID_BMP, "/dvrfile/android.bmp", "/dvrfile/ios.bmp", QR_APP_BMP})
    unlink(qx::RootPath(old).c_str());
  Encoder &e = encoder();
  std::lock_guard<std::mutex> g(e.lock);
  // The handle is kept between calls, so a loaded library is not opened again. Both the library
  // and the marker file must exist before dlopen is tried.
  if (e.handle == nullptr && file_exists(e.libraryPath) && file_exists(qx::RootPath(QR_MARKER_FILE)))
    e.handle = dlopen(e.libraryPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (e.handle == nullptr) {
    OTHER_LOG(QX_LOG_ERROR, "%s(%d) dlopen failed", __func__, __LINE__);
    return -1;
  }
  g_cbk_create_url = reinterpret_cast<EncodeFn>(dlsym(e.handle, "QRcode_encodeString8bit"));
  g_cbk_free_url = reinterpret_cast<FreeFn>(dlsym(e.handle, "QRcode_free"));
  // Both entry points or neither: clearing the pointers and the handle lets a later call try again
  // from the start.
  if (g_cbk_create_url == nullptr || g_cbk_free_url == nullptr) {
    g_cbk_create_url = nullptr;
    g_cbk_free_url = nullptr;
    dlclose(e.handle);
    e.handle = nullptr;
    OTHER_LOG(QX_LOG_ERROR, "%s(%d) dlopen failed", __func__, __LINE__);
    return -1;
  }
  return 0;
}

int CreatUrlBmp(const char *text, const char *path) {
  write_qr(text, path, 0644);
  return 0;
}

void SaveMagnifyQRcodeBitmap(const QxQrCode *code, const char *path, int sixteenBit) {
  save_bitmap(code, path, sixteenBit != 0, 0644);
}

void SaveMagnifyQRcodeJpgmap(const QxQrCode *code, const char *path) {
  if (code == nullptr || path == nullptr || code->data == nullptr || code->width <= 0) {
    OTHER_LOG(QX_LOG_ERROR, "Error. -[%s:%d]-param null", __func__, __LINE__);
    return;
  }
  const int size = code->width * QR_MODULE_PIXELS;
  std::vector<unsigned char> out{0xFF, 0xD8};
  out.reserve(2 + static_cast<size_t>(size) * static_cast<size_t>(size) * 3);
  for (int fileRow = 0; fileRow < size; ++fileRow) {
    int row = size - 1 - fileRow;
    for (int x = 0; x < size; ++x) {
      unsigned char v = dark(code, row, x) ? 0 : 255;
      out.insert(out.end(), {v, v, v});
    }
  }
  if (FILE *f = create_picture(path, 0644)) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

int CreateP2pUrlPicture(void) {
  if (CreatUrl() != 0 || g_cbk_create_url == nullptr) {
    OTHER_LOG(QX_LOG_ERROR, "%s(%d)g_cbk_create_url is NULL", __func__, __LINE__);
    return 0;
  }
  char url[QXHOST_APP_URL_SIZE] = "";
  // Without an app address neither picture is made, the device id one included.
  if (qx_cmd_GetP2pAppUrl(kAppUrlType, url) == -1) return 0;
  OTHER_LOG(QX_LOG_INFO, "%s,%d,iType=%d,cUrl=%s", __func__, __LINE__, kAppUrlType, url);
  write_qr(url, qx::RootPath(QR_APP_BMP).c_str(), 0644);
  link_when_missing(QR_APP_LINK, QR_APP_BMP);

  QxVcaFuncAssemble functions;
  // Zeroed so that m_iCloudType has a defined value even if the command fills nothing in.
  std::memset(&functions, 0, sizeof functions);
  qx_cmd_GetIpcVcaFuncAssmble(kVcaAllFunctions, 64, 50, &functions);
  // One byte more than the length passed below, so an id of the full 64 characters still ends in a
  // zero.
  char id[kCloudIdSize + 1] = "";
  if (functions.m_iCloudType == QXHOST_CLOUD_ALI) {
    int length = kCloudIdSize;
    alicloud_GetP2pId(id, &length);
  } else {
    Cfg_gDeviceId(id);
  }
  write_qr(id, qx::RootPath(QR_ID_BMP).c_str(), 0644);
  link_when_missing(QR_ID_LINK, QR_ID_BMP);
  return 0;
}

int CreatePswQRPicture(const char *text) {
  // CreatUrl is skipped once the encoder is loaded, because it would also delete the pictures made
  // earlier.
  if (g_cbk_create_url == nullptr && CreatUrl() != 0) return -1;
  // A reset secret: owner-only from the first byte on.
  write_qr(text, qx::RootPath(QR_PASSWD_BMP).c_str(), 0600);
  return 0;
}
