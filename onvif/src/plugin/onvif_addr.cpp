// Device service address, rewriting of announced addresses and capability
// bits. An announced address keeps its host only when that host is exactly
// the camera's: credentials must never follow an address to another host.
#define ONVIF_SRC "onvif_addr"
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "plugin/onvif_device.h"

namespace onvif {

namespace {

// In domain mode m_strRtspUrl holds the camera's domain text, so both rewriters below compare
// against that name and not against an IP. The result points into the device record.
const char *CameraHost(TNvsCtrl *d) {
  return d->m_tNvsInfo.m_iCoonectMod == 1 ? d->m_tNvsInfo.m_strRtspUrl : d->m_tNvsInfo.m_serIP;
}

// An empty host on either side never matches. Two IP literals go to if_ip_equal; any other pair is
// compared as text without regard to case. No name is looked up, so a domain name and the IP
// behind it count as different hosts.
bool SameHost(const char *announced, const char *camera) {
  if (!announced[0] || !camera[0]) return false;
  if ((IsIpv4(announced) || IsIpv6(announced)) && (IsIpv4(camera) || IsIpv6(camera)))
    return if_ip_equal(announced, camera) == 1;
  return strcasecmp(announced, camera) == 0;
}

bool StartsNoCase(const char *s, const char *prefix) {
  return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Builds the service URL from the connection record alone. On failure the buffer is left empty.
int SetEndPoint(TNvsCtrl *device, int port, char *buffer, int size) {
  if (!device || !buffer || size <= 0) return -1;
  buffer[0] = 0;
  const TNVSITEM &info = device->m_tNvsInfo;
  int n;
  if (info.m_iCoonectMod == 1) {
    if (!info.m_strRtspUrl[0]) return -1;
    n = snprintf(buffer, static_cast<size_t>(size), "http://%s:%d/onvif/device_service", info.m_strRtspUrl, port);
  } else {
    const char *ip = info.m_serIP;
    if (!ip[0]) return -1;
    int type = GetIpType(ip);
    // A link-local address is reachable only through a given interface, so the network card name
    // follows it as a zone after "%", inside the brackets.
    if (type == 3)
      n = snprintf(buffer, static_cast<size_t>(size), "http://[%s%s%s]:%d/onvif/device_service", ip, "%",
                   GetLinkLocalNetCardName(), port);
    else if (type == 2)
      n = snprintf(buffer, static_cast<size_t>(size), "http://[%s]:%d/onvif/device_service", ip, port);
    else {
      // An address of unknown type is only logged; the URL is still built from it.
      if (type < 0) ONVIF_LOG(ONVIF_LOG_ERROR, "illegal ip = %s\n", ip);
      n = snprintf(buffer, static_cast<size_t>(size), "http://%s:%d/onvif/device_service", ip, port);
    }
  }
  // A cut URL would point somewhere else, so truncation empties the buffer and fails.
  if (n < 0 || n >= size) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

// The cached DeviceXAddr wins; the URL built from the configured port serves until capabilities
// are known.
int inner_DeviceAddress(TNvsCtrl *device, char *out, int size) {
  if (!device || !out || size <= 0) return -1;
  char tmp[ONVIF_ADDR_LEN];
  const OnvifCapabilities *caps = device->m_tOnvifCfg.m_ptCapabilities;
  if (caps && caps->DeviceXAddr[0])
    StrlCpy(tmp, caps->DeviceXAddr, sizeof(tmp));
  else if (SetEndPoint(device, device->m_tNvsInfo.m_iPort, tmp, sizeof(tmp)) != 0)
    return -1;
  LinkLocalUrlChangeNetCard(tmp, static_cast<int>(strlen(tmp)), out, size);
  return out[0] ? 0 : -1;
}

int inner_ChangeEndpointIp(TNvsCtrl *device, int port, const char *address, char *out) {
  if (!device || !address || !out || port < 1) return -1;
  out[0] = 0;
  const char *cam = CameraHost(device);
  char proto[16], cred[128], host[256], path[ONVIF_ADDR_LEN];
  int aport = -1;
  UrlSplit(proto, sizeof(proto), cred, sizeof(cred), host, sizeof(host), &aport, path, sizeof(path), address);
  int camType = GetIpType(cam);
  // A link-local camera is rebuilt even when the host matches, so that the address carries the
  // current network card name.
  if (SameHost(host, cam) && camType != 3) {
    if (strlen(address) >= ONVIF_ADDR_LEN) return -1;
    StrlCpy(out, address, ONVIF_ADDR_LEN);
    return 0;
  }
  // Only plain http with an absolute path can be rebuilt; anything else fails with out empty.
  if (strcasecmp(proto, "http") != 0 || !host[0] || path[0] != '/') return -1;
  std::string rebuilt;
  char portText[16];
  snprintf(portText, sizeof(portText), ":%d", port);
  if (camType == 3)
    rebuilt = std::string("http://[") + cam + "%" + GetLinkLocalNetCardName() + "]" + portText + path;
  else if (camType == 2)
    rebuilt = std::string("http://[") + cam + "]" + portText + path;
  else
    rebuilt = std::string("http://") + cam + portText + path;
  StrlCpy(out, rebuilt.c_str(), ONVIF_ADDR_LEN);
  return 0;
}

int inner_ChangeRtspUri(TNvsCtrl *device, const char *uriIn, char *uriOut) {
  if (!device || !uriIn || !uriOut) return -1;
  uriOut[0] = 0;
  const char *cam = CameraHost(device);
  size_t inLen = strlen(uriIn);
  char proto[16], cred[256], host[256], path[512];
  int port = -1;
  UrlSplit(proto, sizeof(proto), cred, sizeof(cred), host, sizeof(host), &port, path, sizeof(path), uriIn);
  if (strcasecmp(proto, "rtsp") != 0 || !host[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " It's not an onvif XADDR!\n");
    return -1;
  }
  if (SameHost(host, cam)) {
    if (inLen >= 512) return -1;
    StrlCpy(uriOut, uriIn, 512);
    return 0;
  }
  // Overlong input is refused, not shortened.
  if (inLen + strlen(cam) > 512) return -1;
  bool v6 = IsIpv6(cam) != 0;
  std::string rebuilt = "rtsp://";
  rebuilt += v6 ? std::string("[") + cam + "]" : std::string(cam);
  if (port > 0) rebuilt += ":" + std::to_string(port);
  rebuilt += path;
  if (rebuilt.size() >= 512) return -1;
  StrlCpy(uriOut, rebuilt.c_str(), 512);
  return 0;
}

// Bits 0 to 21 are accepted. State 1 sets the bit, for example bit 5 adds 0x20; state 0 succeeds
// and changes nothing.
int onvif_NvsFunc(TNvsCtrl *device, int bit, int state) {
  if (!device || bit < 0 || bit > 21 || state < 0 || state > 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s %d %s ptNvs = %p iFuncType = %d iState = %d", __FILE__,
              __LINE__, __func__, static_cast<void *>(device), bit, state);
    return -1;
  }
  if (state == 1) device->m_iCapbility |= 1 << bit;
  return 0;
}

int onvif_VChanFunc(TVChan *channel, int bit, int state) {
  if (!channel || bit < 0 || bit > 21 || state < 0 || state > 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s %d %s ptNvs = %p iFuncType = %d iState = %d", __FILE__,
              __LINE__, __func__, static_cast<void *>(channel), bit, state);
    return -1;
  }
  if (state == 1) channel->m_iCapbility |= 1 << bit;
  return 0;
}

// Bits 5, 10, 11 and 20 together add 0x100C20 to whatever the channel already has.
int onvif_SetDefaultFunctions(TVChan *channel) {
  if (!channel) return -1;
  for (int bit : {5, 10, 11, 20}) onvif_VChanFunc(channel, bit, 1);
  return 0;
}

// Only bit 0 counts here; nvs_DoCmd hands the same mask to the vendor switches.
int onvif_SetH265Enable(int mask) {
  g_iOnvifH265 = mask & 1;
  ONVIF_LOG(ONVIF_LOG_INFO, "g_iOnvifH265=%d\n", mask & 1);
  return 0;
}

// Works in place: "00-1a-2b" becomes "00:1A:2B". The unsigned char cast matters because toupper is
// undefined for negative values.
int inner_FormatMac(char *text) {
  if (!text) return -1;
  for (char *p = text; *p; ++p) *p = *p == '-' ? ':' : static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return 0;
}

// Returns 1 when out was written, 0 when the scope does not apply and out is untouched.
int inner_ScopeHardware(const char *item, char *out, int size) {
  static const char kPrefix[] = "onvif://www.onvif.org/hardware/";
  if (!item || !out || size <= 0 || !StartsNoCase(item, kPrefix)) return 0;
  const char *rest = item + strlen(kPrefix);
  // Names starting with lower-case "hisi" are skipped, so they never reach out as the hardware
  // text.
  if (strncmp(rest, "hisi", 4) == 0) return 0;
  char tmp[64];
  StrlCpy(tmp, rest, sizeof(tmp));
  UrlDecode(tmp, nullptr);
  StrlCpy(out, tmp, static_cast<size_t>(size));
  return 1;
}

int inner_ScopeMac(const char *item, char *out, int size) {
  static const char kPrefix[] = "onvif://www.onvif.org/mac/";
  if (!item || !out || size <= 0 || !StartsNoCase(item, kPrefix)) return 0;
  char tmp[32];
  StrlCpy(tmp, item + strlen(kPrefix), sizeof(tmp));
  // Separators and case are normalised before ReverseMAC sees the text.
  inner_FormatMac(tmp);
  ReverseMAC(tmp, sizeof(tmp));
  StrlCpy(out, tmp, static_cast<size_t>(size));
  return 1;
}

// The sign follows the POSIX TZ convention, where zones east of Greenwich are negative. Hours come
// from zone and minutes from secondsWest, so both must describe the same zone: zone 5 with -19800
// leaves a remainder of -1800, hence 30 minutes and "CST-5:30"; zone 8 with -28800 gives "CST-8".
void inner_TimeZoneText(int zone, long secondsWest, char *out, int size) {
  if (!out || size <= 0) return;
  long rem = secondsWest % 3600;
  if (rem < 0) rem = -rem;
  int minutes = static_cast<int>(rem / 60);
  char sign = zone > 0 ? '-' : '+';
  int hours = zone > 0 ? zone : -zone;
  if (minutes)
    snprintf(out, static_cast<size_t>(size), "CST%c%d:%d", sign, hours, minutes);
  else
    snprintf(out, static_cast<size_t>(size), "CST%c%d", sign, hours);
}

TNvsCtrl *inner_ChanDevice(TVChan *channel) {
  if (!channel || !channel->m_ptItem) return nullptr;
  return channel->m_ptItem->m_ptNvsItem;
}

// Main streams of channels 0 to 15 take slots 0 to 15 and sub streams 16 to 31: channel 3, stream
// 1 gives 3 + 16 = 19. Stream 2 would start at 32 and yields -1.
int inner_ChanSlot(const TVChan *channel) {
  if (!channel || channel->m_iChan < 0 || channel->m_iStream < 0) return -1;
  int slot = channel->m_iChan + ONVIF_MAX_CHAN * channel->m_iStream;
  return slot < ONVIF_MAX_SLOTS ? slot : -1;
}

}  // namespace onvif
