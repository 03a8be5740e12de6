// The plug-in's pools as Init makes them for the manager's 13 devices, for
// the benchmarks that drive its insides without Init.
#ifndef BENCH_QXRAVLON_POOLS_H
#define BENCH_QXRAVLON_POOLS_H

#include "base/module_state.h"
#include "device/device.h"
#include "feedbay_module.h"
#include "net/qx_connection.h"
#include "qxmem.h"

using namespace qxravlon;

inline void BenchSetUpPools() {
  QxMem_Init();
  gQxNvsModule.m_iNum = NVS_INIT_DEVICE_COUNT + 1;
  nvs_PoolInit(gQxNvsModule.m_iNum);
  videochannel_poolinit(3 * (NVS_INIT_DEVICE_COUNT + 1));
  qx_connections_init(NVS_INIT_DEVICE_COUNT + 2, 3 * (NVS_INIT_DEVICE_COUNT + 1));
}

#endif
