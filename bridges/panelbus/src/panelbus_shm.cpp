// Segments of the GUI transport: keys, attach or create, semaphore sets, the
// exported status pointers, and the clock.
#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "panelbus.h"
#include "panelbus_internal.h"

// Attaches or creates the System V segments the pipes run over, and supplies the semaphore, bitmap
// and clock helpers the pipe code calls. An init call goes through Attach, which derives two keys
// from one path, finds or makes the segment, and fills the process-wide Segment record. Creator
// and attacher meet through the magic word, which the creator writes last. Pipe calls find the
// segment only through that record, so an init must succeed before a pipe can be opened; Detach
// empties the record again.
void *g_ptDvrVideoStaForGui = nullptr;
void *g_ptDvrAlarmStaForGui = nullptr;
void *g_ptGuiSysStatus = nullptr;
void *g_pGuiPrivateData = nullptr;
void *g_ptChnStatusMem = nullptr;
void *g_ptChnNoVideoSta = nullptr;
void *g_ptChnWiFiSta = nullptr;
void *g_pVcaAlmStatus = nullptr;
void *g_pAlarmStatusForPlat = nullptr;
void *g_ptPreTargetMsg = nullptr;
void *g_ptChnFaceDiscernSta = nullptr;
void *g_pVcaAlmStatusV2 = nullptr;
void *g_pAlarmStatusMem = nullptr;
void *g_ptChnAuthorityMem = nullptr;
void *g_pVideoStatusMem = nullptr;
void *g_ptLifeWaveData = nullptr;
void *g_ptChnNoVideoStaCause = nullptr;

namespace panelbus {

namespace {

constexpr const char *kSource = "/code/panelbus/panelbus";
constexpr int kMode = 0660;
constexpr char kKeyDir[] = "guibmp";
constexpr char kKeySubDir[] = "guibmp/main";
// A creator clears the segment before it writes the magic; an attacher
// gives it this long to finish.
constexpr int kMagicWaitMs = 1000;

std::atomic<int> g_group{-1};
std::atomic<GuiTxUptimeFn> g_uptime{nullptr};

// What differs between the two segments: the byte size, and the ftok ids for the memory and for
// its semaphore set.
struct Layout {
  int size;
  char shmId;
  char semId;
  const char *banner;
};
constexpr Layout kMainLayout{GUITX_SHM_SIZE, 'a', 'b', "Init Gui Transport..."};
constexpr Layout kExtraLayout{GUITX_EXSHM_SIZE, 'c', 'd', "Init GuiEx Transport..."};

// The key file is made with the system calls themselves, never through a
// shell; a path that is not a plain file is not followed.
void MakeKeyFile() {
  // Results are ignored because the directories may already exist; the ftok retry in MakeKey shows
  // whether the file is usable.
  mkdir(kKeyDir, 0755);
  mkdir(kKeySubDir, 0755);
  int fd = open(GUITX_KEY_PATH, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd >= 0) close(fd);
}

// ftok needs an existing file, so a first failure creates it and tries again. The last resort,
// /dev/null, still yields different keys for different ids.
key_t MakeKey(char id) {
  key_t key = ftok(GUITX_KEY_PATH, id);
  if (key == -1) {
    MakeKeyFile();
    key = ftok(GUITX_KEY_PATH, id);
  }
  if (key == -1) key = ftok("/dev/null", id);
  return key;
}

// Reads the current record first, because IPC_SET also writes the owner, which must stay as it
// was. With no group set, nothing is changed.
void ApplyGroup(int id, bool isShm) {
  int gid = g_group.load();
  if (gid < 0) return;
  if (isShm) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return;
    ds.shm_perm.gid = static_cast<gid_t>(gid);
    ds.shm_perm.mode = kMode;
    if (shmctl(id, IPC_SET, &ds) != 0) GUITX_LOG("shmctl set group");
  } else {
    struct semid_ds ds;
    if (semctl(id, 0, IPC_STAT, &ds) != 0) return;
    ds.sem_perm.gid = static_cast<gid_t>(gid);
    ds.sem_perm.mode = kMode;
    if (semctl(id, 0, IPC_SET, &ds) != 0) GUITX_LOG("semctl set group");
  }
}

int CreateSemaphores(key_t key) {
  // Without IPC_EXCL this also picks up a set left from an earlier run, since Detach keeps sets;
  // SETALL below then wipes its old counts.
  int id = semget(key, GUITX_ENDS, IPC_CREAT | kMode);
  if (id < 0) {
    GUITX_LOG("semget");
    return -1;
  }
  ApplyGroup(id, false);
  unsigned short zeros[GUITX_ENDS] = {};
  if (semctl(id, 0, SETALL, zeros) != 0) {
    GUITX_LOG("semctl setall");
    semctl(id, 0, IPC_RMID);
    return -1;
  }
  return id;
}

// A set of another size is not ours; the pipes then poll.
int AttachSemaphores(key_t key) {
  // A size of 0 matches an existing set of any size, so the count is checked afterwards.
  int id = semget(key, 0, kMode);
  if (id < 0) return -1;
  struct semid_ds ds;
  if (semctl(id, 0, IPC_STAT, &ds) != 0 || ds.sem_nsems != GUITX_ENDS) {
    GUITX_LOG("semaphore set is not ours");
    return -1;
  }
  return id;
}

// Zero means the creator is still at work and is polled every millisecond, for about a second; any
// other wrong value fails at once.
bool WaitForMagic(GuiTxShm *shm) {
  for (int waited = 0;; ++waited) {
    uint32_t magic = __atomic_load_n(&shm->m_u32Magic, __ATOMIC_ACQUIRE);
    if (magic == GUITX_MAGIC) return true;
    if (magic != 0 || waited >= kMagicWaitMs) return false;
    usleep(1000);
  }
}

void SetStatusPointers(GuiTxShm *shm) {
  g_ptDvrVideoStaForGui = shm ? shm->m_dvrVideoSta : nullptr;
  g_ptDvrAlarmStaForGui = shm ? shm->m_dvrAlarmSta : nullptr;
  g_ptGuiSysStatus = shm ? shm->m_guiSysStatus : nullptr;
  g_pGuiPrivateData = shm ? shm->m_guiPrivate : nullptr;
}

int Attach(Segment &seg, const Layout &layout) {
  if (seg.shm.load() != nullptr) return 0;
  key_t key = MakeKey(layout.shmId);
  key_t semKey = MakeKey(layout.semId);
  if (key == -1 || semKey == -1) {
    GUITX_LOG("ftok");
    return -1;
  }
  bool creator = false;
  int id = -1;
  // Another process may create the segment between the lookup and the exclusive create. EEXIST
  // then leads to another lookup, so just one process becomes the creator.
  for (int tries = 0; tries < 3 && id < 0; ++tries) {
    id = shmget(key, 0, kMode);
    if (id >= 0 || errno != ENOENT) break;
    id = shmget(key, layout.size, IPC_CREAT | IPC_EXCL | kMode);
    creator = id >= 0;
    if (id < 0 && errno != EEXIST) break;
  }
  if (id < 0) {
    GUITX_LOG("smd id < 0");
    return -1;
  }
  if (!creator) {
    struct shmid_ds ds;
    // Checked before attaching, since the fields of a shorter segment would reach past its end.
    if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != static_cast<size_t>(layout.size)) {
      GUITX_LOG("segment size is not ours");
      return -1;
    }
  } else {
    ApplyGroup(id, true);
  }
  void *addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    GUITX_LOG("shmat");
    return -1;
  }
  auto *shm = static_cast<GuiTxShm *>(addr);
  int semId;
  if (creator) {
    GUITX_LOG(layout.banner);
    std::memset(addr, 0, static_cast<size_t>(layout.size));
    // The semaphores exist before the magic says the segment is ready, so
    // an attacher that saw the magic finds them too.
    semId = CreateSemaphores(semKey);
    __atomic_store_n(&shm->m_u32Magic, GUITX_MAGIC, __ATOMIC_RELEASE);
  } else {
    if (!WaitForMagic(shm)) {
      GUITX_LOG("segment magic is not ours");
      shmdt(addr);
      return -1;
    }
    semId = AttachSemaphores(semKey);
  }
  // The pointer is stored last: pipe calls test only shm, so whoever sees it non-null also finds
  // the ids set. A semId of -1 is no failure here.
  seg.shmId = id;
  seg.semId = semId;
  seg.shm = shm;
  if (seg.main) SetStatusPointers(shm);
  return 0;
}

int Detach(Segment &seg) {
  // The exchange lets one caller win; a second detach gets null and returns -1.
  GuiTxShm *shm = seg.shm.exchange(nullptr);
  if (shm == nullptr) return -1;
  if (seg.main) SetStatusPointers(nullptr);
  GUITX_LOG("shmdt");
  shmdt(shm);
  GUITX_LOG("shmctl rmid");
  // The memory lives on until the last attached process detaches.
  int rc = shmctl(seg.shmId, IPC_RMID, nullptr);
  seg.shmId = -1;
  seg.semId = -1;
  return rc;
}

int SysinfoUptime() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int>(info.uptime);
}

}  // namespace

// Allocated once and never freed, so the reference stays valid even while static objects are
// destroyed at exit.
Segment &MainSegment() {
  static Segment *seg = [] {
    auto *s = new Segment;
    s->main = true;
    return s;
  }();
  return *seg;
}

Segment &ExtraSegment() {
  static Segment *seg = new Segment;
  return *seg;
}

void Log(const char *function, int line, const char *message) {
  std::printf("%s.%s.%d : %s\n", kSource, function, line, message);
}

long long Uptime() {
  GuiTxUptimeFn fn = g_uptime.load();
  return fn != nullptr ? fn() : SysinfoUptime();
}

// The comparison is strict and counts whole seconds: with start 100 and timeout 2, 102 is still in
// time and 103 is not. A negative timeout has passed at once.
bool TimedOut(long long start, int timeout) {
  if (timeout >= GUITX_WAIT_FOREVER) return false;
  return Uptime() - start > timeout;
}

// Handle 10, for example, sets bit 2 (mask 4) of the byte at offset 1564.
void BitmapSet(GuiTxShm *shm, int handle) {
  unsigned char *byte = shm->m_guiSysStatus + GUITX_SYS_PIPE_BITMAP + handle / 8;
  __atomic_fetch_or(byte, static_cast<unsigned char>(1u << (handle % 8)), __ATOMIC_SEQ_CST);
}

bool BitmapHas(GuiTxShm *shm, int handle) {
  const unsigned char *byte = shm->m_guiSysStatus + GUITX_SYS_PIPE_BITMAP + handle / 8;
  return (__atomic_load_n(byte, __ATOMIC_ACQUIRE) >> (handle % 8)) & 1;
}

void SemPost(Segment &seg, int num) {
  int id = seg.semId.load();
  if (id < 0) return;
  struct sembuf op = {static_cast<unsigned short>(num), 1, 0};
  // ERANGE (the count at its maximum) only means a reader is not waiting.
  while (semop(id, &op, 1) != 0 && errno == EINTR) {
  }
}

// True does not mean a post arrived: the one-second limit and an interrupting signal return true
// as well, so the caller must check the ring offsets again.
bool SemWait(Segment &seg, int num) {
  int id = seg.semId.load();
  if (id < 0) return false;
  struct sembuf op = {static_cast<unsigned short>(num), -1, 0};
  struct timespec limit = {1, 0};
  if (semtimedop(id, &op, 1, &limit) != 0 && (errno == EIDRM || errno == EINVAL)) {
    seg.semId = -1;  // the set went away: poll from now on
    return false;
  }
  return true;
}

}  // namespace panelbus

using namespace panelbus;

int GuiTxInit(void) { return Attach(MainSegment(), kMainLayout); }
int GuiTxExInit(void) { return Attach(ExtraSegment(), kExtraLayout); }
int GuiTxUninit(void) { return Detach(MainSegment()); }
int GuiTxExUninit(void) { return Detach(ExtraSegment()); }

void GuiTxSetGroup(int gid) { g_group = gid < 0 ? -1 : gid; }

// Lacks IPC_CREAT, so an unknown key gives NULL. The size is a minimum, with negative values taken
// as 0, which accepts any size. Each successful call adds an attachment that the caller has to
// shmdt.
void *GuiGetShmAddr(int key, int size) {
  if (key == IPC_PRIVATE) return nullptr;  // would make a new segment, not find one
  int id = shmget(static_cast<key_t>(key), static_cast<size_t>(size < 0 ? 0 : size), kMode);
  if (id < 0) return nullptr;
  void *addr = shmat(id, nullptr, 0);
  return addr == reinterpret_cast<void *>(-1) ? nullptr : addr;
}

void Reg_UK_get_uptime(GuiTxUptimeFn function) { g_uptime = function; }
