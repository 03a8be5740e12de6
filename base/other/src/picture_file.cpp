// Picture files: JPEG and PNG sizes, whole-file reads and writes through the
// host's file layer, re-encoding with an outside tool, BMP loading.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "other_internal.h"
#include "other_picture.h"
#include "qx_dvrmem.h"
#include "qx_path.h"
#include "qx_shell.h"
#include "qx_system.h"
#include "qxhost_file.h"

namespace {

// Reads picture headers, moves whole files between disk and pool memory, and converts pictures by
// running an external command. JpgTransForAdd ties these together: it picks a route by file
// extension, loads a JPEG to inspect its frame type, then either copies the bytes or calls the
// tool. The tool's path is the only shared state and is guarded by a mutex. Header parsers check
// the data length before reading fields, and loaded files belong to the caller.
constexpr const char *kPoolPath = "src/other";
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kPngMinLength = 24;
constexpr int kBmpHeader = 54;
constexpr int kBmpCompressionOdd = 2007;
constexpr int kUnitCelsius = 1;
constexpr int kUnitFahrenheit = 2;

struct Tool {
  std::mutex lock;
  std::string path;  // empty: the default under the root prefix
};
// The object is created on first use and never destroyed, so the mutex stays valid even for calls
// made during process exit.
Tool &tool() {
  static Tool *t = new Tool;
  return *t;
}

// Returns a copy made under the lock, so a concurrent path change cannot alter the string while a
// command is being built.
std::string tool_path() {
  std::lock_guard<std::mutex> g(tool().lock);
  return tool().path.empty() ? qx::RootPath(PICTRANSCODE_DEFAULT) : tool().path;
}

// Assembling bytes one at a time avoids alignment and host byte order problems: 0x07, 0x80 reads
// as 1920 here and as 32775 in le16.
unsigned be16(const unsigned char *p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned be32(const unsigned char *p) { return (be16(p) << 16) | be16(p + 2); }
unsigned le16(const unsigned char *p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }
unsigned le32(const unsigned char *p) { return le16(p) | (le16(p + 2) << 16); }

bool exists(const char *path) { return access(path, F_OK) == 0; }

enum Kind { kPng = 1, kJpg = 2 };

// Runs the outside tool; 0 when the destination exists afterwards, else -7.
int transcode(const char *source, const char *destination) {
  // Each path is quoted separately, so spaces or shell characters in a file name stay part of one
  // argument.
  std::string command = qx::ShellQuote(tool_path()) + " " + qx::ShellQuote(source) + " " + qx::ShellQuote(destination);
  std::string log = qx::RootPath(PICTRANSCODE_LOG);
  // Tool output is appended only if the log file already exists; creating that file turns the
  // capture on.
  if (exists(log.c_str())) command += " >> " + qx::ShellQuote(log);
  OTHER_LOG(QX_LOG_INFO, "%s %d cCmd=%s", __func__, __LINE__, command.c_str());
  // A command that does not fit is not run (QxSystem refuses it).
  QxSystem(command.c_str());
  if (exists(destination)) {
    OTHER_LOG(QX_LOG_INFO, "%s %d: JPG changed(%s)!\n", __func__, __LINE__, destination);
    return 0;
  }
  OTHER_LOG(QX_LOG_INFO, "%s %d: JPG not change(%s)!\n", __func__, __LINE__, destination);
  return -7;
}

}  // namespace

// Null restores the default path. An empty string is refused because it does not begin with a
// slash, as is any path of 256 characters or more.
int OTHER_SetPicTranscodePath(const char *path) {
  if (path != nullptr && (path[0] != '/' || std::strlen(path) >= 256)) return -1;
  std::lock_guard<std::mutex> g(tool().lock);
  tool().path = path ? path : "";
  return 0;
}

// Returns 1 for a baseline frame (marker 0xC0), 2 for other frame types such as progressive, and
// -1 when no frame header is found. The outputs are written only when a header was found.
int GetJpegSizeAndProgressive(const unsigned char *data, int length, int *width, int *height,
                              int *components) {
  if (data == nullptr || width == nullptr || height == nullptr || components == nullptr || length <= 2 ||
      data[0] != 0xFF || data[1] != 0xD8) {
    OTHER_LOG(QX_LOG_ERROR, "[%s@%d] PARA error", __func__, __LINE__);
    return -1;
  }
  const long n = length;
  long i = 2;
  while (i < n) {
    while (i < n && data[i] != 0xFF) ++i;  // up to the next marker
    if (i + 1 >= n) break;
    unsigned marker = data[i + 1];
    // 0xC4 and 0xCC lie in the frame marker range but introduce Huffman tables and arithmetic
    // coding conditions, so they are skipped as ordinary segments.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
      // Counted from the 0xFF, the header holds marker, length and precision in bytes 0 to 4, then
      // height at 5, width at 7 and the component count at 9.
      if (i + 9 >= n) break;  // the frame header must be inside the data
      *height = static_cast<int>(be16(data + i + 5));
      *width = static_cast<int>(be16(data + i + 7));
      *components = data[i + 9];
      return marker == 0xC0 ? 1 : 2;
    }
    if (i + 3 >= n) break;  // the length must be inside the data
    // The stored length includes its own two bytes but not the marker. A segment at offset 2 with
    // length 16 therefore leads to offset 20.
    i += 2 + be16(data + i + 2);
  }
  return -1;
}

// The first chunk of a PNG sits at a fixed place: 8 signature bytes, 4 of length and 4 of type put
// the width at 16 and the height at 20.
int GetPngSize(const unsigned char *data, int length, int *width, int *height) {
  if (data == nullptr || width == nullptr || height == nullptr || length <= kPngMinLength ||
      std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) {
    OTHER_LOG(QX_LOG_ERROR, "[%s@%d] GetPngSize error len = %d", __func__, __LINE__, length);
    return -1;
  }
  *width = static_cast<int>(be32(data + 16));
  *height = static_cast<int>(be32(data + 20));
  return 0;
}

// On success the caller owns the block and must release it with dvrFree. On failure neither output
// is touched.
int ReadFile2Mem(const char *path, unsigned char **buffer, int *length) {
  int rc = 0;
  unsigned char *block = nullptr;
  long long size = 0;
  int fd = -1;
  if (path == nullptr || buffer == nullptr || length == nullptr) {
    rc = -2;
  } else if ((fd = vfs_Open(nullptr, path, O_RDONLY)) < 0) {
    // Seeking to the end gives the size. Empty files and those above READFILE_MAX are refused, and
    // the position must return to the start before reading.
    rc = -3;
  } else if ((size = vfs_Seek(fd, 0, SEEK_END)) < 1 || size > READFILE_MAX || vfs_Seek(fd, 0, SEEK_SET) != 0) {
    rc = -3;
  } else if ((block = static_cast<unsigned char *>(dvrMalloc(static_cast<unsigned>(size), kPoolPath, __LINE__))) ==
             nullptr) {
    rc = -4;
  } else {
    long long done = 0;
    // A read may deliver less than requested, so it repeats until all bytes are in; an early end
    // discards the block.
    while (done < size) {
      int r = vfs_Read(fd, block + done, static_cast<int>(size - done));
      if (r <= 0) break;
      done += r;
    }
    if (done != size) {
      dvrFree(block);
      block = nullptr;
      rc = -5;
    } else {
      *buffer = block;
      *length = static_cast<int>(size);
    }
  }
  if (fd >= 0) vfs_Close(fd);
  OTHER_LOG(QX_LOG_INFO, "%s %d : return %d, buff=%p(%p),,len=%d", __func__, __LINE__, rc,
            static_cast<void *>(buffer), static_cast<void *>(block), static_cast<int>(size));
  return rc;
}

// Truncates an existing file before writing, so a failed write leaves a partial file behind. A
// length of 0 creates an empty file and succeeds.
int WriteMem2File(const char *path, const unsigned char *data, int length) {
  if (path == nullptr || data == nullptr || length < 0) return -2;
  int fd = vfs_Open(nullptr, path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    OTHER_LOG(QX_LOG_ERROR, "%s %d, strerror(errno) = %s\n", __func__, __LINE__, std::strerror(errno));
    return -3;
  }
  int done = 0;
  while (done < length) {
    int r = vfs_Write(fd, data + done, length - done);
    if (r <= 0) break;
    done += r;
  }
  vfs_Close(fd);
  // Sets the mode explicitly, independent of the process umask.
  chmod(path, 0644);
  int rc = done == length ? 0 : -4;
  OTHER_LOG(QX_LOG_INFO, "%s %d : return %d, buff=%p,,len=%d", __func__, __LINE__, rc,
            static_cast<const void *>(data), length);
  return rc;
}

// Returns 1 for success and 0 for failure, the reverse of the 0 and -1 used by JpgTrans. The
// detailed code appears only in the log.
int JpgTransForAdd(const char *source, const char *destination) {
  int code = 0;
  int kind = 0;
  unsigned char *file = nullptr;
  int length = 0;
  if (source == nullptr || destination == nullptr) {
    code = -2;
  } else {
    const char *dot = std::strrchr(source, '.');
    if (dot == nullptr)
      code = -3;
    else if (strcasecmp(dot, ".PNG") == 0)
      kind = kPng;
    else if (strcasecmp(dot, ".JPG") == 0 || strcasecmp(dot, ".JPEG") == 0)
      kind = kJpg;
    else
      code = -4;
  }
  OTHER_LOG(QX_LOG_INFO, "%s %d : iTrans=%d", __func__, __LINE__, kind);
  if (kind == kJpg) {
    if (ReadFile2Mem(source, &file, &length) != 0) {
      code = -5;
      // Clearing the kind keeps the transcode step below from running after a failed read.
      kind = 0;
    } else {
      int w, h, c;
      // Only a frame that is not baseline needs converting. Baseline files, and those whose header
      // cannot be parsed, are copied byte for byte.
      if (GetJpegSizeAndProgressive(file, length, &w, &h, &c) != 2) {
        OTHER_LOG(QX_LOG_INFO, "%s %d : do copy!", __func__, __LINE__);
        code = WriteMem2File(destination, file, length) == 0 ? 0 : -6;
        kind = 0;
      } else {
        OTHER_LOG(QX_LOG_INFO, "%s %d : not normal jpg!", __func__, __LINE__);
      }
    }
  }
  if (kind != 0) code = transcode(source, destination);
  if (file) dvrFree(file);
  OTHER_LOG(QX_LOG_INFO, "%s %d : OUT %d", __func__, __LINE__, code);
  return code == 0 ? 1 : 0;
}

// Runs the tool whatever the extension or frame type, unlike JpgTransForAdd.
int JpgTrans(const char *source, const char *destination) {
  if (source == nullptr || destination == nullptr) return -1;
  return transcode(source, destination) == 0 ? 0 : -1;
}

int RmJpgTrans(const char *path) {
  if (path == nullptr) return -1;
  return vfs_Unlink(path);
}

// Values are hundredths of a degree, so 2500 in Celsius becomes 7700 in Fahrenheit. The unit
// changes along with the value; equal or unknown units leave both as they were.
void Tmp_Conversion(int *unit, int target, int *value) {
  if (unit == nullptr || value == nullptr) return;
  float v = static_cast<float>(*value);
  if (*unit == kUnitCelsius && target == kUnitFahrenheit) {
    *value = static_cast<int>((v / 100.0f * 9.0f / 5.0f + 32.0f) * 100.0f);
  } else if (*unit == kUnitFahrenheit && target == kUnitCelsius) {
    *value = static_cast<int>((v / 100.0f - 32.0f) * 5.0f / 9.0f * 100.0f);
  } else {
    return;
  }
  *unit = target;
  OTHER_LOG(QX_LOG_INFO, "%s,%d,iTmpall:%d", __func__, __LINE__, *value);
}

// Width and height carry the caller's capacities in and the picture's size out. Pixels are packed
// at the picture's own width, four bytes each, without padding to the capacity.
int LoadBmp(const char *path, int *width, int *height, unsigned char *pixels) {
  if (path == nullptr || width == nullptr || height == nullptr || pixels == nullptr) return -1;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  unsigned char h[kBmpHeader];
  bool ok = std::fread(h, 1, sizeof h, f) == sizeof h && h[0] == 'B' && h[1] == 'M';
  unsigned compression = ok ? le32(h + 30) : 0;
  // Only 24-bit pixels are accepted, which the three-byte steps below depend on.
  ok = ok && (compression == 0 || compression == kBmpCompressionOdd) && le16(h + 28) == 24;
  // Width and height are checked against the capacities before anything is
  // allocated or read; a negative height is a top-down picture.
  long w = ok ? static_cast<int32_t>(le32(h + 18)) : 0;
  long rawHeight = ok ? static_cast<int32_t>(le32(h + 22)) : 0;
  bool topDown = rawHeight < 0;
  long ht = topDown ? -rawHeight : rawHeight;
  ok = ok && w > 0 && ht > 0 && w <= *width && ht <= *height;
  if (!ok) {
    std::fclose(f);
    return -1;
  }
  // File rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and occupy 16.
  const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<unsigned char> row(rowBytes);
  ok = std::fseek(f, static_cast<long>(le32(h + 10)), SEEK_SET) == 0;
  for (long r = 0; ok && r < ht; ++r) {
    if (std::fread(row.data(), 1, rowBytes, f) != rowBytes) {
      ok = false;
      break;
    }
    // A positive height means the file stores the bottom row first, so with 3 rows the first one
    // read goes to row 2.
    long y = topDown ? r : ht - 1 - r;  // result is top-down
    unsigned char *out = pixels + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (long x = 0; x < w; ++x) {
      // Channels keep the file's blue, green, red order, and the fourth byte is set to opaque.
      out[4 * x] = row[3 * x];
      out[4 * x + 1] = row[3 * x + 1];
      out[4 * x + 2] = row[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  std::fclose(f);
  // After a short read some pixels may already be overwritten, but the reported size is left
  // unchanged.
  if (!ok) return -1;
  *width = static_cast<int>(w);
  *height = static_cast<int>(ht);
  return 0;
}
