// The readers of LAN search replies: WS-Discovery ProbeMatches through
// gSOAP into the plug-in's match processing (scopes, XAddrs, the list of
// seen devices), and the vendor search's replies (its bounded XML reader
// and the record it fills). The first byte picks the protocol, the rest are
// datagrams, one length-prefixed piece each.
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <stdsoap2.h>

#include <deque>
#include <vector>

#include "fuzz_input.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "soap/onvif_soap.h"
#include "vendor/hikvision.h"

using namespace onvif;

namespace {

std::deque<std::vector<uint8_t>> g_datagrams;

// Each receive takes the next datagram (cut to the reader's buffer, as a
// datagram socket does); none left reads as the end.
size_t FakeRecv(struct soap *, char *buf, size_t len) {
  if (g_datagrams.empty()) return 0;
  std::vector<uint8_t> d = std::move(g_datagrams.front());
  g_datagrams.pop_front();
  size_t n = d.size() < len ? d.size() : len;
  if (n) memcpy(buf, d.data(), n);
  return n;
}

void UseFakeTransport(struct soap *soap) { soap->frecv = FakeRecv; }

int Found(void *, SearchRecord *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int devnull = [] {
    g_pfnSoapInitHook = UseFakeTransport;
    g_tSearchCtx.InnerSerchProcess = Found;
    hk_Init();
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
  }();
  FuzzInput in(data, size);
  const bool vendor = in.Byte() & 1;
  g_datagrams.clear();
  while (!in.Empty()) g_datagrams.push_back(in.Piece());
  if (vendor) {
    for (const std::vector<uint8_t> &d : g_datagrams)
      inner_HkSearchReply(reinterpret_cast<const char *>(d.data()), static_cast<int>(d.size()), "192.168.1.64",
                          "eth0");
    hk_ResetForTest();
  } else {
    struct soap *s = SoapNew();
    if (!s) return 0;
    soap_set_mode(s, SOAP_IO_UDP);
    const int fd = dup(devnull);
    s->socket = fd;
    inner_RecvProbeMatches(s, "eth0");
    SoapFree(s);
    if (fd >= 0 && fcntl(fd, F_GETFD) != -1) close(fd);
  }
  g_datagrams.clear();
  return 0;
}
