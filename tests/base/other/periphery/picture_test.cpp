// QR pictures decoded back with zbarimg; picture-file helpers on small
// fixtures (tests/base/other/fixtures: made with ffmpeg, the progressive one
// with jpegtran from the baseline one, the truncated one cut inside its
// frame header).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "other_picture.h"
#include "qx_dvrmem.h"
#include "qx_system.h"
#include "qx_alone.h"
#include "qx_test.h"
#include "qxhost_device.h"
#include "qxhost_file.h"
#include "qxmem.h"

#ifndef QX_FIXTURES
#error "QX_FIXTURES must name the fixture directory"
#endif

extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  qxtest::WriteFile("TODO", "");
  QxSystemInit();
}

namespace {

const char *kQrencode = QX_QRENCODE_PATH;

std::string Fixture(const char *name) { return qxtest::ReadFile(std::string(QX_FIXTURES) + "/" + name); }

// Keeps the permission bits together with set-id and sticky bits. A missing file gives -1, which
// can't equal any expected mode, so a comparison also proves that the file exists.
int Mode(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The path stands between single quotes in a shell command, so it must not contain one itself.
// --raw leaves out the symbology prefix, and the newline zbarimg adds is stripped so the result
// compares directly with the encoded text. An unreadable picture shows up as a text mismatch.
std::string Decode(const std::string &bmp) {
  int status = -1;
  std::string out = qxtest::Run("zbarimg -q --raw '" + bmp + "' 2>/dev/null", &status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Copies the bytes because BMP fields sit at unaligned offsets such as 2 and 10. The value is
// right on a little-endian host, and the caller must first make sure that at + 4 lies within the
// string.
uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Loads the QR library at run time, so a missing library or symbol becomes a null pointer the test
// can report. The members initialise in declaration order, so lib must stay above the two pointers
// looked up in it. Codes have to be released before the Encoder goes out of scope, since dlclose
// may unmap the functions.
struct Encoder {
  void *lib = dlopen(kQrencode, RTLD_NOW);
  using Encode = QxQrCode *(*)(const char *, int, int);
  using Free = void (*)(QxQrCode *);
  Encode encode = lib ? reinterpret_cast<Encode>(dlsym(lib, "QRcode_encodeString8bit")) : nullptr;
  Free release = lib ? reinterpret_cast<Free>(dlsym(lib, "QRcode_free")) : nullptr;
  ~Encoder() {
    if (lib) dlclose(lib);
  }
};

TEST(QrBitmap, BothFormatsDecodeToTheTextAtSeveralVersions) {
  Encoder e;
  ASSERT_NE(nullptr, e.encode) << kQrencode;
  struct {
    const char *text;
    int version;
  } cases[] = {{"A", 1}, {"https://example.invalid/app?id=42&x=y", 5}, {"0123456789ABCDEFGHIJ", 10}};
  for (auto &c : cases) {
    QxQrCode *code = e.encode(c.text, c.version, 3);
    ASSERT_NE(nullptr, code);
    // The library treats the requested version as a minimum and raises it for longer text, so
    // equality shows that the text fitted and that the sizes below rest on the intended version.
    EXPECT_EQ(c.version, code->version);
    // A QR code has 17 + 4 * version modules a side and each is drawn 4 pixels wide: version 1
    // gives 21 modules and 84 pixels, version 5 gives 148, version 10 gives 228. Each side is a
    // multiple of 4, so no BMP row needs padding.
    const unsigned side = 4u * static_cast<unsigned>(code->width);
    for (int sixteen : {0, 1}) {
      std::string path = qxtest::WorkDir() + "/qr" + std::to_string(c.version) + "_" + std::to_string(sixteen) + ".bmp";
      SaveMagnifyQRcodeBitmap(code, path.c_str(), sixteen);
      std::string bmp = qxtest::ReadFile(path);
      // The 16-bit form has 2 bytes per pixel after 14 + 40 header bytes. The other form has 1
      // byte per pixel, and two 4-byte palette entries move its pixels from 54 to 62.
      const unsigned pixels = side * side * (sixteen ? 2 : 1), offset = sixteen ? 54 : 62;
      // Fatal on purpose: the reads at fixed offsets below rely on this size.
      ASSERT_EQ(pixels + offset, bmp.size());
      EXPECT_EQ("BM", bmp.substr(0, 2));
      // The fields read here are file size (2), pixel offset (10), width (18), height (22), image
      // size (34) and colours used (46). A positive height marks rows stored bottom-up, which is
      // why the top row is looked for at the end of the file.
      EXPECT_EQ(pixels + offset, Le32(bmp, 2));
      EXPECT_EQ(offset, Le32(bmp, 10));
      EXPECT_EQ(side, Le32(bmp, 18));
      EXPECT_EQ(side, Le32(bmp, 22));
      EXPECT_EQ(pixels, Le32(bmp, 34));
      EXPECT_EQ(sixteen ? 0u : 2u, Le32(bmp, 46));
      // The QR's top-left module (always dark: a finder pattern) is the
      // first pixel of the last row in the file.
      size_t topLeft = offset + static_cast<size_t>(side - 1) * side * (sixteen ? 2 : 1);
      // For version 1 with 1 byte per pixel this is byte 62 + 83 * 84 = 7034.
      EXPECT_EQ(0, bmp[topLeft]);
      EXPECT_EQ(c.text, Decode(path)) << path;
      EXPECT_EQ(0644, Mode(path));
    }
    if (c.version == 1) {
      std::string jpgmap = qxtest::WorkDir() + "/qr.raw";
      SaveMagnifyQRcodeJpgmap(code, jpgmap.c_str());
      std::string raw = qxtest::ReadFile(jpgmap);
      // This form is the two-byte JPEG start marker followed by uncompressed 3-byte pixels: 2 + 84
      // * 84 * 3 = 21170 bytes.
      ASSERT_EQ(2u + 84u * 84u * 3u, raw.size());
      EXPECT_EQ("\xFF\xD8", raw.substr(0, 2));
      EXPECT_EQ(0, raw[2 + 83u * 84u * 3u]);  // top-left, in the last row
    }
    e.release(code);
  }
  // Version 1 in numbers: 84 x 84 pixels.
  QxQrCode *one = e.encode("A", 1, 3);
  std::string p = qxtest::WorkDir() + "/v1.bmp";
  SaveMagnifyQRcodeBitmap(one, p.c_str(), 0);
  // 84 * 84 = 7056 pixel bytes plus 62; the 16-bit file below has 14112 plus 54.
  EXPECT_EQ(7118u, qxtest::ReadFile(p).size());
  SaveMagnifyQRcodeBitmap(one, p.c_str(), 1);
  EXPECT_EQ(14166u, qxtest::ReadFile(p).size());
  e.release(one);
  SaveMagnifyQRcodeBitmap(nullptr, p.c_str(), 0);  // logs, writes nothing
  SaveMagnifyQRcodeJpgmap(nullptr, p.c_str());
}

// Goes through three states in a fixed order: no marker file, so no picture can be made and old
// ones go away; marker present, so the reset picture is made and the encoder gets loaded; encoder
// loaded, so a free-standing picture works as well.
TEST(QrBitmap, PicturesNeedTheEncoderAndTheMarker) {
  QX_TEST_ALONE();  // the encoder, once loaded, stays for the process
  std::string dvrfile = qxtest::RootPath("/dvrfile/");
  for (const char *old : {"id.bmp", "android.bmp", "ios.bmp", "app.bmp"}) qxtest::WriteFile(dvrfile + old, "old");
  // The library where the recorder keeps it, relative to the working
  // directory: the default setting.
  qxtest::MakeDirs(qxtest::WorkDir() + "/lib");
  symlink(kQrencode, (qxtest::WorkDir() + "/lib/liburl.so").c_str());
  EXPECT_EQ(-1, CreatUrl());  // no marker file
  EXPECT_EQ(-1, CreatePswQRPicture("reset-123"));
  // The calls above return -1, yet the pictures from an earlier run must be gone, so that no
  // outdated code stays on disk.
  for (const char *old : {"id.bmp", "android.bmp", "ios.bmp", "app.bmp"})
    EXPECT_FALSE(qxtest::FileExists(dvrfile + old)) << old;
  // The library link is already in place here and still nothing is drawn, so CreatUrlBmp doesn't
  // load the encoder by itself. This check has to run before the successful CreatePswQRPicture
  // below, after which the same function works.
  CreatUrlBmp("x", (qxtest::WorkDir() + "/none.bmp").c_str());  // no encoder: nothing
  EXPECT_FALSE(qxtest::FileExists(qxtest::WorkDir() + "/none.bmp"));

  qxtest::MakeDirs(qxtest::RootPath("/config/dvr"));
  qxtest::WriteFile(qxtest::RootPath(QR_MARKER_FILE), "");
  // A reset picture left readable by everyone is made owner-only first.
  std::string passwd = qxtest::RootPath(QR_PASSWD_BMP);
  qxtest::WriteFile(passwd, "stale");
  // The mode passed when opening a file has no effect on one that already exists, so a stale 0644
  // file tests that the mode is really changed. Other QR pictures are expected at 0644, this one
  // at 0600.
  chmod(passwd.c_str(), 0644);
  ASSERT_EQ(0, CreatePswQRPicture("reset-123"));
  EXPECT_EQ(0600, Mode(passwd));
  EXPECT_EQ("reset-123", Decode(passwd));

  std::string mine = qxtest::WorkDir() + "/mine.bmp";
  EXPECT_EQ(0, CreatUrlBmp("hello", mine.c_str()));
  EXPECT_EQ("hello", Decode(mine));
}

// Calls CreateP2pUrlPicture three times over the same files, changing the host's settings in
// between, so each pass also shows that results of the pass before are replaced or removed.
TEST(QrBitmap, AppAndIdentityPicturesWithTheirLinks) {
  qxtest::MakeDirs(qxtest::RootPath("/config/dvr"));
  qxtest::WriteFile(qxtest::RootPath(QR_MARKER_FILE), "");
  qxtest::MakeDirs(qxtest::RootPath("/usr/sbin/dvr/res/common"));
  ASSERT_EQ(0, OTHER_SetQrLibraryPath(kQrencode));  // what the host program does
  qxhost_set_app_url("https://app.example.invalid/get");
  qxhost_set_cloud(0, nullptr);
  qxhost_set_device_id("DEV-0042");
  EXPECT_EQ(0, CreateP2pUrlPicture());
  EXPECT_EQ("https://app.example.invalid/get", Decode(qxtest::RootPath(QR_APP_BMP)));
  EXPECT_EQ("DEV-0042", Decode(qxtest::RootPath(QR_ID_BMP)));
  char target[512] = "";
  // readlink writes no terminator. The zero-filled array and the size less one leave a zero after
  // the target.
  ASSERT_GT(readlink(qxtest::RootPath(QR_ID_LINK).c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(qxtest::RootPath(QR_ID_BMP), target);
  EXPECT_TRUE(qxtest::FileExists(qxtest::RootPath(QR_APP_LINK)));

  // Cloud type 2 takes the cloud identity.
  qxhost_set_cloud(QXHOST_CLOUD_ALI, "ALI-777");
  EXPECT_EQ(0, CreateP2pUrlPicture());
  EXPECT_EQ("ALI-777", Decode(qxtest::RootPath(QR_ID_BMP)));
  // Without a link from the host nothing more is written.
  qxhost_set_app_url(nullptr);
  // A missing link is no error: the call returns 0, and the application picture from the earlier
  // passes is removed.
  EXPECT_EQ(0, CreateP2pUrlPicture());
  EXPECT_FALSE(qxtest::FileExists(qxtest::RootPath(QR_APP_BMP)));
  OTHER_SetQrLibraryPath(nullptr);
}

// GetJpegSizeAndProgressive returns 1 for baseline, 2 for progressive and -1 when there is no
// complete frame header to read. Sizes are compared just for the successful cases.
TEST(PictureFiles, JpegAndPngSizes) {
  struct {
    const char *file;
    int jpeg, w, h, comps;
  } cases[] = {{"baseline.jpg", 1, 33, 17, 3}, {"progressive.jpg", 2, 33, 17, 3}, {"image.png", -1, 0, 0, 0},
               {"truncated.jpg", -1, 0, 0, 0}};
  for (auto &c : cases) {
    std::string d = Fixture(c.file);
    ASSERT_FALSE(d.empty()) << c.file;
    int w = 0, h = 0, n = 0;
    auto *p = reinterpret_cast<const unsigned char *>(d.data());
    EXPECT_EQ(c.jpeg, GetJpegSizeAndProgressive(p, static_cast<int>(d.size()), &w, &h, &n)) << c.file;
    if (c.jpeg > 0) {
      EXPECT_EQ(c.w, w);
      EXPECT_EQ(c.h, h);
      EXPECT_EQ(c.comps, n);
    }
  }
  // Every cut of a JPEG is read within its bounds (ASan watches).
  std::string base = Fixture("baseline.jpg");
  for (size_t n = 0; n < base.size(); ++n) {
    // Copying each prefix into its own allocation puts the end of the data at the end of the heap
    // block, so a read one byte too far is visible to ASan. Inside the full string it would go
    // unnoticed.
    std::vector<unsigned char> cut(base.begin(), base.begin() + static_cast<long>(n));
    int w, h, c;
    int r = GetJpegSizeAndProgressive(cut.data(), static_cast<int>(n), &w, &h, &c);
    // Short cuts end before the frame header is complete and give -1, longer ones give 1. A 2
    // would mean that a cut baseline file was taken for a progressive one.
    EXPECT_TRUE(r == -1 || r == 1) << n;
  }
  int w, h, c;
  EXPECT_EQ(-1, GetJpegSizeAndProgressive(nullptr, 10, &w, &h, &c));
  EXPECT_EQ(-1, GetJpegSizeAndProgressive(reinterpret_cast<const unsigned char *>(base.data()),
                                          static_cast<int>(base.size()), nullptr, &h, &c));

  std::string png = Fixture("image.png");
  auto *pp = reinterpret_cast<const unsigned char *>(png.data());
  ASSERT_EQ(0, GetPngSize(pp, static_cast<int>(png.size()), &w, &h));
  EXPECT_EQ(40, w);
  EXPECT_EQ(24, h);
  // Width and height occupy bytes 16 to 23, so 24 bytes do hold both, but the function wants more
  // of the file than that and refuses.
  EXPECT_EQ(-1, GetPngSize(pp, 24, &w, &h));
  EXPECT_EQ(-1, GetPngSize(reinterpret_cast<const unsigned char *>(base.data()), 100, &w, &h));
}

// Error codes tell the causes apart: -2 for a null path, -3 for a file that can't be opened or has
// an unacceptable size, -4 for a write that falls short.
TEST(PictureFiles, WholeFileReadAndWrite) {
  std::string dir = qxtest::WorkDir() + "/files/";
  qxtest::MakeDirs(dir);
  unsigned char *buf = nullptr;
  int len = 0;
  qxtest::WriteFile(dir + "empty", "");
  std::string big(11 * 1000 * 1000, 'b');
  qxtest::WriteFile(dir + "big", big);
  qxtest::WriteFile(dir + "small", "contents");
  struct {
    std::string path;
    int want;
  } reads[] = {{dir + "empty", -3}, {dir + "big", -3}, {dir + "missing", -3}, {dir + "small", 0}};
  // The good file comes last, so buf and len hold its contents for the checks that follow.
  for (auto &r : reads) EXPECT_EQ(r.want, ReadFile2Mem(r.path.c_str(), &buf, &len)) << r.path;
  ASSERT_EQ(8, len);
  EXPECT_EQ(0, std::memcmp(buf, "contents", 8));
  // The buffer comes from the helper and belongs to the caller, who returns it with dvrFree.
  dvrFree(buf);
  EXPECT_EQ(-2, ReadFile2Mem(nullptr, &buf, &len));

  // With a zero umask the file shows the mode the helper asks for. A usual umask of 022 would turn
  // 0666 into 0644 and hide the difference.
  mode_t old = umask(0);
  std::string out = dir + "written";
  EXPECT_EQ(0, WriteMem2File(out.c_str(), reinterpret_cast<const unsigned char *>("abc"), 3));
  umask(old);
  EXPECT_EQ("abc", qxtest::ReadFile(out));
  EXPECT_EQ(0644, Mode(out));
  EXPECT_EQ(-3, WriteMem2File((dir + "no/such").c_str(), reinterpret_cast<const unsigned char *>("a"), 1));
  EXPECT_EQ(-2, WriteMem2File(nullptr, reinterpret_cast<const unsigned char *>("a"), 1));
  qxhost_vfs_short_writes(1000);  // a one-byte write then stores nothing
  EXPECT_EQ(-4, WriteMem2File(out.c_str(), reinterpret_cast<const unsigned char *>("a"), 1));
  // The short-write setting stays active until reset and would affect later writes.
  qxhost_vfs_reset();
  EXPECT_EQ(0, RmJpgTrans(out.c_str()));
  EXPECT_EQ(-1, RmJpgTrans(nullptr));
}

TEST(PictureFiles, ReencodingRunsTheToolWithQuotedPaths) {
  std::string dir = qxtest::WorkDir() + "/trans/";
  qxtest::MakeDirs(dir);
  // The quote, the blanks and the $( ) in the name would split the path or run a command if it
  // reached a shell unquoted. base.JPG also shows that the case of the extension doesn't matter.
  std::string png = dir + "it's $(touch pwned) a.png", jpg = dir + "base.JPG", prog = dir + "prog.jpeg";
  qxtest::WriteFile(png, Fixture("image.png"));
  qxtest::WriteFile(jpg, Fixture("baseline.jpg"));
  qxtest::WriteFile(prog, Fixture("progressive.jpg"));
  std::string dst = dir + "out \"1\".jpg";

  // Tool missing: nothing made.
  EXPECT_EQ(0, JpgTransForAdd(png.c_str(), dst.c_str()));
  // A baseline JPEG is copied without the tool.
  EXPECT_EQ(1, JpgTransForAdd(jpg.c_str(), dst.c_str()));
  EXPECT_EQ(Fixture("baseline.jpg"), qxtest::ReadFile(dst));
  // The destination is removed between steps so that a file from an earlier step can't pass for a
  // new result.
  unlink(dst.c_str());
  EXPECT_EQ(0, JpgTransForAdd((dir + "noext").c_str(), dst.c_str()));
  EXPECT_EQ(0, JpgTransForAdd((dir + "x.gif").c_str(), dst.c_str()));
  EXPECT_EQ(0, JpgTransForAdd(nullptr, dst.c_str()));

  // The tool at its default place under the root: it records its arguments
  // and makes the destination.
  std::string tool = qxtest::RootPath(PICTRANSCODE_DEFAULT);
  qxtest::MakeDirs(qxtest::RootPath("/usr/sbin/dvr"));
  // The script writes its two arguments one per line to the args file, copies source to
  // destination and prints a word. The destination thus holds the source's bytes, not a real
  // conversion; what counts is how the tool was called.
  qxtest::WriteFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > \"" + dir + "args\"\ncp \"$1\" \"$2\"\necho converted\n");
  chmod(tool.c_str(), 0755);
  qxtest::WriteFile(qxtest::RootPath(PICTRANSCODE_LOG), "");
  EXPECT_EQ(1, JpgTransForAdd(png.c_str(), dst.c_str()));
  EXPECT_EQ(png + "\n" + dst + "\n", qxtest::ReadFile(dir + "args"));
  EXPECT_FALSE(qxtest::FileExists(qxtest::WorkDir() + "/pwned"));
  // The log started empty and the tool has run once so far, so its output must be there exactly
  // once.
  EXPECT_EQ("converted\n", qxtest::ReadFile(qxtest::RootPath(PICTRANSCODE_LOG)));
  unlink(dst.c_str());
  EXPECT_EQ(1, JpgTransForAdd(prog.c_str(), dst.c_str()));  // progressive: through the tool
  EXPECT_EQ(prog + "\n" + dst + "\n", qxtest::ReadFile(dir + "args"));
  unlink(dst.c_str());
  EXPECT_EQ(0, JpgTrans(png.c_str(), dst.c_str()));
  EXPECT_EQ(-1, JpgTrans((dir + "missing.png").c_str(), (dir + "never.jpg").c_str()));

  EXPECT_EQ(-1, OTHER_SetPicTranscodePath("pictranscode"));  // only absolute paths
  // An absolute path is accepted without a file being there; the failure comes later, when
  // JpgTrans tries to use it.
  EXPECT_EQ(0, OTHER_SetPicTranscodePath((dir + "none").c_str()));
  unlink(dst.c_str());
  EXPECT_EQ(-1, JpgTrans(png.c_str(), dst.c_str()));
  OTHER_SetPicTranscodePath(nullptr);
}

// Values are hundredths of a degree, unit 1 Celsius and unit 2 Fahrenheit, both changed in place.
// 2500 becomes 2500 * 9 / 5 + 3200 = 7700, and 3712 gives 9881.6, cut to 9881. Scales meet at
// -4000. An equal or unknown target unit leaves both numbers alone.
TEST(PictureFiles, TemperatureUnits) {
  struct {
    int unit, target, value, wantUnit, wantValue;
  } cases[] = {{1, 2, 2500, 2, 7700}, {2, 1, 7700, 1, 2500}, {1, 2, -4000, 2, -4000},
               {1, 1, 2500, 1, 2500}, {2, 3, 100, 2, 100},   {1, 2, 3712, 2, 9881}};
  for (auto &c : cases) {
    int unit = c.unit, value = c.value;
    Tmp_Conversion(&unit, c.target, &value);
    EXPECT_EQ(c.wantUnit, unit) << c.value;
    EXPECT_EQ(c.wantValue, value) << c.value;
  }
}

// A 24-bit BMP with the given header fields and rows of pixel value i.
std::string Bmp(int width, int height, int bits = 24, bool cutShort = false) {
  auto put32 = [](std::string &s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
  // Fields not set below stay zero. The bits argument changes the header field alone; the rows are
  // built with 3 bytes per pixel whatever it says.
  std::string h(54, '\0');
  h[0] = 'B';
  h[1] = 'M';
  put32(h, 10, 54);
  put32(h, 14, 40);
  put32(h, 18, static_cast<uint32_t>(width));
  put32(h, 22, static_cast<uint32_t>(height));
  h[26] = 1;
  h[28] = static_cast<char>(bits);
  // Widened before negating, because -0x80000000 doesn't fit in an int.
  const long long rows = height < 0 ? -static_cast<long long>(height) : height;
  const int cols = width > 0 && width < 1000 ? width : 1;  // absurd sizes get a token row
  // BMP rows are padded to 4 bytes: 3 columns need 9 bytes and take (9 + 3) / 4 * 4 = 12.
  size_t rowBytes = (static_cast<size_t>(cols) * 3 + 3) / 4 * 4;
  std::string data;
  for (int r = 0; r < rows && r < 1000; ++r) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < cols; ++x) {
      // File row 1, column 2 gives 18, so a pixel's blue value tells where in the file it came
      // from.
      row[3 * x] = static_cast<char>(r * 16 + x);  // blue: file row and column
      row[3 * x + 1] = 1;
      row[3 * x + 2] = 2;
    }
    data += row;
  }
  if (cutShort) data.resize(data.size() / 2);
  return h + data;
}

TEST(PictureFiles, BmpLoaderChecksSizesFirst) {
  std::string path = qxtest::WorkDir() + "/p.bmp";
  // LoadBmp takes the capacities through the width and height pointers and returns the picture's
  // size through them. The buffer is filled with 0xEE and has 16 spare bytes, so writes past the
  // picture can be seen.
  auto load = [&](const std::string &bmp, int capW, int capH, std::vector<unsigned char> &px, int *w = nullptr,
                  int *h = nullptr) {
    qxtest::WriteFile(path, bmp);
    int cw = capW, ch = capH;
    px.assign(static_cast<size_t>(capW) * static_cast<size_t>(capH) * 4 + 16, 0xEE);
    int r = LoadBmp(path.c_str(), &cw, &ch, px.data());
    if (w) *w = cw;
    if (h) *h = ch;
    return r;
  };
  std::vector<unsigned char> px;
  int w, h;
  // 3 x 2 bottom-up: rows of 12 bytes; the result is top-down.
  ASSERT_EQ(0, load(Bmp(3, 2), 4, 4, px, &w, &h));
  EXPECT_EQ(3, w);
  EXPECT_EQ(2, h);
  // Each pixel becomes 4 bytes with 255 as the last. File row 1 (16, 17, 18) comes first because
  // the file is stored bottom-up.
  const unsigned char want[] = {16, 1, 2, 255, 17, 1, 2, 255, 18, 1, 2, 255, 0, 1, 2, 255, 1, 1, 2, 255, 2, 1, 2, 255};
  EXPECT_EQ(0, std::memcmp(want, px.data(), sizeof want));
  EXPECT_EQ(0xEE, px[sizeof want]);  // nothing beyond the picture
  // Top-down (negative height): file rows in order.
  ASSERT_EQ(0, load(Bmp(3, -2), 3, 2, px, &w, &h));
  EXPECT_EQ(2, h);
  EXPECT_EQ(0, px[0]);
  // Row 1 of the result starts at 3 pixels * 4 bytes = 12. The capacity of 3 x 2 fits exactly, and
  // the height comes back positive.
  EXPECT_EQ(16, px[12]);
  // Larger than the capacities, absurd sizes, wrong format, short data.
  EXPECT_EQ(-1, load(Bmp(3, 2), 2, 2, px));
  // Width times height overflows 32 bits here, so the loader has to compare each with its capacity
  // before computing any size from them.
  EXPECT_EQ(-1, load(Bmp(0x7FFFFFFF, 0x7FFFFFFF), 4, 4, px));
  // The smallest int has no positive counterpart, so treating it as a top-down height needs its
  // own care.
  EXPECT_EQ(-1, load(Bmp(3, static_cast<int>(0x80000000)), 4, 4, px));
  EXPECT_EQ(-1, load(Bmp(0, 2), 4, 4, px));
  EXPECT_EQ(-1, load(Bmp(3, 2, 32), 4, 4, px));
  EXPECT_EQ(-1, load(Bmp(3, 2, 24, true), 4, 4, px));
  EXPECT_EQ(-1, load("BM", 4, 4, px));
  EXPECT_EQ(-1, LoadBmp((path + ".none").c_str(), &w, &h, px.data()));
  EXPECT_EQ(-1, LoadBmp(path.c_str(), nullptr, &h, px.data()));
}

}  // namespace
