// Frame packages of the host's hub: the only part of the kit that calls the
// host, kept apart so a plug-in that only lays out frames needs no host
// symbols to link.
#include "plugkit/byte_reader.h"
#include "plugkit/frame_package.h"
#include "qxhost_datacenter.h"

namespace plugkit {

void *PackageCreate(int capacity, int line, const char *tag) {
  if (capacity < 0) return nullptr;
  void *p = datacenter_CreatePackageSignlocat(capacity, line, tag);
  if (!p) p = datacenter_CreatePackageSignlocat(capacity, line + 1, tag);
  if (!p) return nullptr;
  datacenter_PackageRefer(p);
  StoreU32le(p, static_cast<uint32_t>(capacity));
  return p;
}

void PackageRelease(void *package) {
  if (package) datacenter_PackageRelease(package);
}

bool FramePackage::Create(int capacity, int line, const char *tag) {
  Release();
  package_ = PackageCreate(capacity, line, tag);
  return package_ != nullptr;
}

void FramePackage::Release() {
  PackageRelease(package_);
  package_ = nullptr;
  used_ = 0;
}

}  // namespace plugkit
