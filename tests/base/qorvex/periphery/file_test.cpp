// File helpers: the backup copy (direct I/O, fallback, retries, cancel from
// another thread), path helpers, disk use, memory maps, the upgrade log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qorvex_internal.h"
#include "qx_file.h"
#include "qx_test.h"
#include "qx_upgrade.h"
#include "qxhost.h"
#include "qxhost_device.h"
#include "qxhost_file.h"
#include "qxhost_test.h"
#include "qxmem.h"

extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

constexpr int kChunk = COPY_CHUNK_SIZE;
constexpr size_t kStatusBlockSize = 4168;

std::string Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = static_cast<char>(g());
  return s;
}

// Collects the logged calls of one host function in call order. The colon must follow the name
// directly, so a longer name with the same beginning is not counted.
std::vector<std::string> Calls(const char *name) {
  std::vector<std::string> v;
  char buf[600];
  for (int i = 0; qxhost_call_text(i, buf, sizeof buf) == 0; ++i)
    if (std::strncmp(buf, name, std::strlen(name)) == 0 && buf[std::strlen(name)] == ':') v.push_back(buf);
  return v;
}

int Mode(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Each case runs on the host's file layer, which logs calls and can be told to fail, with a status
// block of its own attached. All but the four bytes of the cancel word are 0xAB, so a write beside
// the word shows up.
class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    qxhost_vfs_reset();
    qxhost_calls_reset();
    // A wait of 1 keeps the retry cases short; TearDown puts 90 back.
    qx_file_set_retry_wait(1);
    block_.assign(kStatusBlockSize, 0xAB);
    std::memset(&block_[COPY_CANCEL_OFFSET], 0, 4);
    // The copy code works on this memory directly, so block_ must not be resized until TearDown
    // has detached it.
    qx_file_set_status_block(block_.data());
    dir_ = qxtest::WorkDir() + "/copy";
    qxtest::MakeDirs(dir_);
  }
  void TearDown() override {
    qx_file_set_status_block(nullptr);
    qxhost_vfs_reset();
    qx_file_set_retry_wait(90);
  }
  // The file is named by its size alone and data_ keeps the latest content, so a second call
  // changes what later comparisons are made against.
  std::string Source(size_t n, unsigned seed = 1) {
    std::string path = dir_ + "/src" + std::to_string(n);
    data_ = Random(n, seed);
    EXPECT_TRUE(qxtest::WriteFile(path, data_));
    return path;
  }
  // The word as the GUI process sees it: four bytes at an odd offset.
  uint32_t Word() {
    uint32_t v;
    std::memcpy(&v, &block_[COPY_CANCEL_OFFSET], 4);
    return v;
  }
  void SetWord(uint32_t v) { std::memcpy(&block_[COPY_CANCEL_OFFSET], &v, 4); }
  std::vector<unsigned char> block_;
  std::string dir_, data_;
};

TEST_F(Copy, SizesCopyWholeWithDirectIoAndAShortLastChunk) {
  // The sizes give no whole chunk, exactly one, three and a single byte, and 21 and a tail. The
  // last is just over 10.5 MiB, which passes the flush mark once and so expects two flushes.
  for (size_t n : {size_t(1), size_t(kChunk), size_t(3 * kChunk + 1), size_t(21 * kChunk + 7)}) {
    qxhost_calls_reset();
    std::string src = Source(n, static_cast<unsigned>(n)), dst = dir_ + "/out";
    ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0)) << n;
    EXPECT_TRUE(qxtest::ReadFile(dst) == data_) << n;
    EXPECT_EQ(0644, Mode(dst));
    auto opens = Calls("vfs_Open");
    ASSERT_EQ(2u, opens.size()) << n;  // both with direct I/O on this disk
    EXPECT_NE(std::string::npos, opens[0].find(dst));
    // The open flags are the last hexadecimal number in the logged text, hence the search from the
    // end.
    for (auto &o : opens) EXPECT_NE(0, std::stoi(o.substr(o.rfind("0x")), nullptr, 16) & O_DIRECT) << o;
    // Reads: whole chunks, then the rest after direct I/O was switched off.
    auto reads = Calls("vfs_Read");
    size_t whole = n / kChunk;
    ASSERT_GE(reads.size(), whole);
    for (size_t i = 0; i < whole; ++i) EXPECT_NE(std::string::npos, reads[i].find(" 524288")) << n;
    auto fcntls = Calls("vfs_fcntl");
    // Direct I/O needs aligned lengths, so a tail such as the 1 byte after three chunks cannot use
    // it; an exact multiple of the chunk needs no switch and logs no fcntl.
    EXPECT_EQ(n % kChunk ? 2u : 0u, fcntls.size()) << n;
    if (n % kChunk) {
      EXPECT_NE(std::string::npos, reads[whole].find(" " + std::to_string(n % kChunk)));
    }
    // A flush each 10 MiB, and the last one.
    EXPECT_EQ(n / COPY_FLUSH_BYTES + 1, Calls("vfs_fsync").size()) << n;
  }
  // An explicit length copies that much.
  std::string src = Source(5000), dst = dir_ + "/part";
  // A length of -1 takes the whole source; here 1234 of the 5000 bytes must arrive and no more.
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, 1234, 0));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_.substr(0, 1234));
}

TEST_F(Copy, DeviceWithoutDirectIoAndTmpfs) {
  // A device that refuses direct I/O: the destination is opened again
  // without it, and the source then without it too.
  qxhost_vfs_refuse_direct(1);
  std::string src = Source(2 * kChunk + 100), dst = dir_ + "/plain";
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 1));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_);
  auto opens = Calls("vfs_Open");
  // The three opens are the destination with direct I/O, which is refused, the destination again,
  // then the source. Neither file ends up in direct mode, so the 100-byte tail needs no fcntl.
  ASSERT_EQ(3u, opens.size());
  EXPECT_NE(std::string::npos, opens[0].find(dst));
  EXPECT_NE(std::string::npos, opens[1].find(dst));
  EXPECT_NE(std::string::npos, opens[2].find(src + " 0x0"));  // read-only, no direct I/O
  EXPECT_TRUE(Calls("vfs_fcntl").empty());
  qxhost_vfs_refuse_direct(0);

  // tmpfs, in a directory of this test's own.
  char tmpl[] = "/dev/shm/qxcopy.XXXXXX";
  // mkdtemp writes the final name into tmpl itself. The copies below go onto tmpfs and back off
  // it, so it serves once as destination and once as source.
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string onTmpfs = std::string(tmpl) + "/copy";
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), onTmpfs.c_str(), nullptr, -1, 1));
  EXPECT_TRUE(qxtest::ReadFile(onTmpfs) == data_);
  std::string back = dir_ + "/back";
  ASSERT_EQ(COPY_OK, copy_file(onTmpfs.c_str(), back.c_str(), nullptr, -1, 1));
  EXPECT_TRUE(qxtest::ReadFile(back) == data_);
  EXPECT_EQ(0, remove_file(tmpl));
}

// The copy blocks after its second chunk until the GUI thread has asked for
// the cancel.
std::mutex g_hookLock;
std::condition_variable g_hookCv;
bool g_atChunk = false, g_cancelled = false;
long long g_hookAt = 0;
// Gets the running total of bytes read and lets totals other than g_hookAt pass at once. g_atChunk
// is set under the lock, and the wait releases that lock, so the other thread cannot miss the
// signal and can get in to set g_cancelled.
void HookWaitForCancel(long long total) {
  if (total != g_hookAt) return;
  std::unique_lock<std::mutex> l(g_hookLock);
  g_atChunk = true;
  g_hookCv.notify_all();
  g_hookCv.wait(l, [] { return g_cancelled; });
}

// The order comes from the hook, not from timing: the copy halts in its read at 2 * kChunk, the
// other thread writes the request and lets it go on, and the copy must notice it before a third
// read.
TEST_F(Copy, CancelFromAnotherThreadStopsRemovesAndClears) {
  std::string src = Source(8 * kChunk), dst = dir_ + "/cancelled";
  g_atChunk = g_cancelled = false;
  g_hookAt = 2 * kChunk;
  qxhost_vfs_set_read_hook(HookWaitForCancel);
  std::thread gui([&] {
    std::unique_lock<std::mutex> l(g_hookLock);
    g_hookCv.wait(l, [] { return g_atChunk; });
    SetWord(COPY_CANCEL_REQUEST);
    g_cancelled = true;
    g_hookCv.notify_all();
  });
  // A cancelled copy returns COPY_OK as well, so the missing destination is what tells it from a
  // finished one here.
  EXPECT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 1));
  gui.join();
  EXPECT_FALSE(qxtest::FileExists(dst));
  EXPECT_EQ(0u, Word());
  EXPECT_EQ(0xAB, block_[COPY_CANCEL_OFFSET - 1]);  // neighbours untouched
  EXPECT_EQ(0xAB, block_[COPY_CANCEL_OFFSET + 4]);
  EXPECT_EQ(2u, Calls("vfs_Read").size());  // stopped before the next chunk
}

TEST_F(Copy, LateOrStaleCancelDoesNotCancelTheNextCopy) {
  std::string src = Source(3 * kChunk), dst = dir_ + "/kept";
  // A request left from before the copy started is not for it.
  SetWord(COPY_CANCEL_REQUEST);
  EXPECT_EQ(1, GetCopyCtrlStatus());
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 1));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_);
  // One that comes while the last chunk is read: the copy is complete, and
  // the word is cleared so the next copy runs.
  g_atChunk = false;
  g_cancelled = true;  // the hook does not wait
  // This total is the whole file size, so no further chunk is left at which the request could stop
  // the copy.
  g_hookAt = 3 * kChunk;
  qxhost_vfs_set_read_hook([](long long total) {
    if (total == g_hookAt) SetCopyCtrlStatus(1);
  });
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 1));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_);
  EXPECT_EQ(0u, Word());
  qxhost_vfs_set_read_hook(nullptr);
  // A copy that is not cancellable neither sees nor clears the word.
  SetCopyCtrlStatus(1);
  // The last argument makes a copy cancellable; with 0 the pending request must still be in the
  // word afterwards.
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_);
  EXPECT_EQ(static_cast<uint32_t>(COPY_CANCEL_REQUEST), Word());
  SetCopyCtrlStatus(7);  // neither 0 nor 1: nothing
  EXPECT_EQ(1, GetCopyCtrlStatus());
  SetCopyCtrlStatus(0);
  EXPECT_EQ(0, GetCopyCtrlStatus());

  // No status block attached: never cancelled.
  qx_file_set_status_block(nullptr);
  EXPECT_EQ(0, GetCopyCtrlStatus());
  // Without a block there is nowhere to keep the request, so setting it has no effect and reading
  // gives 0.
  SetCopyCtrlStatus(1);
  EXPECT_EQ(0, GetCopyCtrlStatus());
}

TEST_F(Copy, FailuresReportAndLeaveNoPartialFile) {
  std::string src = Source(3 * kChunk + 10), dst = dir_ + "/failed";
  // Three short writes are retried; ten are not.
  qxhost_vfs_short_writes(3);
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0));
  EXPECT_TRUE(qxtest::ReadFile(dst) == data_);
  qxhost_vfs_short_writes(100);
  EXPECT_EQ(COPY_ERR_WRITE, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0));
  EXPECT_FALSE(qxtest::FileExists(dst));
  qxhost_vfs_short_writes(0);

  // One chunk is already read when the failure comes, so the destination has been opened by then
  // and has to be removed again.
  qxhost_vfs_fail_reads_after(kChunk);
  EXPECT_EQ(COPY_ERR_READ, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0));
  EXPECT_FALSE(qxtest::FileExists(dst));
  qxhost_vfs_reset();

  EXPECT_EQ(COPY_ERR_SOURCE_STAT, copy_file((dir_ + "/none").c_str(), dst.c_str(), nullptr, -1, 0));
  EXPECT_EQ(COPY_ERR_DEST_OPEN, copy_file(src.c_str(), (dir_ + "/no/dir/x").c_str(), nullptr, -1, 0));
  EXPECT_FALSE(qxtest::FileExists(dst));
}

TEST_F(Copy, BackupDeviceGetsADescriptor) {
  std::string dev = dir_ + "/dev/scsi/host0/bus0";
  qxtest::MakeDirs(dev);
  std::string src = Source(1000), dst = dev + "/rec.dat";
  ASSERT_EQ(COPY_OK, copy_file(src.c_str(), dst.c_str(), nullptr, -1, 0));
  auto opens = Calls("vfs_Open");
  ASSERT_FALSE(opens.empty());
  // The open of the destination must carry the record kind, the length in bytes, the first 22
  // characters of the path and the device name.
  EXPECT_NE(std::string::npos,
            opens[0].find("record kind=2 length=1000 path=" + dst.substr(0, 22) + " dev=sdv"))
      << opens[0];
  char remembered[QX_DIR_TEXT_MAX + 1];
  ASSERT_EQ(0, Get_Dir(remembered));
  EXPECT_EQ(dst.substr(0, QX_DIR_TEXT_MAX), remembered);
  EXPECT_EQ(-1, Get_Dir(remembered));  // forgotten once read
}

TEST(FilePaths, NamesAndDirectories) {
  EXPECT_EQ(nullptr, last_char_is("", '/'));
  EXPECT_EQ(nullptr, last_char_is(nullptr, '/'));
  const char *t = "a/b/";
  EXPECT_EQ(t + 3, last_char_is(t, '/'));

  struct {
    const char *path, *name, *want;
  } joins[] = {{"/a", "b", "/a/b"}, {"/a/", "//b", "/a/b"}, {nullptr, "b", "/b"}, {"", "b", "/b"}};
  // One slash joins the parts, however many either side brings, and a null or empty path counts as
  // the root. The result is allocated for the caller, who gives it back with qxmem_GlobalFree.
  for (auto &j : joins) {
    char *p = concat_path_file(j.path, j.name);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ(j.want, p);
    qxmem_GlobalFree(p);
  }
  // The entries for a directory itself and its parent give null, so a tree walk can skip them and
  // not loop or climb.
  EXPECT_EQ(nullptr, concat_subpath_file("/a", ".."));
  EXPECT_EQ(nullptr, concat_subpath_file("/a", "."));
  std::string longDir(250, 'd');
  EXPECT_EQ(nullptr, concat_path_file(longDir.c_str(), "abcdef"));  // never cut
  // 250 characters, a slash and 4 more make 255, which fits; 6 more would make 257, and the answer
  // is null.
  char *fits = concat_path_file(longDir.c_str(), "abcd");
  ASSERT_NE(nullptr, fits);
  EXPECT_EQ(255u, std::strlen(fits));
  qxmem_GlobalFree(fits);

  std::string root = qxtest::WorkDir() + "/paths";
  qxtest::MakeDirs(root + "/d1/d2");
  struct {
    std::string in;
    int rc;
    std::string name, dir;
  } splits[] = {
      {"/qx-none/local/file.txt", 0, "file.txt", "/qx-none/local/"},
      {"file.txt", 0, "file.txt", ""},
      {"/qx-none/local/", 0, "", "/qx-none/"},  // not a directory here
      {root + "/d1", 0, "d1", root + "/d1/"},  // an existing directory
  };
  for (auto &s : splits) {
    // Both functions overwrite their argument, so each gets its own copy. The result depends on
    // the disk: an existing directory keeps its whole path with a slash added, while other paths
    // are cut back to the parent, even when they end in a slash.
    char a[300], b[300];
    std::snprintf(a, sizeof a, "%s", s.in.c_str());
    std::snprintf(b, sizeof b, "%s", s.in.c_str());
    EXPECT_EQ(s.rc, extract_file_name(a));
    EXPECT_EQ(s.name, a) << s.in;
    EXPECT_EQ(s.rc, extract_file_path(b));
    EXPECT_EQ(s.dir, b) << s.in;
  }
  std::string tooLong(256, 'x');
  EXPECT_EQ(-1, extract_file_name(&tooLong[0]));
  EXPECT_EQ(-1, extract_file_path(&tooLong[0]));
  EXPECT_EQ(-1, extract_file_name(nullptr));

  EXPECT_EQ(1, is_dir(root.c_str()));
  EXPECT_EQ(1, is_empty_dir(root.c_str()));  // only empty directories below
  qxtest::WriteFile(root + "/d1/d2/f", "x");
  EXPECT_EQ(0, is_empty_dir(root.c_str()));
  EXPECT_EQ(0, is_dir((root + "/d1/d2/f").c_str()));
  EXPECT_EQ(0, is_empty_dir((root + "/d1/d2/f").c_str()));

  std::string made = root + "/made";
  EXPECT_EQ(0, make_dir(made.c_str()));
  // The mode is narrowed by hand to show that make_dir on an existing directory succeeds and sets
  // it back to 0755.
  chmod(made.c_str(), 0700);
  EXPECT_EQ(0, make_dir(made.c_str()));
  EXPECT_EQ(0755, Mode(made));
  EXPECT_EQ(-1, make_dir((root + "/d1/d2/f").c_str()));
  EXPECT_EQ(-1, make_dir(""));

  EXPECT_EQ(-1, Set_Dir(nullptr));
  // Unlike the joining helpers, Set_Dir accepts a text that is too long and keeps its first 64
  // characters.
  std::string longPath(100, 'p');
  EXPECT_EQ(0, Set_Dir(longPath.c_str()));
  char out[QX_DIR_TEXT_MAX + 1];
  EXPECT_EQ(-1, Get_Dir(nullptr));
  ASSERT_EQ(0, Get_Dir(out));
  EXPECT_EQ(longPath.substr(0, 64), out);

  // Values are held between 16 and 1024, and the call still returns 0: 2000 becomes 1024, 3
  // becomes 16 and 100 stays.
  for (auto c : {std::pair<int, int>{2000, 1024}, {3, 16}, {100, 100}}) {
    EXPECT_EQ(0, SetDeletelFileSize(c.first));
    EXPECT_EQ(c.second, qx_file_delete_size());
  }
}

TEST(FilePaths, RemoveTreeNeverActsOnACutPath) {
  std::string root = qxtest::WorkDir() + "/rm";
  qxtest::MakeDirs(root + "/a/b/c");
  qxtest::WriteFile(root + "/a/f1", "1");
  qxtest::WriteFile(root + "/a/b/c/f2", "2");
  symlink("/", (root + "/a/link").c_str());  // removed as a link, not followed
  EXPECT_EQ(0, remove_file(root.c_str()));
  EXPECT_FALSE(qxtest::FileExists(root));
  EXPECT_EQ(0, remove_file(root.c_str()));  // gone already

  // A directory whose entry path does not fit in 255 characters: the removal
  // fails and the entry stays.
  std::string deep = qxtest::WorkDir() + "/deep/";
  // The directory path is padded to 250 characters; a slash and the 22-character name bring the
  // entry to 273. Cut to 255 it would name something else, so the removal has to give up.
  deep += std::string(250 - deep.size(), 'd');
  qxtest::MakeDirs(deep);
  std::string entry = deep + "/entry_with_a_long_name";
  qxtest::WriteFile(entry, "keep");
  EXPECT_EQ(-1, remove_file((qxtest::WorkDir() + "/deep").c_str()));
  EXPECT_TRUE(qxtest::FileExists(entry));
}

TEST(FilePaths, DiskUseMatchesDu) {
  std::string root = qxtest::WorkDir() + "/du";
  qxtest::MakeDirs(root + "/sub/inner");
  qxtest::WriteFile(root + "/a", std::string(10000, 'a'));
  qxtest::WriteFile(root + "/sub/b", std::string(300000, 'b'));
  qxtest::WriteFile(root + "/sub/inner/c", std::string(5, 'c'));
  qxtest::WriteFile(root + "/..hidden", std::string(70000, 'h'));  // skipped: begins with ".."
  auto Du = [](const std::string &args) { return std::stoull(qxtest::Run("du -s " + args + " | cut -f1")); };
  unsigned long long hidden = Du("-B1 " + root + "/..hidden");
  // The reference is the system's du in allocated bytes, less the hidden file that du() leaves
  // out. Flag 0x200 gives KiB rounded up, as the + 1023 does: 4097 bytes would be 5.
  EXPECT_EQ(Du("-B1 " + root) - hidden, du(root.c_str(), 0));
  EXPECT_EQ((Du("-B1 " + root) - hidden + 1023) / 1024, du(root.c_str(), 0x200));
  EXPECT_EQ(1u, du(root.c_str(), 0x400));
  EXPECT_EQ(1u, du(root.c_str(), 0x800));
  std::string link = qxtest::WorkDir() + "/dulink";
  symlink(root.c_str(), link.c_str());
  // Flag 1 follows a link given as the start and measures the tree behind it; without the flag
  // just the link's own size counts.
  EXPECT_EQ(Du("-B1 " + root) - hidden, du(link.c_str(), 1));
  EXPECT_LT(du(link.c_str(), 0), 8192u);  // the link alone
  EXPECT_EQ(0u, du((root + "/missing").c_str(), 0));
}

TEST(MemoryMaps, SharedPhysicalMapsAndFileMaps) {
  // "/dev/mem" is a plain file under the root prefix here.
  std::string mem = qxtest::RootPath("/dev/mem");
  std::string pattern(64 * 1024, '\0');
  // Each byte is the low byte of 7 times its offset, so a mapping at a wrong address shows: offset
  // 0x1010 gives 0x7070 and reads as 0x70.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
  qxtest::WriteFile(mem, pattern);
  EXPECT_EQ(nullptr, memmap(0x1000, 0));
  auto *a = static_cast<unsigned char *>(memmap(0x1010, 0x30));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(static_cast<unsigned char>(0x1010 * 7), a[0]);
  // This range lies within the 0x30 bytes mapped from 0x1010, so b points into the same mapping.
  // Each successful memmap needs its own memunmap, and the mapping goes with the last one.
  auto *b = static_cast<unsigned char *>(memmap(0x1020, 8));  // inside the first
  EXPECT_EQ(a + 0x10, b);
  b[0] = 0x5A;
  auto *c = static_cast<unsigned char *>(memmap(0x3000, 4));  // another page
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(static_cast<unsigned char>(0x3000 * 7), c[0]);
  EXPECT_EQ(0, memunmap(b));
  EXPECT_EQ(0x5A, a[0x10]);  // still mapped: one reference left
  EXPECT_EQ(0, memunmap(a));
  EXPECT_EQ(-1, memunmap(a));  // gone
  EXPECT_EQ(0, memunmap(c));
  // The store through b has reached the file, so the mapping is shared with it and is not a
  // private copy.
  EXPECT_EQ(0x5A, static_cast<unsigned char>(qxtest::ReadFile(mem)[0x1020]));

  std::string file = qxtest::WorkDir() + "/mapped";
  auto *w = static_cast<char *>(mmapfile(file.c_str(), 4096));
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(nullptr, mmapfile(nullptr, 10));
  EXPECT_EQ(nullptr, mmapfile_r((file + ".none").c_str(), 10));
}

TEST(UpgradeLog, AppendsSynchronisedLinesInOrder) {
  std::string dir = qxtest::WorkDir() + "/cfg/";
  qxtest::MakeDirs(dir + "log");
  qxhost_set_config_path(dir.c_str());
  std::string log = dir + "log/upgrade.log";
  // Results from 0 up mean success. The call with a null field must add nothing, which the count
  // of two lines further down confirms.
  EXPECT_GT(upgrade_WriteLog("start", "v1.2", "ok"), -1);
  EXPECT_GT(upgrade_WriteLog("flash", "v1.2", "done"), -1);
  EXPECT_EQ(-1, upgrade_WriteLog("x", "y", nullptr));
  std::string text = qxtest::ReadFile(log);
  // The search starts at the bracket that closes the first field, whose content is not compared.
  size_t first = text.find("][start][v1.2][ok]\n"), second = text.find("][flash][v1.2][done]\n");
  ASSERT_NE(std::string::npos, first) << text;
  ASSERT_NE(std::string::npos, second) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ('[', text[0]);
  EXPECT_EQ(0, upgrade_UnlinkLog());
  EXPECT_FALSE(qxtest::FileExists(log));
  EXPECT_EQ(0, upgrade_UnlinkLog());

  // A log that cannot be synchronised (a FIFO takes the line but refuses
  // fsync) is not reported written.
  ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
  EXPECT_EQ(-1, upgrade_WriteLog("start", "v1.3", "ok"));
  EXPECT_EQ(0, upgrade_UnlinkLog());

  // A configuration path too long for the 64-byte file name fails instead of
  // logging to the file a cut name would give.
  std::string longDir = qxtest::WorkDir() + "/" + std::string(60, 'c') + "/";
  // The directory really exists, so the length of the name is what makes the write fail; the last
  // path below is short but missing.
  qxtest::MakeDirs(longDir + "log");
  qxhost_set_config_path(longDir.c_str());
  EXPECT_EQ(-1, upgrade_WriteLog("a", "b", "c"));
  qxhost_set_config_path("/nonexistent/dir/");
  EXPECT_EQ(-1, upgrade_WriteLog("a", "b", "c"));

  qxhost_set_auto_test_state(3);
  EXPECT_EQ(3, get_NvrAutoTestState());
  EXPECT_EQ(0, getFishEyeEnable());
}

}  // namespace
