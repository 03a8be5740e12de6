// "preview": the recorder's live view. Starts the media library on the SoC
// model, gives the host layer's decoder channels and display windows to it,
// loads the manager (which loads the plug-ins of "./module.txt"), creates a
// channel per camera and binds each to a window of a grid on the screen;
// the manager's workers then feed the decoders. Each second, and at the end,
// prints the layout: window, channel, decoder, rectangle, status and frames
// shown.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"
#include "mi_model.h"
#include "qx_media.h"
#include "qxhost_display.h"

namespace {

// Joins two sets of callbacks: the Vdec and Vo functions turn the host layer's requests into media
// library calls through g_media, and OnNoVideo and OnChannel turn the manager's reports into text.
// PreviewCommand starts the media library first, then installs the backend, then starts the
// manager and creates channels, because binding a channel to a window relies on everything before
// it. The callbacks do not print; they queue lines in g_notices under g_lock, and the command's
// loop prints them between layouts. Teardown goes the other way, with the backend removed last.
double Now() { return hostapp::MonotonicSeconds(); }

using hostapp::Sym;

// The media library's calls, looked up at run time as the host does.
struct Media {
  int (*VbInit)();
  int (*Init)();
  int (*VoInit)(int, int, int);
  int (*CreateVdec)(const int *, int, int);
  int (*DestroyVdec)(int, int);
  int (*BindOutput)(int, int, int);
  int (*UnBindOutput)(int, int, int);
  int (*SendStream)(int, const uint8_t *, int, uint32_t, int);
  int (*SetPort)(int, int, const MiDispPortAttr *);
  int (*PortState)(int, int, MimodelPort *);
};
// Global because the backend functions ignore their context pointer. It is filled before the
// backend is installed and not changed after that, so they read it without a lock.
Media g_media;
constexpr int kLayer = 0;
constexpr int kDevice = 0;

// Symbols are found by their exact text, so "media_DestoryVdec" has to keep this spelling. On
// false some pointers may still be null, and the command ends before using them.
bool LoadMedia() {
  void *lib = hostapp::LoadMediaLibrary();
  if (lib == nullptr) return false;
  Media &m = g_media;
  return Sym(lib, "qxmedia_VbInit", &m.VbInit) && Sym(lib, "qxmedia_Init", &m.Init) &&
         Sym(lib, "qxmedia_VoInit", &m.VoInit) && Sym(lib, "media_CreateVdec", &m.CreateVdec) &&
         Sym(lib, "media_DestoryVdec", &m.DestroyVdec) &&
         Sym(lib, "media_VdecBindOutput", &m.BindOutput) &&
         Sym(lib, "media_VdecUnBindOutput", &m.UnBindOutput) &&
         Sym(lib, "media_VdecSendStream", &m.SendStream) &&
         Sym(RTLD_DEFAULT, "MI_DISP_SetInputPortAttr", &m.SetPort) &&
         Sym(RTLD_DEFAULT, "mimodel_port_state", &m.PortState);
}

// The host layer's objects on the media library: a decoder channel is one of
// its decoders, a display window one of layer 0's ports.
int VdecCreate(void *, const TVdecPara *p, int logicNo) {
  // The manager's encoder index (0 H.264, 1 MJPEG, 3 H.265) as the library's type.
  int type;
  // Only MJPEG changes its number, from 1 to 4. An index not listed returns -1 without a call to
  // the library.
  switch (p->m_iVencType) {
    case 0: type = 0; break;
    case 1: type = 4; break;
    case 3: type = 3; break;
    default: return -1;
  }
  // Height comes before width here, the reverse of the order in which sizes are printed.
  const int attr[4] = {type, 0, p->m_iHeight, p->m_iWidth};
  return g_media.CreateVdec(attr, 0, logicNo);
}
void VdecFree(void *, int handle) { g_media.DestroyVdec(handle, 0); }
// Converts milliseconds to the library's microseconds: 40 becomes 40000. The product is a 32-bit
// unsigned value, so it starts over about every 71.6 minutes.
int VdecSend(void *, int handle, const void *data, int length, uint32_t ms) {
  return g_media.SendStream(handle, static_cast<const uint8_t *>(data), length, ms * 1000u, 0);
}
// The backend names the window first and the decoder second; the library wants the decoder, the
// device, then the window. The rectangle is not used here, since VoRect sets it.
int VoBind(void *, int vo, int handle, const QxVoRect *) { return g_media.BindOutput(handle, kDevice, vo); }
int VoUnbind(void *, int vo, int handle) { return g_media.UnBindOutput(handle, kDevice, vo); }
// Source size and window size are set to the same values; the remaining members stay zero.
int VoRect(void *, int vo, const QxVoRect *r) {
  MiDispPortAttr a{};
  a.dispWin = MiRect{r->m_iLeft, r->m_iTop, r->m_iWidth, r->m_iHeight};
  a.srcWidth = r->m_iWidth;
  a.srcHeight = r->m_iHeight;
  return g_media.SetPort(kLayer, vo, &a);
}

// Frames of an encrypted stream stay dark: this host has no stream keys.
int NoDecrypt(unsigned char *, int, unsigned, const char *, int) { return 0; }

// Guards g_notices, which the manager's callbacks append to while the command's loop prints and
// empties it.
std::mutex g_lock;
std::vector<std::string> g_notices;
int OnNoVideo(int logic, int on) {
  std::lock_guard<std::mutex> g(g_lock);
  g_notices.push_back("channel " + std::to_string(logic) + (on ? ": no video" : ": video"));
  return 0;
}

// The manager drops the reports of a channel without a callback.
int OnChannel(int kind, int id, void *, TIpChan *chan) {
  if ((kind == IPCHAN_CONNECTED || kind == IPCHAN_DISCONNECTED) && id == 0) {
    std::lock_guard<std::mutex> g(g_lock);
    g_notices.push_back("channel " + std::to_string(TIPCHAN_HEAD(chan)->m_iChanNo) +
                        (kind == IPCHAN_CONNECTED ? ": connected" : ": disconnected"));
  }
  return 0;
}

// Numbers count from 1 and windows from 0, so the first camera is channel 1 in window 0. Copies
// share the same chan and vo, which PreviewCommand releases once per view at its end; a View
// enters the list only with a channel.
struct View {
  int number;
  std::string what;
  TIpChan *chan = nullptr;
  TVo *vo = nullptr;
  int window;
};

const char *StatusName(int s) {
  switch (s) {
    case TVO_STATUS_UNBOUND: return "unbound";
    case TVO_STATUS_SHOWING: return "showing";
    case TVO_STATUS_NO_VIDEO: return "no video";
    default: return "-";
  }
}

// One line per window; the number of windows that showed pictures.
int PrintLayout(const char *stamp, const std::vector<View> &views) {
  int showing = 0;
  for (const View &v : views) {
    QxHostVoInfo i{};
    qxhost_vo_info(v.vo, &i);
    MimodelPort port{};
    g_media.PortState(kLayer, v.window, &port);
    QxHostVdecInfo d{};
    char dec[64] = "no decoder";
    if (i.decoder >= 0 && qxhost_vdec_info(i.decoder, &d) == 0)
      std::snprintf(dec, sizeof dec, "decoder %d (%dx%d, %lld frames)", i.decoder, d.para.m_iWidth,
                    d.para.m_iHeight, d.frames);
    // Until a rectangle has been set through the host layer, the one stored in the window object
    // itself is shown.
    const QxVoRect &r = i.rectSet ? i.rect : v.vo->m_VoRect;
    std::printf("%sdisplay %d: channel %d, %s, rect %d,%d %dx%d, status %d (%s), %u frames shown\n", stamp,
                v.window, v.number, dec, r.m_iLeft, r.m_iTop, r.m_iWidth, r.m_iHeight, i.status,
                StatusName(i.status), port.framesShown);
    // Judged by the port's count of frames, not by the status code, which may say something else
    // at this moment.
    if (port.framesShown > 0) ++showing;
  }
  std::fflush(stdout);
  return showing;
}

int PreviewCommand(const std::vector<std::string> &args) {
  int size = 273, out = 1;
  hostapp::CameraOptions o;
  bool bad = false;
  // Takes the two screen options out of the shared camera parser. A bad number still returns true,
  // as the option was recognised, and is remembered in bad; i is left on the value, not past it.
  auto screen = [&](const std::vector<std::string> &a, size_t &i) {
    if (i + 1 >= a.size() || (a[i] != "--size" && a[i] != "--out")) return false;
    bad = bad || !hostapp::ParseNumber("preview", a[i], a[i + 1], 0, INT32_MAX, a[i] == "--size" ? &size : &out);
    ++i;
    return true;
  };
  // The order matters: bad has its final value only after the parser has run the lambda over the
  // arguments.
  if (!hostapp::ParseCameraArgs("preview", args, &o, screen) || bad ||
      !hostapp::CheckCameras("preview", &o, o.cameras.size()))
    return 2;
  const std::string &library = o.library;
  const std::vector<std::string> &cameras = o.cameras;
  const int seconds = o.seconds;
  const bool requireFrames = o.requireFrames;

  if (!LoadMedia()) return 1;
  if (g_media.VbInit() != 0 || g_media.Init() != 0 || g_media.VoInit(kDevice, size, out) != 0) {
    std::fprintf(stderr, "media start-up failed\n");
    return 1;
  }
  QxHostMediaBackend backend{};
  backend.vdec_create = VdecCreate;
  backend.vdec_free = VdecFree;
  backend.vdec_send = VdecSend;
  backend.vo_bind = VoBind;
  backend.vo_unbind = VoUnbind;
  backend.vo_rect = VoRect;
  // Installed before the manager is loaded, so that its first request for a decoder or window
  // finds the functions in place.
  qxhost_media_set_backend(&backend);

  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  // Both callbacks are set before the first channel is created, so no channel can run without
  // them.
  api.setCallBack(FEEDBAY_CB_STREAM_CRYPT, reinterpret_cast<void *>(NoDecrypt));
  api.setCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(OnNoVideo));

  // A grid of windows on the 1920 x 1080 screen.
  const int n = static_cast<int>(cameras.size());
  // The smallest square-like grid that holds all windows: five cameras give 3 columns, and (5 + 3
  // - 1) / 3 = 2 rows.
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + cols - 1) / cols;
  std::vector<View> views;
  for (int k = 0; k < n; ++k) {
    View v;
    v.number = k + 1;
    v.window = k;
    TIpChanPara p;
    hostapp::CameraChannel(o, static_cast<size_t>(k), &p, &v.what);  // checked above
    v.chan = api.create(&p);
    // Wipes the password from the local record as soon as the call is over, ahead of the failure
    // branch, so both outcomes are covered.
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    if (v.chan == nullptr) {
      std::printf("channel %d: not created (%s)\n", v.number, v.what.c_str());
      // The window number comes from k, so a camera without a channel leaves its place in the grid
      // empty and the others do not move.
      continue;
    }
    // The channel is already live, and the manager's threads may read this pointer while it is
    // being set, hence the atomic store.
    __atomic_store_n(&TIPCHAN_HEAD(v.chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
    // With five cameras, k = 4 falls in column 1 of row 1 and gets 640,540 with size 640x540.
    const QxVoRect win{(k % cols) * 1920 / cols, (k / cols) * 1080 / rows, 1920 / cols, 1080 / rows};
    v.vo = qxhost_vo_create(v.window, 0, &win);
    TVoBindRequest req{v.vo, nullptr};
    // A failed bind is only printed; the view is kept, so its channel and window are still
    // released at the end.
    const int r = TIPCHAN_HEAD(v.chan)->m_pDoCmd(IPCHAN_CMD_BIND, &req, v.chan);
    std::printf("channel %d: created (%s), display %d at %d,%d %dx%d, bind %d\n", v.number, v.what.c_str(),
                v.window, win.m_iLeft, win.m_iTop, win.m_iWidth, win.m_iHeight, r);
    views.push_back(v);
  }
  std::fflush(stdout);

  hostapp::CatchStopSignals();
  const double start = Now();
  double next = start + 1;
  while (!hostapp::StopRequested() && !views.empty() && Now() - start < seconds) {
    if (Now() >= next) {
      // Advances from the planned time, not the current one, so delays do not add up: a print at
      // 1.02 s is followed by one due at 2 s.
      next += 1;
      char stamp[16];
      time_t t = time(nullptr);
      struct tm tm;
      localtime_r(&t, &tm);
      strftime(stamp, sizeof stamp, "%H:%M:%S ", &tm);
      {
        // The lock is released before PrintLayout calls into the host layer, so a callback waiting
        // for it is not held up by those calls.
        std::lock_guard<std::mutex> g(g_lock);
        for (const std::string &s : g_notices) std::printf("%s%s\n", stamp, s.c_str());
        g_notices.clear();
      }
      // With --require-frames the run ends once every window shows pictures.
      if (PrintLayout(stamp, views) == static_cast<int>(views.size()) && requireFrames) break;
    }
    // Also the longest pause before a stop request or the end of the time is noticed, about 20 ms.
    usleep(20000);
  }

  std::printf("layout:\n");
  // Taken while channels and windows still exist; this count, not the loop's last one, decides the
  // exit code.
  const int showing = PrintLayout("", views);
  for (View &v : views) {
    // The channel lets go of the window and is destroyed before the window is, so it cannot use a
    // window that is gone.
    TIPCHAN_HEAD(v.chan)->m_pDoCmd(IPCHAN_CMD_UNBIND, v.vo, v.chan);
    api.destroy(v.chan);
    qxhost_vo_destroy(v.vo);
  }
  api.uninit();
  // Removed only after the manager has shut down, since releasing decoders and windows still goes
  // through it, and before the local backend record goes out of scope.
  qxhost_media_set_backend(nullptr);
  std::printf("stopped\n");
  // A camera without a channel outranks missing pictures: the code is 1 even where 3 would apply
  // too.
  if (views.size() < cameras.size()) return 1;
  return requireFrames && showing < static_cast<int>(views.size()) ? 3 : 0;
}

}  // namespace

QXHOSTAPP_COMMAND(preview, "preview",
                  "[--seconds N] [--udp] [--user USER] [--password PASS] [--size CODE] [--out TYPE] "
                  "[--require-frames] [--lib PATH] CAMERA...  CAMERA: ADDRESS[:PORT] of an ONVIF camera (as live takes "
                  "it) or "
                  "rtsp://[user@]host/path; shows each camera in a window of the media library's "
                  "screen through the manager's preview and prints the layout each second: display, "
                  "decoder, rectangle, status code, frames shown; with --require-frames it ends once every "
                  "window shows pictures and exits 3 when one showed none within N seconds",
                  PreviewCommand);
