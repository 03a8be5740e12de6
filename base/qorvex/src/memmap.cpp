// Physical-memory maps through "/dev/mem" (shared by reference count) and
// file maps.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <list>
#include <mutex>

#include "qx_file.h"
#include "qx_path.h"

namespace {

// Maps physical memory and files into the process. A request for physical memory first looks for a
// listed map that covers it and raises its count; otherwise whole pages are mapped and listed with
// a count of one. Releasing lowers the count and unmaps at zero, so each successful memmap needs
// its own memunmap. One lock covers the list, the counts and the device descriptor. File maps are
// neither listed nor counted.
struct MemMap {
  unsigned long physical;  // page-aligned base
  char *address;
  unsigned long length;
  int refs;
};

struct MemMapList {
  std::mutex lock;
  int fd = -1;  // "/dev/mem", opened once and kept
  std::list<MemMap> maps;  // in order of creation
};

MemMapList &maps() {
  static MemMapList *m = new MemMapList;
  return *m;
}

void *map_file(const char *path, int length, bool writable) {
  if (path == nullptr || length <= 0) return nullptr;
  int fd = writable ? open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0770) : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void *p = mmap(nullptr, static_cast<size_t>(length), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                 MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

int HI_Open(const char *path, int flags) { return open(path, flags); }
int HI_Close(int fd) { return close(fd); }
void *HI_MMap(void *address, unsigned int length, int protection, int flags, int fd, long offset) {
  return mmap(address, length, protection, flags, fd, static_cast<off_t>(offset));
}
int HI_MUnMap(void *address, unsigned int length) { return munmap(address, length); }

void *memmap(unsigned long physical, unsigned long length) {
  if (length == 0) return nullptr;
  MemMapList &m = maps();
  std::lock_guard<std::mutex> g(m.lock);
  for (MemMap &e : m.maps) {
    // Only a map holding the whole range is shared; a partial overlap gets a map of its own.
    if (physical >= e.physical && physical + length <= e.physical + e.length) {
      ++e.refs;
      return e.address + (physical - e.physical);
    }
  }
  if (m.fd < 0) {
    std::string dev = qx::RootPath("/dev/mem");
    m.fd = open(dev.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (m.fd < 0) return nullptr;
  }
  unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  // mmap needs a page-aligned offset, so the start is rounded down and the end up. With 4096-byte
  // pages, physical 0x10001800 and length 0x1000 give base 0x10001000 and span 0x2000, and the
  // caller receives the map's address plus 0x800.
  unsigned long base = physical & ~(page - 1);
  unsigned long span = (physical + length - base + page - 1) & ~(page - 1);
  void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, static_cast<off_t>(base));
  if (p == MAP_FAILED) return nullptr;
  m.maps.push_back({base, static_cast<char *>(p), span, 1});
  return static_cast<char *>(p) + (physical - base);
}

// Accepts addresses inside a map, not just the one memmap returned; -1 means that no listed map
// matched.
int memunmap(void *address) {
  MemMapList &m = maps();
  std::lock_guard<std::mutex> g(m.lock);
  char *a = static_cast<char *>(address);
  for (auto it = m.maps.begin(); it != m.maps.end(); ++it) {
    if (a < it->address || a > it->address + it->length) continue;
    if (--it->refs == 0) {
      munmap(it->address, it->length);
      m.maps.erase(it);
    }
    return 0;
  }
  return -1;
}

void *mmapfile(const char *path, int length) { return map_file(path, length, true); }
void *mmapfile_r(const char *path, int length) { return map_file(path, length, false); }
