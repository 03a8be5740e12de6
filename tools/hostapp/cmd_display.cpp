// "display": places display windows, feeds them, zooms, opens the
// picture-in-picture layer, joins JPEG files, clips, and prints the layout
// of every layer and port; can write a window's shown frame to a PPM file.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostapp.h"
#include "mi_model.h"
#include "qx_media.h"
#include "qxhost_media.h"

namespace {

// Reads the whole command line into a list of Op steps and starts the media library only when all
// of them parse, then runs them in the order given. Load fills an Api with function pointers, and
// the steps and the helpers Feed, WritePpm and PrintLayout call the library through it. A failed
// step is counted and the later ones still run before PrintLayout shows the result; a start-up
// error or an unreadable picture file ends the run without a layout. Order matters: --zoom looks
// up the decoder that an earlier --feed made for its window.
#define API_FN(name) decltype(&::name) name
// Entry points of libavplane and the interface model's queries, looked up at
// run time as the host loads the library.
struct Api {
  API_FN(qxmedia_VbInit);
  API_FN(qxmedia_Init);
  API_FN(qxmedia_VoInit);
  API_FN(media_CreateVdec);
  API_FN(media_VdecBindOutput);
  API_FN(media_VdecUnBindOutput);
  API_FN(media_VdecSendStream);
  API_FN(qxmedia_SetVoChnRect);
  API_FN(qxmedia_SetVoChnCtrl);
  API_FN(qxmedia_EnablePipLevelEx);
  API_FN(qxmedia_EnterEzoom);
  API_FN(media_SetEzoom);
  API_FN(qx_meida_JoinPic);
  API_FN(media_StartDivp);
  API_FN(media_VdecStartClipSide);
  API_FN(media_GetLogChnToVdecChn);
  API_FN(mimodel_wait_idle);
  API_FN(mimodel_bind_source);
  API_FN(mimodel_port_state);
  API_FN(mimodel_port_rgb);
  API_FN(mimodel_divp_state);
  API_FN(mimodel_disp_state);
};

// Casts what dlsym finds to the member's own type. False means the pointer is null and must not be
// called.
template <typename T>
bool Sym(void *lib, const char *name, T *fn) {
  *fn = reinterpret_cast<T>(dlsym(lib, name));
  if (*fn == nullptr) std::fprintf(stderr, "missing %s\n", name);
  return *fn != nullptr;
}

// The same name is the string to look up and the Api member to fill, so the two always match. The
// macro expects a variable `a` in scope. dlsym takes the plain name, so the functions need C
// linkage.
#define SYM(lib, name) Sym(lib, #name, &a->name)
bool Load(Api *a) {
  void *lib = hostapp::LoadMediaLibrary();
  if (lib == nullptr) return false;
  // The chain stops at the first missing name, so a run reports one name and leaves the later
  // members unset. The model's queries are not searched in lib but through RTLD_DEFAULT, which
  // covers the libraries loaded with global visibility.
  return SYM(lib, qxmedia_VbInit) && SYM(lib, qxmedia_Init) && SYM(lib, qxmedia_VoInit) &&
         SYM(lib, media_CreateVdec) && SYM(lib, media_VdecBindOutput) &&
         SYM(lib, media_VdecUnBindOutput) && SYM(lib, media_VdecSendStream) &&
         SYM(lib, qxmedia_SetVoChnRect) && SYM(lib, qxmedia_SetVoChnCtrl) &&
         SYM(lib, qxmedia_EnablePipLevelEx) && SYM(lib, qxmedia_EnterEzoom) &&
         SYM(lib, media_SetEzoom) && SYM(lib, qx_meida_JoinPic) && SYM(lib, media_StartDivp) &&
         SYM(lib, media_VdecStartClipSide) && SYM(lib, media_GetLogChnToVdecChn) &&
         SYM(RTLD_DEFAULT, mimodel_wait_idle) &&
         SYM(RTLD_DEFAULT, mimodel_bind_source) && SYM(RTLD_DEFAULT, mimodel_port_state) &&
         SYM(RTLD_DEFAULT, mimodel_port_rgb) && SYM(RTLD_DEFAULT, mimodel_divp_state) &&
         SYM(RTLD_DEFAULT, mimodel_disp_state);
}

// Device number of the picture-in-picture layer, and also the highest number Split accepts, which
// lets --ppm 21:FILE name that layer.
constexpr int kPipDev = 21;
constexpr int kPipLogChn = 63;  // beside the windows' 0..15
// Above every number Split lets through, so the lookup in --zoom and --clip cannot hit the join
// decoder.
constexpr int kJoinLogChn = 64;

bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// One step of the command line, checked before the media library starts.
struct Op {
  std::string name, val;
  int chn = 0;  // the window, or 21 for the picture-in-picture layer
  // The meaning follows the name: position and size for --window, --clip, --pip and --zoom, width
  // and height in the first two for --feed, the code in the first for --ctrl. --join and --ppm
  // leave it zero and use rest.
  int v[4] = {0, 0, 0, 0};
  std::string rest;
};

constexpr long long kMaxSide = 16384;  // pixels, or thousandths for --clip

// "CHN:rest" -> chn and rest.
bool Split(const std::string &arg, int *chn, std::string *rest) {
  // Cuts at the first colon, so a file name may hold colons itself: "2:a:b.ppm" gives window 2 and
  // "a:b.ppm".
  size_t colon = arg.find(':');
  long long n = 0;
  if (colon == std::string::npos || !hostapp::NumberIn(arg.substr(0, colon), 0, kPipDev, &n)) return false;
  *chn = static_cast<int>(n);
  *rest = arg.substr(colon + 1);
  return true;
}

// `count` numbers of 0 to kMaxSide joined by `sep`.
bool Numbers(const std::string &text, char sep, size_t count, int *v) {
  // The added separator ends the last number like the others, so the loop needs no special case
  // for it.
  std::string list = text + sep;
  size_t at = 0, n = 0;
  for (size_t next; n < count && (next = list.find(sep, at)) != std::string::npos; at = next + 1, ++n) {
    long long x = 0;
    if (!hostapp::NumberIn(list.substr(at, next - at), 0, kMaxSide, &x)) return false;
    v[n] = static_cast<int>(x);
  }
  // Both tests are needed for a count of 4: "1,2,3" stops with n at 3, while "1,2,3,4,5" fills
  // four values but leaves at on 8 of the list's 10 characters.
  return n == count && at == list.size();
}

bool Four(const std::string &text, int v[4]) { return Numbers(text, ',', 4, v); }

// Checks the value by the step's name and keeps the parsed parts in the Op; on false these may be
// half filled. A name without a branch here is refused, so a new step needs one here as well as in
// Display.
bool ParseOp(Op *o) {
  const std::string &n = o->name;
  if (n == "--window" || n == "--zoom" || n == "--clip")
    return Split(o->val, &o->chn, &o->rest) && Four(o->rest, o->v);
  // Numbers lets 0 through, so the sides of a picture are checked for it here.
  if (n == "--feed")
    return Split(o->val, &o->chn, &o->rest) && Numbers(o->rest, 'x', 2, o->v) && o->v[0] > 0 && o->v[1] > 0;
  if (n == "--ctrl") {
    long long code = 0;
    if (!Split(o->val, &o->chn, &o->rest) || !hostapp::NumberIn(o->rest, 0, INT32_MAX, &code)) return false;
    o->v[0] = static_cast<int>(code);
    return true;
  }
  if (n == "--pip") return Four(o->val, o->v);
  if (n == "--join" || n == "--ppm") return Split(o->val, &o->chn, &o->rest) && !o->rest.empty();
  return false;
}

// One decoder of w x h for logical channel `log` shown in (dev, chn), with
// one frame of luma `luma`.
int Feed(const Api &a, int dev, int chn, int log, int w, int h, uint8_t luma) {
  // Height stands before width, the reverse of WxH on the command line: 704x576 gives {0, 0, 576,
  // 704}.
  int attr[4] = {0, 0, h, w};
  int dec = a.media_CreateVdec(attr, 0, log);
  if (dec < 0 || a.media_VdecBindOutput(dec, dev, chn) != 0) {
    std::fprintf(stderr, "decoder %dx%d could not feed window %d of device %d\n", w, h, chn, dev);
    return -1;
  }
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, luma};
  // The results of the send and the wait are not used, so a return of 0 or more says the decoder
  // was made and bound, not that the frame is on show.
  a.media_VdecSendStream(dec, frame, sizeof frame, 0, 1);
  a.mimodel_wait_idle(5000);
  return dec;
}

bool WritePpm(const Api &a, int layer, int chn, const std::string &path) {
  int w = 0, h = 0;
  // The first call passes no buffer and only asks for the size; the second fills a buffer of three
  // bytes a pixel, 6220800 for 1920x1080.
  if (a.mimodel_port_rgb(layer, chn, nullptr, 0, &w, &h) != 0) {
    std::fprintf(stderr, "window %d of layer %d shows nothing\n", chn, layer);
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  a.mimodel_port_rgb(layer, chn, rgb.data(), static_cast<int>(rgb.size()), &w, &h);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // fclose stands first so that it runs even after a short write. It also flushes the buffer, so a
  // full disk may show up only here.
  ok = std::fclose(f) == 0 && ok;
  std::printf("window %d of layer %d: %dx%d frame written to %s\n", chn, layer, w, h,
              path.c_str());
  return ok;
}

void PrintLayout(const Api &a) {
  MimodelDisp d{};
  a.mimodel_disp_state(0, &d);
  for (int layer = 0; layer < 2; ++layer) {
    const MiDispLayerAttr &la = d.layer[layer];
    std::printf("== layer %d%s: %dx%d, %s, %s\n", layer, layer ? " (picture in picture)" : "",
                la.width, la.height, d.layerBound[layer] ? "bound to device 0" : "unbound",
                d.layerEnabled[layer] ? "enabled" : "disabled");
    for (int chn = 0; chn < 16; ++chn) {
      MimodelPort p{};
      a.mimodel_port_state(layer, chn, &p);
      // Binds name layer 1's port 0 as channel 16 of device 0.
      MiChnPort dst{MI_MOD_DISP, 0, layer ? 16 : chn, 0}, src{};
      // Layer 1 has a bind name for port 0 alone. Without the first test its other ports would ask
      // for channel 16 too and repeat port 0's source.
      bool fed = (layer == 0 || chn == 0) && a.mimodel_bind_source(&dst, &src) == 0;
      if (!fed && !p.hasFrame && !p.enabled) continue;
      std::printf("window %2d [%d,%d %dx%d] source %dx%d", chn, p.attr.dispWin.x,
                  p.attr.dispWin.y, p.attr.dispWin.width, p.attr.dispWin.height, p.attr.srcWidth,
                  p.attr.srcHeight);
      if (fed && src.modId == MI_MOD_DIVP) {
        MimodelDivp s{};
        a.mimodel_divp_state(src.chnId, &s);
        // A scaler sits between decoder and window, so the lookup goes one bind further up, from
        // the scaler's own port to what feeds it.
        MiChnPort in{MI_MOD_DIVP, 0, src.chnId, 0}, dec{};
        std::printf(" <- scaler %d (crop [%d,%d %dx%d] -> %dx%d)", src.chnId, s.crop.x, s.crop.y,
                    s.crop.width, s.crop.height, s.outWidth, s.outHeight);
        if (a.mimodel_bind_source(&in, &dec) == 0) std::printf(" <- decoder %d", dec.chnId);
      } else if (fed) {
        std::printf(" <- decoder %d", src.chnId);
      }
      std::printf("%s%s%s", p.enabled ? "" : ", disabled", p.paused ? ", paused" : "",
                  p.hidden ? ", hidden" : "");
      if (p.zoom.width > 0)
        std::printf(", zoom [%d,%d %dx%d]", p.zoom.x, p.zoom.y, p.zoom.width, p.zoom.height);
      if (p.hasFrame)
        std::printf("; showing %dx%d, %u shown", p.frameWidth, p.frameHeight, p.framesShown);
      std::printf("\n");
    }
  }
  // Lists the crop of each of these scalers that has one, whether or not a window is bound to it.
  for (int s = 0; s < 16; ++s) {
    MimodelDivp sc{};
    if (a.mimodel_divp_state(s, &sc) == 0 && sc.crop.width > 0)
      std::printf("scaler %d crop [%d,%d %dx%d]\n", s, sc.crop.x, sc.crop.y, sc.crop.width,
                  sc.crop.height);
  }
}

int Display(const std::vector<std::string> &args) {
  int size = 273, out = 1, tile[2] = {640, 360};
  std::vector<Op> ops;
  // --size, --out and --tile hold for the whole run wherever they stand, and the last one given
  // wins: a --tile after a --join still sets that join's tile size.
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that comes last has no value, fails every test below and is reported as an unknown
    // argument.
    bool more = i + 1 < args.size();
    if ((args[i] == "--size" || args[i] == "--out") && more) {
      if (!hostapp::ParseNumber("display", args[i], args[i + 1], 0, INT32_MAX, args[i] == "--size" ? &size : &out))
        return 2;
      ++i;
    } else if (args[i] == "--tile" && more) {
      if (!hostapp::ParseNumbers("display", args[i], args[i + 1], 'x', 2, 1, kMaxSide, tile)) return 2;
      ++i;
    } else if (args[i].rfind("--", 0) == 0 && more) {
      ops.emplace_back();
      ops.back().name = args[i];
      ops.back().val = args[i + 1];
      if (!ParseOp(&ops.back())) {
        std::fprintf(stderr,
                     "display: bad %s %s (C: 0 to %d; sizes and positions 0 to %lld; see qxhostapp help)\n",
                     args[i].c_str(), args[i + 1].c_str(), kPipDev, kMaxSide);
        return 2;
      }
      ++i;
    } else {
      std::fprintf(stderr, "display: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  if (hostapp::StartBase() != 0) return 1;
  Api a{};
  if (!Load(&a)) return 1;
  // The calls run from left to right, and the first that fails keeps the later ones from running.
  if (a.qxmedia_VbInit() != 0 || a.qxmedia_Init() != 0 || a.qxmedia_VoInit(0, size, out) != 0) {
    std::fprintf(stderr, "media start-up failed\n");
    return 1;
  }
  int failed = 0;
  // Raised by 0x20 before each fed frame, so neighbouring feeds differ in brightness: 0x50, 0x70
  // and so on to 0xf0, then 0x10, as the byte wraps. The values repeat after eight feeds.
  uint8_t luma = 0x30;
  for (Op &o : ops) {
    const std::string &op = o.name, &val = o.val, &rest = o.rest;
    const int chn = o.chn;
    int *v = o.v;
    bool ok = false;
    if (op == "--window") {
      ok = a.qxmedia_SetVoChnRect(0, chn, v) == 0;
    } else if (op == "--feed") {
      ok = Feed(a, 0, chn, chn, v[0], v[1], luma += 0x20) >= 0;
    } else if (op == "--ctrl") {
      ok = a.qxmedia_SetVoChnCtrl(0, chn, v[0]) == 0;
    } else if (op == "--pip") {
      // The picture-in-picture layer at 720 x 480 over device 0, one window.
      ok = a.qxmedia_EnablePipLevelEx(kPipDev, 0, 0, 0) == 0 &&
           a.qxmedia_SetVoChnRect(kPipDev, 0, v) == 0 &&
           Feed(a, kPipDev, 0, kPipLogChn, 704, 576, luma += 0x20) >= 0;
    } else if (op == "--zoom") {
      // The window's decoder (--feed gives it the window's number as its
      // logical channel) shown whole, then zoomed.
      int dec = a.media_GetLogChnToVdecChn(chn);
      // The direct bind is undone before the zoom is entered, and the rectangle is set last; a
      // failure stops the chain there.
      ok = dec >= 0 && a.media_VdecUnBindOutput(dec, 0, chn) == 0 &&
           a.qxmedia_EnterEzoom(dec, 0, chn, 0) == 0 && a.media_SetEzoom(0, chn, v) == 0;
      // Carries the luma of the latest feed, which may have been for another window.
      const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, luma};
      if (ok) a.media_VdecSendStream(dec, frame, sizeof frame, 0, 1);
      a.mimodel_wait_idle(5000);
    } else if (op == "--clip") {
      // Cut at the scaler with the decoder's number.
      int dec = a.media_GetLogChnToVdecChn(chn);
      if (dec >= 0) a.media_StartDivp(dec, 1920, 1920);
      // This call takes the window's number, not the decoder's. In thousandths, 250,0,500,1000 is
      // the middle half of the width at full height.
      ok = a.media_VdecStartClipSide(chn, v) == 0;
    } else if (op == "--join") {
      // Owns the file bytes. The picture entries below hold bare pointers into them, so it must
      // outlive the join call.
      std::vector<std::vector<uint8_t>> pics;
      // For "A.jpg,B.jpg" pos goes from 0 to 6, and the missing second comma ends the loop. A
      // trailing comma gives an empty file name, which cannot be read and ends the command.
      for (size_t pos = 0; pos <= rest.size();) {
        size_t comma = rest.find(',', pos);
        std::string file = rest.substr(pos, comma == std::string::npos ? comma : comma - pos);
        pics.emplace_back();
        if (!ReadFile(file, &pics.back())) return 1;
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      int attr[4] = {4, 0, tile[1], tile[0]};
      int dec = a.media_CreateVdec(attr, 0, kJoinLogChn);
      MediaJoinInfo info{};
      info.s32VdecChn = dec;
      info.u32VideoW = tile[0];
      info.u32VideoH = tile[1];
      info.s32VoChn = chn;
      // The tiles stand side by side in one row: two of 640x360 make a picture of 1280x360.
      info.u32FinWidth = tile[0] * static_cast<int>(pics.size());
      info.u32FinHeight = tile[1];
      info.m_iPicCnt = static_cast<int>(pics.size());
      for (size_t k = 0; k < pics.size() && k < MEDIA_JOIN_MAX_PICS; ++k)
        info.astPicInfo[k] = MediaJoinPic{pics[k].data(), static_cast<int>(pics[k].size()),
                                          {0, 0, 0}, tile[0], tile[1]};
      a.qxmedia_SetVoChnCtrl(0, chn, MEDIA_VO_CTRL_ENABLE);
      ok = dec >= 0 && a.qx_meida_JoinPic(&info) == 0;
    } else if (op == "--ppm") {
      // Number 21 means port 0 of layer 1; any other is a window of layer 0.
      int layer = chn == kPipDev ? 1 : 0;
      ok = WritePpm(a, layer, layer ? 0 : chn, rest);
    }
    if (!ok) {
      std::fprintf(stderr, "%s %s failed\n", op.c_str(), val.c_str());
      ++failed;
    }
  }
  PrintLayout(a);
  return failed == 0 ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(display, "display",
                  "[--size CODE] [--out TYPE] [--tile WxH] then in order: --window C:x,y,w,h "
                  "--feed C:WxH --ctrl C:CODE --pip x,y,w,h --zoom C:l,t,w,h "
                  "--clip C:x,y,w,h (thousandths) --join C:A.jpg,B.jpg --ppm C|21:FILE (C: a window, and the"
                  " decoder's logical channel)"
                  "  place, feed, zoom and join display windows, print the layout",
                  Display);
