#include "manager_host.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "hostapp.h"

namespace hostapp {

bool IsIpv6(const std::string &text) {
  in6_addr a;
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

namespace {
// Directory servers handed to the manager at its start.
struct DirectoryServer {
  std::string host, account;
  int port = 0;
};
DirectoryServer g_directory, g_secondService;

// "HOST:PORT[:ACCOUNT]"
bool ParseServer(const std::string &text, DirectoryServer *d) {
  size_t a = text.find(':');
  if (a == std::string::npos || a == 0) return false;
  size_t b = text.find(':', a + 1);
  long long port = 0;
  if (!NumberIn(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), 1, 65535, &port))
    return false;
  d->host = text.substr(0, a);
  d->port = static_cast<int>(port);
  d->account = b == std::string::npos ? std::string() : text.substr(b + 1);
  return d->host.size() < 64 && d->account.size() < 16;
}

// A device named "NAME@MODE" is looked up on a directory server by name
// (MODE 1 binary query, 2 text query, 4 second service).
void SplitDeviceName(std::string *addr, TIpChanInfor *i) {
  size_t at = addr->rfind('@');
  if (at == std::string::npos || at + 2 != addr->size() || !std::strchr("124", (*addr)[at + 1])) return;
  i->m_iConnectMode = (*addr)[at + 1] - '0';
  addr->resize(at);
}

// "rtsp://USER:PASSWORD@..." with a password: the process list would show it.
bool UrlCarriesPassword(const std::string &camera) {
  if (camera.compare(0, 7, "rtsp://") != 0) return false;
  const std::string authority = camera.substr(7, camera.find('/', 7) - 7);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return false;
  const size_t colon = authority.find(':');
  return colon < at && colon + 1 < at;
}

bool IsAddress(const std::string &text) {
  in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1 || IsIpv6(text);
}

// Host-name syntax: dot-separated labels of letters, digits, '-' and '_',
// the last not all digits, so that a malformed dotted address such as
// 999.1.1.1 is refused here rather than sent to the resolver.
bool IsHostName(const std::string &text) {
  std::string name = text;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  bool allDigits = true;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      allDigits = true;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
    allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
  }
  return label > 0 && !allDigits;
}

// The manager does not connect these (loopback and unspecified), so a name
// that also resolves to another address gets that one.
bool RefusedAddress(const std::string &a) {
  return a == "0.0.0.0" || a == "127.0.0.1" || a == "::" || a == "::1";
}

// The address a camera plug-in gets for `host`: a literal IPv4 or IPv6
// address as it is; a host name resolved, since the plug-ins connect by
// address only. Of a name's addresses the first IPv4 one is taken (cameras
// are mostly reached over IPv4, and an IPv6 one may need a scope the record
// cannot carry), else the first IPv6 one. False with the reason in *why.
bool ResolveHost(const std::string &host, std::string *address, std::string *why) {
  if (IsAddress(host)) {
    *address = host;
    return true;
  }
  if (!IsHostName(host)) {
    *why = "is neither an IPv4 or IPv6 address nor a host name";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const int r = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (r != 0) {
    *why = std::string("does not resolve (") + gai_strerror(r) + ")";
    return false;
  }
  std::string v4, v6, refused;
  for (const addrinfo *i = list; i != nullptr; i = i->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (i->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr, text, sizeof text);
    else if (i->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(i->ai_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    if (text[0] == '\0') continue;
    if (RefusedAddress(text)) {
      if (refused.empty()) refused = text;
    } else if (i->ai_family == AF_INET) {
      if (v4.empty()) v4 = text;
    } else if (v6.empty()) {
      v6 = text;
    }
  }
  freeaddrinfo(list);
  *address = !v4.empty() ? v4 : v6;
  if (address->empty()) {
    *why = refused.empty() ? "resolves to no IPv4 or IPv6 address"
                           : "resolves to no address a camera can have (" + refused + ")";
    return false;
  }
  return true;
}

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

bool SetDirectoryServer(const std::string &server, bool second) {
  return ParseServer(server, second ? &g_secondService : &g_directory);
}

bool StartManager(const ManagerApi &api) {
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  const char *dirPassword = std::getenv("QX_DIRECTORY_PASSWORD");
  if (!g_directory.host.empty()) {
    std::snprintf(cfg.m_cDdnsAddr1, sizeof cfg.m_cDdnsAddr1, "%s", g_directory.host.c_str());
    cfg.m_iDdnsPort1 = g_directory.port;
    std::snprintf(cfg.m_cDdnsAccount1, sizeof cfg.m_cDdnsAccount1, "%s", g_directory.account.c_str());
    std::snprintf(cfg.m_cDdnsPassword1, sizeof cfg.m_cDdnsPassword1, "%s", dirPassword ? dirPassword : "");
  }
  const int r = api.init(&cfg);
  std::memset(cfg.m_cDdnsPassword1, 0, sizeof cfg.m_cDdnsPassword1);
  if (r != 0) {
    std::fprintf(stderr, "Init failed (is there a readable ./module.txt?)\n");
    return false;
  }
  if (!g_secondService.host.empty()) {
    // The second service's record goes in through a channel's attribute.
    TIpChanPara p{};
    TIpChan *chan = api.create(&p);
    std::memset(&cfg, 0, sizeof cfg);
    std::snprintf(cfg.m_cDdnsAddr1, sizeof cfg.m_cDdnsAddr1, "%s", g_secondService.host.c_str());
    cfg.m_iDdnsPort1 = g_secondService.port;
    if (chan) TIPCHAN_HEAD(chan)->m_pSetAttribute(CHN_ATTR_DDNS3, &cfg, chan);
    if (chan) api.destroy(chan);
  }
  return true;
}

NvsModule *OnvifModule() {
  std::ifstream in(FEEDBAY_MODULE_LIST);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> names;
  std::string item;
  while (std::getline(text, item, '*'))
    if (!item.empty() && item != "\n") names.push_back(item);
  if (names.size() < 2) return nullptr;
  void *lib = dlopen(names[1].c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  auto init = reinterpret_cast<NvsModule *(*)(int, cbEvent, cbData, cbSearch)>(dlsym(lib, "Init"));
  // A loaded ONVIF plug-in answers a second Init with its table.
  return init ? init(13, nullptr, nullptr, nullptr) : nullptr;
}


bool ParseChannel(const char *command, const std::string &text, bool fromFile, const std::string &password,
                  TIpChanPara *p) {
  std::vector<std::string> f;
  if (fromFile) {
    std::istringstream in(text);
    for (std::string word; in >> word;) f.push_back(word);
  } else {
    for (size_t at = 0;;) {
      const size_t colon = text.find(':', at);
      // The URL, the last field, keeps its colons.
      if (f.size() == 7 || colon == std::string::npos) {
        f.push_back(text.substr(at));
        break;
      }
      f.push_back(text.substr(at, colon - at));
      at = colon + 1;
    }
  }
  std::memset(p, 0, sizeof *p);
  TIpChanInfor &i = p->m_tInfor;
  long long number = 0, type = 0, port = 0, stream = 0;
  // Fields are named, never shown: a misplaced password could be one.
  const char *bad = nullptr;
  if (f.size() < 3 || f.size() > 8) bad = "number of fields";
  else if (!NumberIn(f[0], 0, INT32_MAX, &number)) bad = "channel number (0 or more)";
  else if (!NumberIn(f[1], 0, FEEDBAY_MAX_MODULES - 1, &type)) bad = "server type (0 to 9)";
  else if (f[2].empty() || f[2].size() >= sizeof i.m_strIp) bad = "address (1 to 39 characters)";
  else if (f.size() > 3 && !NumberIn(f[3], 0, 65535, &port)) bad = "port (0 to 65535)";
  else if (f.size() > 4 && f[4].size() >= sizeof i.m_strUserName) bad = "user name (at most 20 characters)";
  else if (f.size() > 6 && !NumberIn(f[6], 0, 2, &stream)) bad = "stream (0 main, 1 second, 2 third)";
  else if (f.size() > 7 && f[7].size() >= sizeof i.m_strRtspUrl) bad = "URL (at most 255 characters)";
  if (bad != nullptr) {
    std::fprintf(stderr,
                 "%s: bad %s in a channel (want %s)\n", command, bad,
                 fromFile ? "number type address [port [user [password [stream [url]]]]]"
                          : "number:type:address[:port[:user[::stream[:url]]]]");
    return false;
  }
  // A password in a file stays there; on the command line the process list
  // would show it.
  std::string pw = password;
  if (f.size() > 5 && !f[5].empty()) {
    if (!fromFile) {
      PasswordInAddress(command);
      return false;
    }
    pw = f[5];
  }
  if (pw.size() >= sizeof i.m_strUserPsw) {
    std::fprintf(stderr, "%s: the password is longer than %zu characters\n", command, sizeof i.m_strUserPsw - 1);
    return false;
  }
  std::string addr = f[2];
  p->m_iChanNo = static_cast<int>(number);
  i.m_iEnable = 1;
  i.m_iServerType = static_cast<int>(type);
  i.m_iPort = static_cast<int>(port);
  i.m_iStream = static_cast<int>(stream);
  SplitDeviceName(&addr, &i);
  // The "####" marker and an RTSP URL stand for a stream reached by its URL.
  const bool byUrl = addr.compare(0, 4, "####") == 0 || addr.compare(0, 7, "rtsp://") == 0;
  if (i.m_iConnectMode == 0 && !byUrl) {
    // Reached by address: a name is resolved here, since the plug-ins
    // connect by address only. The text is not shown (see above).
    std::string address, why;
    if (!ResolveHost(addr, &address, &why)) {
      std::fprintf(stderr, "%s: the address of channel %lld %s\n", command, number, why.c_str());
      return false;
    }
    if (address != addr) {
      std::printf("camera %s: using address %s\n", addr.c_str(), address.c_str());
      std::fflush(stdout);
    }
    addr = address;
  }
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", addr.c_str());
  if (f.size() > 4) std::snprintf(i.m_strUserName, sizeof i.m_strUserName, "%s", f[4].c_str());
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "%s", pw.c_str());
  if (f.size() > 7) std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "%s", f[7].c_str());
  return true;
}

namespace {
// A camera of the command line taken apart.
struct CameraParts {
  enum Kind { kOnvif, kPrivate, kRtsp } kind = kOnvif;
  std::string host;  // the address field, or the host of an RTSP URL
  int port = 0;
  int channel = 0;       // a private device's channel
  int connectMode = 0;   // a private device named NAME@MODE
  std::string url;       // rtsp: the URL without its user
  std::string user;      // rtsp: the URL's user, if it has one
  bool hasUser = false;
  bool bracketed = false;  // "[ADDRESS]": an IPv6 address only
};

bool SplitCamera(const std::string &camera, CameraParts *c) {
  if (camera.compare(0, 8, "private:") == 0) {
    // A private-protocol device: "private:ADDRESS:PORT[/CHANNEL]".
    c->kind = CameraParts::kPrivate;
    std::string rest = camera.substr(8);
    size_t slash = rest.find('/');
    long long channel = 0, port = 0;
    if (slash != std::string::npos) {
      if (!NumberIn(rest.substr(slash + 1), 0, INT32_MAX, &channel)) return false;
      rest.resize(slash);
    }
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      c->bracketed = true;
    }
    TIpChanInfor i{};
    SplitDeviceName(&host, &i);
    if (host.empty() || host.size() >= sizeof i.m_strIp || !NumberIn(rest.substr(colon + 1), 1, 65535, &port))
      return false;
    c->host = host;
    c->connectMode = i.m_iConnectMode;
    c->port = static_cast<int>(port);
    c->channel = static_cast<int>(channel);
  } else if (camera.compare(0, 7, "rtsp://") == 0) {
    c->kind = CameraParts::kRtsp;
    std::string rest = camera.substr(7);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      // The user only: a password there is refused (UrlCarriesPassword).
      std::string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t colon = info.find(':');
      if (colon != std::string::npos && colon + 1 < info.size()) return false;
      c->user = info.substr(0, colon);
      c->hasUser = true;
    }
    c->url = "rtsp://" + authority + path;
    if (authority.empty() || c->url.size() >= sizeof(TIpChanInfor::m_strRtspUrl)) return false;
    std::string host = authority;
    if (host[0] == '[') host = host.substr(1, host.find(']') - 1);
    else host = host.substr(0, host.find(':'));
    if (host.size() >= sizeof(TIpChanInfor::m_strIp)) return false;
    c->host = host;
  } else {
    c->kind = CameraParts::kOnvif;
    std::string host = camera, portText = "80";
    size_t colon = camera.rfind(':');
    if (camera[0] == '[') {
      size_t close = camera.find(']');
      if (close == std::string::npos) return false;
      host = camera.substr(1, close - 1);
      c->bracketed = true;
      if (close + 1 < camera.size()) {
        if (camera[close + 1] != ':') return false;
        portText = camera.substr(close + 2);
      }
    } else if (colon != std::string::npos && camera.find(':') == colon) {
      host = camera.substr(0, colon);
      portText = camera.substr(colon + 1);
    }
    long long port = 0;
    if (host.empty() || host.size() >= sizeof(TIpChanInfor::m_strIp) || !NumberIn(portText, 1, 65535, &port))
      return false;
    c->host = host;
    c->port = static_cast<int>(port);
  }
  return true;
}

// An ONVIF camera, or a private device reached by address rather than
// through the directory server: its address field must be an address.
bool NeedsAddress(const CameraParts &c) {
  return c.kind == CameraParts::kOnvif || (c.kind == CameraParts::kPrivate && c.connectMode == 0);
}
}  // namespace

bool CameraChannel(const CameraOptions &o, size_t n, TIpChanPara *p, std::string *what) {
  std::memset(p, 0, sizeof *p);
  CameraParts c;
  if (n >= o.cameras.size() || !SplitCamera(o.cameras[n], &c)) return false;
  // A name as CheckCameras resolved it; plug-ins get addresses only.
  const std::string address = n < o.addresses.size() && !o.addresses[n].empty() ? o.addresses[n] : c.host;
  if (NeedsAddress(c) && !IsAddress(address)) return false;
  const std::string shown = address == c.host ? c.host : c.host + " (" + address + ")";
  p->m_iChanNo = static_cast<int>(n) + 1;
  TIpChanInfor &i = p->m_tInfor;
  i.m_iEnable = 1;
  i.m_iNetMode = o.netMode;
  std::string u = o.user;
  if (c.kind == CameraParts::kPrivate) {
    p->m_iDevChannel = c.channel;
    i.m_iServerType = 0;  // the private plug-in's position in the list
    i.m_iConnectMode = c.connectMode;
    i.m_iPort = c.port;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", address.c_str());
    *what = "private " + shown + " port " + std::to_string(c.port) + " channel " + std::to_string(c.channel);
  } else if (c.kind == CameraParts::kRtsp) {
    if (c.hasUser) u = c.user;
    // Served by the ONVIF plug-in (second in the list), straight by URL.
    i.m_iServerType = 3;
    i.m_iConnectMode = 1;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", c.host.c_str());
    std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "%s", c.url.c_str());
    *what = c.url;
  } else {
    i.m_iServerType = 1;  // the ONVIF plug-in's position in the list
    i.m_iConnectMode = address.find(':') != std::string::npos ? 3 : 0;
    i.m_iPort = c.port;
    std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", address.c_str());
    *what = "ONVIF " + shown + " port " + std::to_string(c.port);
  }
  if (u.size() >= sizeof i.m_strUserName || o.password.size() >= sizeof i.m_strUserPsw) return false;
  std::snprintf(i.m_strUserName, sizeof i.m_strUserName, "%s", u.c_str());
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "%s", o.password.c_str());
  return true;
}

bool ParseCameraArgs(const char *command, const std::vector<std::string> &args, CameraOptions *o,
                     const std::function<bool(const std::vector<std::string> &, size_t &)> &extra) {
  o->library = ManagerLibraryPath();
  const char *envUser = std::getenv("QX_CAMERA_USER");
  o->user = envUser ? envUser : "admin";
  CameraPassword password;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool more = i + 1 < args.size();
    if (extra && extra(args, i)) continue;
    if (password.TakeOption(args, i)) continue;
    if (a == "--lib" && more) o->library = args[++i];
    else if (a == "--seconds" && more) {
      if (!ParseNumber(command, a, args[++i], 1, kMaxRunSeconds, &o->seconds)) return false;
    }
    else if (a == "--user" && more) o->user = args[++i];
    else if (a == "--udp") o->netMode = 1;
    else if (a == "--tcp") o->netMode = 0;
    else if (a == "--require-frames") o->requireFrames = true;
    else if ((a == "--directory" || a == "--directory2") && more) {
      if (!SetDirectoryServer(args[++i], a == "--directory2")) {
        std::fprintf(stderr, "%s: want %s HOST:PORT[:ACCOUNT]\n", command, a.c_str());
        return false;
      }
    }
    else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "%s: unknown option %s\n", command, a.c_str());
      return false;
    } else o->cameras.push_back(a);
  }
  o->password = password.value();
  if (o->cameras.empty() || o->cameras.size() > FEEDBAY_MAX_CHANNELS) {
    std::fprintf(stderr, "%s: give 1 to %d cameras\n", command, FEEDBAY_MAX_CHANNELS);
    return false;
  }
  return true;
}

bool CheckCameras(const char *command, CameraOptions *o, size_t count) {
  o->addresses.assign(o->cameras.size(), std::string());
  for (size_t n = 0; n < count && n < o->cameras.size(); ++n) {
    const std::string &camera = o->cameras[n];
    if (UrlCarriesPassword(camera)) {
      PasswordInAddress(command);
      return false;
    }
    CameraParts c;
    std::string why;
    const bool split = SplitCamera(camera, &c) && NeedsAddress(c);
    if (split && c.bracketed && !IsIpv6(c.host))
      why = "is not an IPv6 address (the form [ADDRESS])";
    if (split && (!why.empty() || !ResolveHost(c.host, &o->addresses[n], &why))) {
      if (c.host == camera)
        std::fprintf(stderr, "%s: camera \"%s\" %s\n", command, camera.c_str(), why.c_str());
      else
        std::fprintf(stderr, "%s: camera \"%s\": %s %s\n", command, camera.c_str(), c.host.c_str(), why.c_str());
      return false;
    }
    if (!o->addresses[n].empty() && o->addresses[n] != c.host)
      std::printf("camera %s: using address %s\n", c.host.c_str(), o->addresses[n].c_str());
    TIpChanPara p;
    std::string what;
    const bool ok = CameraChannel(*o, n, &p, &what);
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    if (!ok) {
      // A URL may carry a password.
      std::fprintf(stderr,
                   "%s: bad camera \"%s\" (want ADDRESS[:PORT], private:ADDRESS:PORT[/CHANNEL] or rtsp://..., "
                   "user and password of at most 20 characters)\n",
                   command, camera.compare(0, 7, "rtsp://") == 0 ? "rtsp://..." : camera.c_str());
      return false;
    }
  }
  std::fflush(stdout);
  return true;
}

TIpChan *OpenOneCamera(const char *command, const CameraOptions &o, IpChanCallback callback, ManagerApi *api,
                       std::string *what, int *exitCode) {
  *exitCode = 1;
  if (!LoadManager(o.library, api) || !StartManager(*api)) return nullptr;
  TIpChanPara p;
  if (!CameraChannel(o, 0, &p, what)) {
    std::fprintf(stderr, "%s: bad camera\n", command);
    api->uninit();
    *exitCode = 2;
    return nullptr;
  }
  TIpChan *c = api->create(&p);
  std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
  if (c == nullptr) {
    std::printf("channel 1: not created (%s)\n", what->c_str());
    api->uninit();
    return nullptr;
  }
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, callback, __ATOMIC_RELEASE);
  return c;
}

double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {
std::atomic<bool> g_stopRequested{false};
// Self-pipe: a callback or a stop signal writes a byte, the main loop
// sleeps on the read end.
int g_wake[2] = {-1, -1};

void WakePipe() {
  static const bool made = pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0;
  (void)made;
}

void OnStopSignal(int) {
  g_stopRequested = true;
  const int saved = errno;
  WakeMain();
  errno = saved;
}
}  // namespace

void WakeMain() {
  if (g_wake[1] < 0) return;
  const char b = 1;
  ssize_t n = write(g_wake[1], &b, 1);  // a full pipe already holds a wake
  (void)n;
}

bool WaitForWake(double seconds) {
  WakePipe();
  if (g_wake[0] < 0) {
    usleep(static_cast<useconds_t>(seconds > 0 ? seconds * 1e6 : 0));
    return false;
  }
  pollfd p{g_wake[0], POLLIN, 0};
  const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000) + 1;
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
  return true;
}

void CatchStopSignals() {
  WakePipe();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return g_stopRequested; }

namespace {

std::string AlarmName(const TAlarm *o) {
  switch (o->m_iType) {
    case TALARM_ALARM_IN: return "alarm input";
    case TALARM_MOTION: return "motion";
    case TALARM_VIDEO_LOSS: return "video loss";
    case TALARM_VIDEO_COVER: return "video cover";
    case TALARM_VEHICLE_MOTION: return "vehicle motion";
    case TALARM_VCA_RULE:
      return "VCA rule " + std::to_string(o->m_iRule) + " stream " + std::to_string(o->m_iStream);
    default: return "type 0x" + std::to_string(o->m_iType);
  }
}

// Notice and analytics alarm records: 86 words, type at word 2, the
// device's further words from word 21 (TAB before each).
constexpr int kNoticeType = 2;
constexpr int kNoticeText = 21;
constexpr int kNoticeTextBytes = 256;
constexpr int kMsgSmartAlarm = 0x3c0;
constexpr int kMsgAlarmNotice = 0x3c1;

}  // namespace

std::string AlarmMessageText(int id, const void *value) {
  if ((id != kMsgSmartAlarm && id != kMsgAlarmNotice) || value == nullptr) return "";
  const int32_t *w = static_cast<const int32_t *>(value);
  std::string words(reinterpret_cast<const char *>(w + kNoticeText),
                    strnlen(reinterpret_cast<const char *>(w + kNoticeText), kNoticeTextBytes));
  for (char &c : words)
    if (c == '\t') c = ' ';
  char head[96];
  if (id == kMsgAlarmNotice)
    std::snprintf(head, sizeof head, "alarm notice type %d state %d", static_cast<int>(w[kNoticeType]),
                  static_cast<int>(w[0]));
  else
    std::snprintf(head, sizeof head, "analytics alarm %d %d", static_cast<int>(w[0]), static_cast<int>(w[1]));
  return std::string(head) + (words.empty() ? "" : ":" + words);
}

void AlarmPoller::Poll(const std::vector<TIpChan *> &chans,
                       const std::function<void(int chanNo, const std::string &)> &line) {
  states_.resize(chans.size(), std::vector<int>(FEEDBAY_ALARM_OBJECTS, 0));
  for (size_t i = 0; i < chans.size(); ++i) {
    for (int k = 0; k < FEEDBAY_ALARM_OBJECTS; ++k) {
      TAlarm *o = TIPCHAN_HEAD(chans[i])->m_pAlarm[k];
      if (o == nullptr || o->m_pGetState == nullptr) continue;
      const int v = o->m_pGetState(o);
      if (v == states_[i][k]) continue;
      states_[i][k] = v;
      char text[96];
      std::snprintf(text, sizeof text, "alarm %s 0x%x", AlarmName(o).c_str(), static_cast<unsigned>(v));
      line(TIPCHAN_HEAD(chans[i])->m_iChanNo, text);
    }
  }
}

}  // namespace hostapp
