// "media": starts the media library, feeds one decoder channel from a file of
// frames and shows the display state: which decoder feeds which window, at
// what size, through which scaler.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qxhost_media.h"

namespace {

// The entry points are looked up at run time, as the host loads the library.
struct Api {
  int (*VbInit)();
  int (*Init)();
  int (*RegCallBack)(int, void (*)(QxHostDispInfo));
  int (*VoInit)(int, int, int);
  int (*CreateVdec)(const int *, int, int);
  int (*BindOutput)(int, int, int);
  int (*SendStream)(int, const uint8_t *, int, uint32_t, int);
  int (*DebugInfo)(char *, int);
  // the interface model's state queries
  int (*WaitIdle)(int);
  int (*SetPort)(int, int, const void *);
  int (*BindSource)(const int *, int *);
  int (*PortState)(int, int, void *);
  int (*DivpState)(int, void *);
};

using hostapp::Sym;

// The chain stops at the first name not found, which leaves the table partly filled, so the caller
// must give up on false. The RTLD_DEFAULT names are searched among what the process has already
// loaded, hence after LoadMediaLibrary.
bool Load(Api *a) {
  void *lib = hostapp::LoadMediaLibrary();
  if (lib == nullptr) return false;
  return Sym(lib, "qxmedia_VbInit", &a->VbInit) && Sym(lib, "qxmedia_Init", &a->Init) &&
         Sym(lib, "qxmedia_RegCallBack", &a->RegCallBack) &&
         Sym(lib, "qxmedia_VoInit", &a->VoInit) && Sym(lib, "media_CreateVdec", &a->CreateVdec) &&
         Sym(lib, "media_VdecBindOutput", &a->BindOutput) &&
         Sym(lib, "media_VdecSendStream", &a->SendStream) &&
         Sym(lib, "qxmedia_GetDebugInfo", &a->DebugInfo) &&
         Sym(RTLD_DEFAULT, "mimodel_wait_idle", &a->WaitIdle) &&
         Sym(RTLD_DEFAULT, "MI_DISP_SetInputPortAttr", &a->SetPort) &&
         Sym(RTLD_DEFAULT, "mimodel_bind_source", &a->BindSource) &&
         Sym(RTLD_DEFAULT, "mimodel_port_state", &a->PortState) &&
         Sym(RTLD_DEFAULT, "mimodel_divp_state", &a->DivpState);
}

// Frames of an Annex B stream: each starts at a 00 00 00 01 start code.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t> &data) {
  std::vector<size_t> starts;
  // The bound adds to i instead of subtracting from size(): with fewer than four bytes, an
  // unsigned size() - 4 would wrap and the loop would read past the end.
  for (size_t i = 0; i + 4 <= data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1)
      starts.push_back(i);
  // Bytes ahead of the first start code become a frame of their own, and data without a start code
  // is one single frame. Start codes at 5 and 90 in 200 bytes give the frames 0-5, 5-90 and
  // 90-200.
  if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    // Empty data still has the start 0 inserted above; this test drops it, so the result is an
    // empty list.
    if (end > starts[k])
      frames.emplace_back(data.begin() + static_cast<long>(starts[k]),
                          data.begin() + static_cast<long>(end));
  }
  return frames;
}

// Our copies of the model's state records (mi_model.h), enough to print.
struct Rect {
  int x, y, w, h;
};
// The query fills this record through a void pointer, so the compiler cannot notice a mismatch:
// order, types and number of the members must stay equal to the model's.
struct PortState {
  int enabled, paused, hidden, syncMode;
  Rect win;
  int srcW, srcH;
  Rect zoom;
  uint32_t shown;
  int steps, clears;
  int hasFrame, frameW, frameH, origin;
  uint32_t seq;
  uint64_t pts;
  uint8_t luma;
};
// Bound to the model's layout in the same way as PortState.
struct DivpState {
  int created, started, maxW, maxH;
  Rect crop;
  int outW, outH;
  uint32_t framesOut;
};

// Follows each window's bindings backwards, from the window to what feeds it and, where that is a
// scaler, one step further to the decoder.
void ShowDisplay(const Api &a) {
  std::printf("== display layer 0\n");
  for (int chn = 0; chn < 16; ++chn) {
    int dst[4] = {15, 0, chn, 0}, src[4];
    PortState p{};
    a.PortState(0, chn, &p);
    // A window is left out only when it is both unbound and without a frame; one that still holds
    // a picture after losing its source is listed.
    if (a.BindSource(dst, src) != 0 && !p.hasFrame) continue;
    std::printf("window %d [%d,%d %dx%d] source %dx%d", chn, p.win.x, p.win.y, p.win.w, p.win.h,
                p.srcW, p.srcH);
    // Asked again because the test above also lets unbound windows through, and src holds usable
    // values only after a successful query.
    if (a.BindSource(dst, src) == 0) {
      // Source module 12 is handled as a scaler, with its own source looked up for the decoder
      // number; another module is printed as the decoder itself.
      if (src[0] == 12) {
        int in[4], divp[4] = {12, 0, src[2], 0};
        DivpState d{};
        a.DivpState(src[2], &d);
        if (a.BindSource(divp, in) == 0)
          std::printf(" <- scaler %d (crop %dx%d -> %dx%d) <- decoder %d", src[2], d.crop.w,
                      d.crop.h, d.outW, d.outH, in[2]);
      } else {
        std::printf(" <- decoder %d", src[2]);
      }
    }
    if (p.hasFrame)
      std::printf("; showing %dx%d frame %u of decoder %d, %u shown", p.frameW, p.frameH, p.seq,
                  p.origin, p.shown);
    std::printf("\n");
  }
}

int Media(const std::vector<std::string> &args) {
  int size = 273, out = 1, w = 1920, h = 1080, type = 0, win[4] = {0, 0, 960, 540};
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &o = args[i];
    bool more = i + 1 < args.size();
    // An option given last, without its value, fails this test and ends up in the unknown-argument
    // branch.
    if ((o == "--size" || o == "--out" || o == "--type") && more) {
      int *value = o == "--size" ? &size : o == "--out" ? &out : &type;
      if (!hostapp::ParseNumber("media", o, args[++i], 0, INT32_MAX, value)) return 2;
    } else if (o == "--dec" && more) {
      int dec[2];
      if (!hostapp::ParseNumbers("media", o, args[++i], 'x', 2, 1, 16384, dec)) return 2;
      w = dec[0];
      h = dec[1];
    } else if (o == "--window" && more) {
      if (!hostapp::ParseNumbers("media", o, args[++i], ',', 4, 0, 16384, win)) return 2;
    } else if (file.empty() && o[0] != '-') {
      file = o;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", o.c_str());
      return 2;
    }
  }
  if (hostapp::StartBase() != 0) return 1;
  Api a{};
  if (!Load(&a)) return 1;
  // Registered ahead of the start-up calls, so that a display report raised during them has a
  // receiver; the result is read back below.
  a.RegCallBack(0, qxhost_media_display);
  if (a.VbInit() != 0 || a.Init() != 0 || a.VoInit(0, size, out) != 0) {
    std::fprintf(stderr, "media start-up failed\n");
    return 1;
  }
  QxHostDispInfo disp;
  if (qxhost_media_last_display(&disp) == 0)
    std::printf("monitor: %dx%d at %d Hz\n", disp.width, disp.height, disp.rate);
  // Height goes before width: the default 1920x1080 becomes {0, 0, 1080, 1920}.
  int attr[4] = {type, 0, h, w};
  int chn = a.CreateVdec(attr, 0, 0);
  if (chn < 0) {
    std::fprintf(stderr, "decoder %dx%d type %d was not created\n", w, h, type);
    return 1;
  }
  // The window's size is given a second time as the source size, so the default is {0, 0, 960,
  // 540, 960, 540}.
  int portAttr[6] = {win[0], win[1], win[2], win[3], win[2], win[3]};
  a.SetPort(0, 0, portAttr);
  if (a.BindOutput(chn, 0, 0) != 0) {
    std::fprintf(stderr, "decoder %d could not be bound to window 0\n", chn);
    return 1;
  }
  int sent = 0, failed = 0;
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", file.c_str());
      return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    uint32_t pts = 0;
    for (const auto &f : SplitFrames(data)) {
      if (a.SendStream(chn, f.data(), static_cast<int>(f.size()), pts, 1) == 0)
        ++sent;
      else
        ++failed;
      // Steps of 40 ms in microseconds, so the third frame carries 80000. Refused frames advance
      // the time too, which keeps each later frame at its place in the file.
      pts += 40000;
    }
    // Gives the model time to work off the frames, as the state printed below is read only once.
    a.WaitIdle(5000);
  }
  std::printf("decoder %d: %d frames sent, %d refused\n", chn, sent, failed);
  ShowDisplay(a);
  // The buffer starts zeroed, so it prints as an empty string if the call writes nothing.
  std::vector<char> text(16384);
  a.DebugInfo(text.data(), static_cast<int>(text.size()));
  std::printf("== media status\n%s", text.data());
  return failed == 0 ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(media, "media",
                  "[--size CODE] [--out TYPE] [--dec WxH] [--type T] [--window x,y,w,h] [FILE]"
                  "  decode FILE (Annex B frames) into window 0 and show the display state",
                  Media);
