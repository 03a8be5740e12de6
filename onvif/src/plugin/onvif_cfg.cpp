// The ONVIF configuration cache of a device: allocated once with fixed
// capacities, emptied (not freed) for every new logon.
#define ONVIF_SRC "onvif_cfg"
#include <string.h>

#include "plugin/onvif_types.h"

namespace onvif {

namespace {
template <class T>
bool Alloc(T *&p) {
  // A block that already exists is kept with its contents, so running the init again allocates
  // only what is missing.
  if (p) return true;
  p = static_cast<T *>(PoolMalloc(sizeof(T)));
  if (!p) return false;
  memset(p, 0, sizeof(T));
  return true;
}
template <class T>
void Zero(T *p) {
  if (p) memset(p, 0, sizeof(T));
}
template <class T>
void Release(T *&p) {
  // Clearing the caller's pointer lets a later Alloc take a fresh block and keeps Zero off the
  // freed one.
  PoolFree(p);
  p = nullptr;
}
}  // namespace

int Ptz20CfgOptionsInit(OnvifCfg *cfg) {
  if (!cfg || !Alloc(cfg->m_ptPtzOptions)) return -1;
  OnvifPtzOptions *o = cfg->m_ptPtzOptions;
  // Each space list holds one entry. The reset clears the entries but leaves these counts alone,
  // so they need setting only here.
  for (int i = 0; i < PTZ_SPACE_LISTS; ++i) o->__sizeSpace[i] = 1;
  o->PTZTimeout.Min = -1;
  o->PTZTimeout.Max = -1;
  return 0;
}

int ProfilesInit(OnvifCfg *cfg) {
  // The chain stops at the first failed allocation. Blocks obtained before it stay in cfg, where a
  // repeated call picks them up and OnvifCfgRelease frees them.
  if (!cfg || !Alloc(cfg->m_ptDevInfo) || !Alloc(cfg->m_ptCapabilities) ||
      !Alloc(cfg->m_ptServices) || !Alloc(cfg->m_ptrt__GetVideoSourcesResponse) ||
      !Alloc(cfg->m_ptProfiles) || !Alloc(cfg->m_ptProfiles2) || Ptz20CfgOptionsInit(cfg) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "error");
    return -1;
  }
  // The count is the fixed capacity of the list, not the number of profiles a device has.
  cfg->m_ptProfiles->__sizeProfiles = ONVIF_MAX_SLOTS;
  cfg->m_ptProfiles2->__sizeProfiles = ONVIF_MAX_SLOTS;
  return 0;
}

int Ptz20CfgOptionsReset(OnvifCfg *cfg) {
  if (!cfg || !cfg->m_ptPtzOptions) return -1;
  OnvifPtzOptions *o = cfg->m_ptPtzOptions;
  // -1 marks both limits as not known, which zeroed memory could not tell from a limit of 0.
  o->PTZTimeout.Min = -1;
  o->PTZTimeout.Max = -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "tmp->PTZTimeout->Min = %ld tmp->PTZTimeout->Max = %ld",
            o->PTZTimeout.Min, o->PTZTimeout.Max);
  for (int i = 0; i < PTZ_SPACE_LISTS; ++i) memset(&o->Space[i], 0, sizeof(o->Space[i]));
  return 0;
}

int OnvifCfgReset(OnvifCfg *cfg) {
  ONVIF_LOG(ONVIF_LOG_INFO, "start\n");
  if (!cfg) return -1;
  // m_ptDevInfo is not among the blocks emptied here, so its contents outlast the reset.
  Zero(cfg->m_ptCapabilities);
  Zero(cfg->m_ptServices);
  Zero(cfg->m_ptrt__GetVideoSourcesResponse);
  if (cfg->m_ptProfiles) {
    Zero(cfg->m_ptProfiles);
    // Zero has just wiped the capacity along with the profiles, so it must be written back
    // afterwards.
    cfg->m_ptProfiles->__sizeProfiles = ONVIF_MAX_SLOTS;
  }
  if (cfg->m_ptProfiles2) {
    Zero(cfg->m_ptProfiles2);
    cfg->m_ptProfiles2->__sizeProfiles = ONVIF_MAX_SLOTS;
  }
  Ptz20CfgOptionsReset(cfg);
  return 0;
}

void OnvifCfgRelease(OnvifCfg *cfg) {
  if (!cfg) return;
  Release(cfg->m_ptDevInfo);
  Release(cfg->m_ptCapabilities);
  Release(cfg->m_ptServices);
  Release(cfg->m_ptrt__GetVideoSourcesResponse);
  Release(cfg->m_ptProfiles);
  Release(cfg->m_ptProfiles2);
  Release(cfg->m_ptPtzOptions);
}

}  // namespace onvif
