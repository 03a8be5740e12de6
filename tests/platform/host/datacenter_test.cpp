// Package hub of the host layer: references, fifos, data centres, and the
// refusal of stale handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "qxhost_datacenter.h"

namespace {

// Copies the bytes out, so the read needs no aligned or typed pointer.
uint32_t Word0(void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(PackageHub, PackageLifeFollowsItsReferences) {
  // Live packages are counted for the whole process, so the checks compare with the count at the
  // start.
  int base = qxhost_package_count();
  void *p = datacenter_CreatePackageSignlocat(100, __LINE__, "test");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Word0(p), 100u) << "word 0 holds the capacity after creation";
  std::memset(static_cast<char *>(p) + DATACENTER_PACK_HEAD, 0xab, 100);  // all writable
  // Each call returns the new count; the first gives 1 because creation takes no reference.
  EXPECT_EQ(datacenter_PackageRefer(p), 1);
  EXPECT_EQ(datacenter_PackageRefer(p), 2);
  EXPECT_EQ(datacenter_PackageRelease(p), 1);
  EXPECT_EQ(qxhost_package_count(), base + 1);
  // One reference is left at this point, and this call ends it: the live count drops back to the
  // base.
  allocator_free(p);
  EXPECT_EQ(qxhost_package_count(), base);
  EXPECT_EQ(datacenter_CreatePackage(-1), nullptr);
  EXPECT_EQ(datacenter_PackageRefer(nullptr), -1);
}

// With room for two, the third push drops pk[0]. The fifo's references alone then keep pk[1] and
// pk[2] alive, which is why the live count is base + 2.
TEST(PackageHub, FifoTakesItsOwnReferenceAndDropsTheOldestWhenFull) {
  int base = qxhost_package_count();
  void *centre = datacenter_Create(42);
  void *fifo = datacenter_MakeFifo(5, 2);
  void *idle = datacenter_MakeFifo(2, 50);
  ASSERT_EQ(datacenter_BindFifo(fifo, centre), 0);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 1);
  void *pk[3];
  for (auto &p : pk) {
    p = datacenter_CreatePackage(16);
    datacenter_PackageRefer(p);
    ASSERT_EQ(datacenter_PushPackage(p, centre), 0);
    datacenter_PackageRelease(p);  // the creator's reference; the fifo keeps its own
  }
  EXPECT_EQ(datacenter_GetFifoPackNum(fifo), 2);
  EXPECT_EQ(datacenter_GetFifoPackNum(idle), 0) << "an unbound fifo receives nothing";
  EXPECT_EQ(qxhost_package_count(), base + 2) << "the oldest was dropped and freed";
  void *got = datacenter_GetPackFromFifo(fifo);
  EXPECT_EQ(got, pk[1]);
  // Taking a package out hands over the fifo's reference, so the reader must release it. pk[2]
  // stays queued.
  datacenter_PackageRelease(got);
  ASSERT_EQ(datacenter_UnBindFifo(fifo, centre), 0);
  void *late = datacenter_CreatePackage(8);
  datacenter_PackageRefer(late);
  // No fifo is bound now, so this package gains no second reference and the release below frees
  // it. The 1 still counted in the fifo is pk[2].
  datacenter_PushPackage(late, centre);
  EXPECT_EQ(datacenter_GetFifoPackNum(fifo), 1) << "no packages after unbinding";
  datacenter_PackageRelease(late);
  // Clearing releases pk[2], the last live package of this test.
  datacenter_ClearFifo(fifo);
  EXPECT_EQ(qxhost_package_count(), base);
  EXPECT_EQ(datacenter_DestroyFifo(fifo), 0);
  EXPECT_EQ(datacenter_DestroyFifo(idle), 0);
  EXPECT_EQ(datacenter_Destroy(centre), 0);
}

// Creating the same number twice gives one handle with two references, so it takes two destroys to
// end it. After that the old pointer is refused with -1.
TEST(PackageHub, CentresAreCountedByNumberAndStaleHandlesRefused) {
  void *a = datacenter_Create(7);
  void *b = datacenter_Create(7);
  EXPECT_EQ(a, b);
  void *fifo = datacenter_MakeFifo(2, 50);
  ASSERT_EQ(datacenter_BindFifo(fifo, a), 0);
  EXPECT_EQ(datacenter_Destroy(a), 0);
  EXPECT_EQ(qxhost_datacenter_find(7), a) << "one reference left";
  EXPECT_EQ(datacenter_Destroy(b), 0);
  EXPECT_EQ(qxhost_datacenter_find(7), nullptr);
  // A destroyed centre with a fifo still bound: later calls are refused.
  EXPECT_EQ(datacenter_UnBindFifo(fifo, a), -1);
  EXPECT_EQ(datacenter_Destroy(a), -1);
  void *p = datacenter_CreatePackage(4);
  datacenter_PackageRefer(p);
  // A refused push leaves the creator's reference in place, so the release below is still due.
  EXPECT_EQ(datacenter_PushPackage(p, a), -1);
  datacenter_PackageRelease(p);
  EXPECT_EQ(datacenter_DestroyFifo(fifo), 0);
  EXPECT_EQ(datacenter_DestroyFifo(fifo), -1);
  EXPECT_EQ(datacenter_GetPackFromFifo(fifo), nullptr);
  EXPECT_EQ(datacenter_MakeFifo(1, 0), nullptr);
}

// Three threads push 6000 packages in all through a fifo of 100 while a reader makes 3000 tries,
// some of which may find it empty. How many are read or dropped depends on timing; what must hold
// is that each package is freed in the end.
TEST(PackageHub, ConcurrentPushersAndReaders) {
  int base = qxhost_package_count();
  void *centre = datacenter_Create(9);
  void *fifo = datacenter_MakeFifo(5, 100);
  datacenter_BindFifo(fifo, centre);
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t)
    pushers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        void *p = datacenter_CreatePackage(32);
        datacenter_PackageRefer(p);
        datacenter_PushPackage(p, centre);
        datacenter_PackageRelease(p);
      }
    });
  std::thread reader([&] {
    for (int i = 0; i < 3000; ++i)
      if (void *p = datacenter_GetPackFromFifo(fifo)) datacenter_PackageRelease(p);
  });
  // Both sides must be done before the fifo and centre go, as the threads use the handles until
  // they return.
  for (auto &t : pushers) t.join();
  reader.join();
  // Packages still queued are released here; without that the final count would stay above the
  // base.
  datacenter_DestroyFifo(fifo);
  datacenter_Destroy(centre);
  EXPECT_EQ(qxhost_package_count(), base);
}

}  // namespace
