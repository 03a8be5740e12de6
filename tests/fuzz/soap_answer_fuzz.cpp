// The ONVIF plug-in's readers of SOAP answers. The input picks where in the
// logon sequence to start and gives the camera's HTTP answers, one
// length-prefixed piece per connection; a transport of the harness's own
// serves them to gSOAP in place of the network, so each answer goes through
// gSOAP's deserialisers into the plug-in's own reading code: faults and the
// logon state, the clock offset, capability and service addresses and their
// rewriting, profiles, stream URIs and their rewriting, encoder and audio
// options, pull-point addresses and event messages.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdsoap2.h>

#include <deque>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_vchan.h"
#include "soap/onvif_soap.h"

using namespace onvif;

namespace {

// The answers still to be served, and the one being read.
std::deque<std::vector<uint8_t>> g_answers;
std::vector<uint8_t> g_current;
size_t g_at = 0;
int g_devnull = -1;
// Descriptors handed to gSOAP as connections during the input.
std::vector<int> g_opened;

// A connection takes the next answer; with none left the camera is gone.
SOAP_SOCKET FakeOpen(struct soap *soap, const char *, const char *, int) {
  if (g_answers.empty()) {
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  g_current = std::move(g_answers.front());
  g_answers.pop_front();
  g_at = 0;
  // A descriptor that polls readable, closed by gSOAP as a socket would be.
  int fd = dup(g_devnull);
  if (fd < 0) soap->error = SOAP_TCP_ERROR;
  if (fd >= 0) g_opened.push_back(fd);
  return fd < 0 ? SOAP_INVALID_SOCKET : fd;
}

int FakeSend(struct soap *, const char *, size_t) { return SOAP_OK; }

size_t FakeRecv(struct soap *, char *buf, size_t len) {
  size_t n = g_current.size() - g_at;
  if (n > len) n = len;
  if (n) memcpy(buf, g_current.data() + g_at, n);
  g_at += n;
  return n;
}

void UseFakeTransport(struct soap *soap) {
  soap->fopen = FakeOpen;
  soap->fsend = FakeSend;
  soap->frecv = FakeRecv;
}

// Connections whose descriptor is still open (a number taken again by a
// later connection counts once per connection that got it).
int OpenConnections() {
  int n = 0;
  for (int fd : g_opened) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

int NoReports(TIpChan **, int, int, int, void *) { return 0; }

// A device record wired as the plug-in core wires one, two channels with
// main and sub streams.
struct Device {
  TNvsCtrl dev{};
  TNvsItemCtrl row{};
  TVChan main[2]{};
  TVChan sub[2]{};
  Device() {
    StrlCpy(dev.m_tNvsInfo.m_serIP, "192.168.1.20", sizeof(dev.m_tNvsInfo.m_serIP));
    dev.m_tNvsInfo.m_iPort = 80;
    StrlCpy(dev.m_tNvsInfo.m_strUserName, "admin", sizeof(dev.m_tNvsInfo.m_strUserName));
    StrlCpy(dev.m_tNvsInfo.m_strUserPsw, "secret", sizeof(dev.m_tNvsInfo.m_strUserPsw));
    StrlCpy(dev.m_pcConnectIp, "192.168.1.20", sizeof(dev.m_pcConnectIp));
    NvsPublishAddress(&dev);  // as a bind does
    dev.m_iMediaVer = 1;
    ProfilesInit(&dev.m_tOnvifCfg);
    row.m_ptNvsItem = &dev;
    GuardInit(&row.m_tLock);
    g_tNvsItemCtrl.rows = &row;
    g_tNvsItemCtrl.count = 1;
    for (int i = 0; i < 2; ++i) {
      main[i].m_iChan = sub[i].m_iChan = i;
      sub[i].m_iStream = 1;
      for (TVChan *c : {&main[i], &sub[i]}) {
        c->m_ptItem = &row;
        c->m_iConnectStat = 2;
        GuardInit(&c->m_tLock);
      }
      dev.m_ptMainChan[i] = &main[i];
      dev.m_ptSubChan[i] = &sub[i];
    }
  }
  ~Device() {
    OnvifCfgRelease(&dev.m_tOnvifCfg);
    g_tNvsItemCtrl.rows = nullptr;
    g_tNvsItemCtrl.count = 0;
  }
};

void WithGuard(TVChan *c, int (*call)(TVChan *)) {
  GuardHold hold(&c->m_tLock);
  call(c);
}

// The logon sequence as the core runs it, then the channel's reads.
void Step(Device &d, int step) {
  TNvsCtrl *dev = &d.dev;
  switch (step) {
    case 0: onvif_GetDeviceTime(dev); break;
    case 1: onvif_GetCapabilities(dev); break;
    case 2: onvif_GetServices(dev); break;
    case 3: onvif_GetDeviceInfo(dev); break;
    case 4: onvif_GetScopes(dev); break;
    case 5: onvif_GetNetworkInterfaces(dev); break;
    case 6: onvif_GetVideoSources(dev); break;
    case 7: onvif_GetProfiles(dev); break;
    case 8: onvif_GetStreamUri(&d.main[0]); break;
    case 9: onvif_GetStreamUri(&d.sub[0]); break;
    case 10: onvif_GetVideoEncoderConfiguration(&d.main[0]); break;
    case 11: onvif_GetVideoEncoderConfigurationOptions(&d.main[0]); break;
    case 12: onvif_GetAudioEncoderConfiguration(&d.main[0]); break;
    case 13: onvif_GetAudioEncoderConfigurationOptions(&d.main[0]); break;
    case 14: onvif_GetAudioDecoderConfigurationOptions(&d.main[0]); break;
    case 15: onvif_GetImagingSettings(&d.main[0]); break;
    // The event exchanges run with the channel's guard held, as the event
    // thread calls them, and release it for the exchange.
    case 16: WithGuard(&d.main[0], onvif_CreatePullPointSubscription); break;
    case 17: WithGuard(&d.main[0], onvif_PullMessages); break;
  }
}
const int kSteps = 18;

// Caches as a logon leaves them, for a start past its first steps.
void Prefill(Device &d, int mediaVer) {
  OnvifCapabilities *caps = d.dev.m_tOnvifCfg.m_ptCapabilities;
  StrlCpy(caps->MediaXAddr, "http://192.168.1.20/onvif/Media", ONVIF_ADDR_LEN);
  StrlCpy(caps->ImagingXAddr, "http://192.168.1.20/onvif/Imaging", ONVIF_ADDR_LEN);
  StrlCpy(caps->EventsXAddr, "http://192.168.1.20/onvif/Events", ONVIF_ADDR_LEN);
  OnvifServices *s = d.dev.m_tOnvifCfg.m_ptServices;
  StrlCpy(s->Service[0].Namespace, "http://www.onvif.org/ver20/media/wsdl", sizeof(s->Service[0].Namespace));
  StrlCpy(s->Service[0].XAddr, "http://192.168.1.20/onvif/Media2", ONVIF_ADDR_LEN);
  s->__sizeService = 1;
  d.dev.m_iMediaVer = mediaVer;
  OnvifProfile &p1 = d.dev.m_tOnvifCfg.m_ptProfiles->Profiles[0];
  StrlCpy(p1.token, "Profile_1", ONVIF_TOKEN_LEN);
  StrlCpy(p1.VideoEncoderConfigurationToken, "VEC_Profile_1", ONVIF_TOKEN_LEN);
  StrlCpy(p1.AudioEncoderConfigurationToken, "AEC_1", ONVIF_TOKEN_LEN);
  OnvifProfile2 &p2 = d.dev.m_tOnvifCfg.m_ptProfiles2->Profiles[0];
  StrlCpy(p2.token, "M2_main", ONVIF_TOKEN_LEN);
  StrlCpy(p2.VideoEncoderConfigurationToken, "VE2_M2_main", ONVIF_TOKEN_LEN);
  StrlCpy(p2.AudioEncoderConfigurationToken, "AE2_1", ONVIF_TOKEN_LEN);
  OnvifVideoSources *src = d.dev.m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  StrlCpy(src->token[0], "VS1", ONVIF_TOKEN_LEN);
  src->__sizeVideoSources = 1;
  d.dev.m_iChanNum = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_devnull < 0) {
    g_devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    g_pfnSoapInitHook = UseFakeTransport;
    OnvifSetEventCb(NoReports);
    g_iSoapExchangeSeconds = 2;
  }
  // The device record lives in the same memory for every input (fresh
  // memory per input costs page faults that dwarf the input), built and
  // torn down by its own constructor and destructor each time.
  alignas(Device) static unsigned char space[sizeof(Device)];
  FuzzInput in(data, size);
  const int start = in.Byte() % kSteps;
  const uint8_t mode = in.Byte();
  g_answers.clear();
  g_opened.clear();
  while (!in.Empty()) g_answers.push_back(in.Piece());

  Device *d = new (space) Device;
  d->dev.m_tNvsInfo.m_serNetmode = mode % 3;
  if (start > 0) Prefill(*d, mode & 0x10 ? 2 : 1);
  for (int step = start; step < kSteps && !g_answers.empty(); ++step) Step(*d, step);
  g_answers.clear();
  g_current.clear();
  d->~Device();
  // Every connection's descriptor is closed again.
  if (int open = OpenConnections()) {
    fprintf(stderr, "%d connection descriptors left open\n", open);
    abort();
  }
  return 0;
}
