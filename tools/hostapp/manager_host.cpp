#include "manager_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace hostapp {

namespace {
template <typename F>
bool Bind(void *lib, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  if (*out == nullptr) std::fprintf(stderr, "libfeedbay has no %s\n", name);
  return *out != nullptr;
}
}  // namespace

bool LoadManager(const std::string &library, ManagerApi *api) {
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
    return false;
  }
  return Bind(lib, "Init", &api->init) && Bind(lib, "UnInit", &api->uninit) &&
         Bind(lib, "SetCallBack", &api->setCallBack) && Bind(lib, "CreateChannel", &api->create) &&
         Bind(lib, "DestroyChannel", &api->destroy);
}

bool StartManager(const ManagerApi &api) {
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  if (api.init(&cfg) != 0) {
    std::fprintf(stderr, "Init failed (is there a readable ./module.txt?)\n");
    return false;
  }
  return true;
}

bool ParseChannel(const std::string &line, TIpChanPara *p) {
  std::istringstream in(line);
  int number = -1, type = -1, port = 0, stream = 0;
  std::string addr, user, password, url;
  if (!(in >> number >> type >> addr)) return false;
  in >> port >> user >> password >> stream >> url;
  std::memset(p, 0, sizeof *p);
  p->m_iChanNo = number;
  TIpChanInfor &i = p->m_tInfor;
  i.m_iEnable = 1;
  i.m_iServerType = type;
  i.m_iPort = port;
  i.m_iStream = stream;
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", addr.c_str());
  std::snprintf(i.m_strUserName, sizeof i.m_strUserName, "%s", user.c_str());
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "%s", password.c_str());
  std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "%s", url.c_str());
  return true;
}

}  // namespace hostapp
