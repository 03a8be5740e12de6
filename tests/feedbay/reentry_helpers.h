// What the re-entry tests over every plug-in share and the host-only
// harness (reentry_host.h) cannot see: the manager's own record.
#ifndef REENTRY_HELPERS_H
#define REENTRY_HELPERS_H

#include <chrono>
#include <cstdint>

#include "feedbay_internal.h"

namespace fbtest {

// Ten uptime seconds to each real one: a worker's alive notices, five
// uptime seconds apart, come every half second.
inline int FastUptime() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<int>(ms.count() / 100);
}

// The record's connection, read without its locks: its handle while it is
// connected (0 otherwise). A plug-in that hands the same handle to a later
// connection is told apart by the connection callbacks the host counts.
inline uintptr_t Connection(TIpChan *c) {
  if (c->m_iSata.load(std::memory_order_seq_cst) != 2) return 0;
  return reinterpret_cast<uintptr_t>(c->m_pMchan.load(std::memory_order_seq_cst));
}

}  // namespace fbtest

#endif
