// Display device 0 and its HDMI output: start from the host's size code and
// output type, HDMI start, format change and hot-plug, the monitor's EDID,
// and the colour settings of the two outputs.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "media_internal.h"

namespace {

// Result of looking up a host size code: the picture size in pixels and the display driver's
// timing number. HDMI numbers its timings differently, so dispTiming goes through
// media_HdmiConvertSync before it reaches an HDMI attribute.
struct VoCfg {
  int width, height, dispTiming;
};

// Stays -1 until a display start succeeds, then holds 1 for HDMI, 2 for VGA or 3 for both.
// qxmedia_VoDevSize uses it to decide whether the device must be disabled first, and media_SetCSC
// to decide whether an output's settings can go to the driver.
int g_outputType = -1;
// Size code that a hot-plug restores: media_SetHdmiFmt falls back to it when given a negative
// code.
int g_s32HdmiVoDiff = 273;
std::atomic<bool> g_hdmiInit{false};  // read on the HDMI event thread
int g_lastDisp[3];  // width, height, rate of the last connected display
// Guards g_lastDisp and is held through the whole of media_SetHdmiFmt. It is not recursive, so
// nothing called from there may take it again.
pthread_mutex_t g_hdmiLock = PTHREAD_MUTEX_INITIALIZER;
// Element 0, luma, doubles as the "has been set" mark: while it is 0, qxmedia_VoDevSize does not
// reapply the VGA settings.
int g_vgaCsc[5];
int g_hdmiCsc[4] = {50, 50, 50, 50};

// Holds the mutex for a scope, so every early return in media_SetHdmiFmt releases it. Do not copy
// one, as each copy would unlock again.
struct PLock {
  explicit PLock(pthread_mutex_t *m) : mu(m) { pthread_mutex_lock(mu); }
  ~PLock() { pthread_mutex_unlock(mu); }
  pthread_mutex_t *mu;
};

// Linear search by size code; *cfg is written only when a row matches. For example, code 273 gives
// 1920x1080 with timing 16, which media_HdmiConvertSync then maps to HDMI timing 9.
int media_GetVoCfg(int code, VoCfg *cfg) {
  struct Row {
    int code, w, h, timing;
  };
  static const Row rows[] = {
      {0, 720, 480, 1},      {1, 720, 576, 0},      {2, 800, 600, 18},     {3, 1024, 768, 19},
      {4, 1280, 1024, 20},   {5, 1440, 900, 22},    {256, 1280, 720, 8},   {258, 1280, 720, 8},
      {257, 1280, 720, 9},   {259, 1280, 720, 9},   {272, 1920, 1080, 15}, {273, 1920, 1080, 16},
      {275, 1920, 1080, 12}, {274, 1920, 1080, 0},  {288, 1920, 1080, 0},  {289, 1920, 1080, 0},
      {290, 1920, 1080, 0},  {291, 1920, 1080, 0},  {292, 1280, 800, 23},  {293, 1366, 768, 21},
      {294, 2560, 1440, 28}, {295, 2560, 1440, 28}, {320, 2560, 1600, 0},  {321, 3840, 2160, 30},
      {322, 3840, 2160, 31}};
  for (const Row &r : rows) {
    if (r.code != code) continue;
    // Timing 0 is a real mode only for code 1 (720x576). For other rows, such as 274, the message
    // is logged but the row is still returned with result 0.
    if (r.timing == 0 && code != 1)
      MEDIA_ERR("%s(%d): This resolution is unsupported _s32Diff: %d\n", __func__, __LINE__, code);
    *cfg = VoCfg{r.w, r.h, r.timing};
    return 0;
  }
  MEDIA_ERR("%s(%d): param err s32Ret: 0x%x\n", __func__, __LINE__, 0xFFFFFFFFu);
  return -1;
}

// Display timing to HDMI timing; an unknown value keeps *hdmi.
int media_HdmiConvertSync(int disp, int *hdmi) {
  static const int map[][2] = {{0, 0},   {4, 0},   {1, 2},   {5, 2},   {6, 1},   {7, 3},
                               {8, 4},   {9, 5},   {10, 12}, {11, 11}, {12, 10}, {13, 6},
                               {14, 8},  {15, 7},  {16, 9},  {19, 36}, {20, 37}, {21, 41},
                               {22, 38}, {23, 40}, {24, 42}, {26, 39}, {28, 17}, {30, 13},
                               {31, 26}};
  for (const auto &m : map)
    if (m[0] == disp) {
      *hdmi = m[1];
      // Both paths return 0, so the result does not tell a caller whether the value was found.
      // Callers set *hdmi to 9 beforehand, and that stays in force for an unlisted timing.
      return 0;
    }
  MEDIA_ERR("%s(%d):Unkonw MI_DISP_OutputTiming_e value[%d]!", __func__, __LINE__, disp);
  return 0;
}


// Fills in what depends on the monitor and leaves other fields as the caller had them. DVI carries
// no audio or info frames, so dvi switches those off and also overrides yuv444.
void SinkValues(MiHdmiAttr &a, int timing, bool dvi, bool yuv444) {
  a.connected = 1;
  a.videoEnable = 1;
  a.timing = timing;
  a.outputMode = dvi ? 2 : 0;
  a.colorType = !dvi && yuv444 ? 2 : 0;
  a.deepColor = 0;
  a.audioEnable = dvi ? 0 : 1;
  a.audioMultiChannel = 0;
  a.audioRate = 3;
  a.audioBits = 16;
  a.audioCoding = 0;
  a.aviInfoFrame = dvi ? 0 : 1;
  a.audioInfoFrame = dvi ? 0 : 1;
  a.spdInfoFrame = 0;
}

// Makes up to five attempts, sleeping 20 ms after each failure, so a missing monitor costs at
// least 100 ms. A read that succeeds but is marked invalid is not repeated. *result tells the two
// cases apart: it is 0 when only the valid flag was missing, and edid may be examined only then.
int ReadEdid(MiHdmiEdid *edid, int *result) {
  int r = -1;
  for (int i = 0; i < 5; ++i) {
    r = MI_HDMI_ForceGetEdid(0, edid);
    if (r == 0) break;
    usleep(20000);
  }
  *result = r;
  return r == 0 && edid->valid;
}

// Brings HDMI up in the order init, open, attributes, start, and returns the first error. The
// event callback is registered at init, before g_hdmiInit is set, so events that arrive during
// these steps are turned away by media_HdmiEventProc.
int media_StartHdmiDevice(int code) {
  VoCfg cfg;
  int r = media_GetVoCfg(code, &cfg);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_GetVoCfg error, s32Ret=0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  int timing = 9;
  media_HdmiConvertSync(cfg.dispTiming, &timing);
  MiHdmiInitParam p{media_HdmiEventProc, nullptr};
  r = MI_HDMI_Init(&p);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_Init error, s32Ret=0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  r = MI_HDMI_Open(0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_Open error, s32Ret=0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MiHdmiAttr a{};
  // The monitor has not been queried yet, so start as plain HDMI without 4:4:4; media_SetHdmiFmt
  // adjusts this later.
  SinkValues(a, timing, false, false);
  r = MI_HDMI_SetAttr(0, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_SetAttr error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  r = MI_HDMI_Start(0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_Start error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d):%s start success.", __func__, __LINE__, "HDMI");
  return 0;
}

// Switches HDMI to a size code, or back to the remembered one if code is negative, and fits the
// signal to the attached monitor. info may be null; otherwise it receives width, height and rate,
// but only if the EDID decodes, so callers should preset it. Failures while querying the monitor
// are logged and passed over; a failure to set the attributes or to restart is returned.
int media_SetHdmiFmt(int code, int info[3]) {
  PLock g(&g_hdmiLock);
  if (code < 0) {
    MEDIA_INFO("g_s32HdmiVoDiff = %d", g_s32HdmiVoDiff);
    code = g_s32HdmiVoDiff;
    if (code < 0) {
      MEDIA_ERR("%s(%d):media_GetHdmiVoDiff error!s32Hdmi0_Size: %d", __func__, __LINE__, code);
      return -1;
    }
  }
  VoCfg cfg;
  int r = media_GetVoCfg(code, &cfg);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_GetVoCfg error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  int timing = 9;
  media_HdmiConvertSync(cfg.dispTiming, &timing);
  MiHdmiAttr a{};
  r = MI_HDMI_GetAttr(0, &a);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_HDMI_GetAttr error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  // These defaults are what gets sent if the sink query below fails. Zero-initialising the struct
  // likewise covers a failed MI_HDMI_GetAttr.
  SinkValues(a, timing, false, false);
  // The output is started before the EDID and sink queries, then stopped again so that the final
  // attributes are set while it is off.
  r = MI_HDMI_Start(0);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_HDMI_Start error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  MiHdmiEdid edid;
  int er = 0;
  if (ReadEdid(&edid, &er)) {
    if (info != nullptr &&
        media_GetVideoInfo(info, edid.bytes, static_cast<int>(edid.length)) != 0)
      MEDIA_ERR("%s(%d):media_GetVideoInfo err", __func__, __LINE__);
  } else {
    MEDIA_ERR("%s(%d): err. s32Ret: %#X, valid: %d", __func__, __LINE__, static_cast<unsigned>(er),
              er == 0 ? edid.valid : 0);
  }
  MiHdmiSinkInfo sink{};
  r = MI_HDMI_GetSinkInfo(0, &sink);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_HDMI_GetSinkInfo error! 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  else
    SinkValues(a, timing, !sink.hdmiSupported, sink.ycbcr444 != 0);
  MI_HDMI_Stop(0);
  r = MI_HDMI_SetAttr(0, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_SetAttr error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  r = MI_HDMI_Start(0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_HDMI_Start error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  MiHdmiDrvCurrent cur{{0x28, 0x28, 0x28, 0x14, 0, 0, 0, 0, 8, 0, 0}};
  r = MI_HDMI_SetAnalogDrvCurrent(0, &cur);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_HDMI_SetAnalogDrvCurrent err, s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    MEDIA_ERR("%s(%d): media_SetHdmiAnalog error! 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  }
  // Remembered only once the restart has worked, so a failed change does not replace the code used
  // at the next hot-plug.
  SetHdmiVoDiff(code);
  // Puts the saved colour values back after the restart. They reach the driver only if
  // g_outputType includes HDMI, and an error here does not fail the format change.
  r = qxmedia_SetVoCSC(0, g_hdmiCsc);
  if (r != 0)
    MEDIA_ERR("%s(%d):qxmedia_SetVoCSC error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  return 0;
}

// Event 0 reports a connected display with its size and rate, event 1 an unplug with zeros. Call
// it without g_hdmiLock held, since the host may call back into functions such as
// media_VoDebugText that take the lock.
void CallHost(int event, int w, int h, int rate) {
  if (g_pMediaCbk == nullptr) {
    MEDIA_ERR("%s(%d) g_pMediaCbk is NULL", __func__, __LINE__);
    return;
  }
  MediaDispInfo info{event, w, h, rate, {0, 0}};
  g_pMediaCbk(info);
  MEDIA_INFO("%s(%d) g_pMediaCbk success", __func__, __LINE__);
}

// Sets one output's colour values and saves them for later starts. If that output is not in use,
// the values are only saved and the result is 0. A failed read from the driver returns before
// saving; a failed write still saves. For VGA, rec must hold five ints, because the whole of
// g_vgaCsc is copied, although only the first four are sent.
int media_SetCSC(bool hdmi, int dev, const int *rec) {
  if (rec == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  bool applies = hdmi ? (g_outputType == 1 || g_outputType == 3)
                      : (g_outputType == 2 || g_outputType == 3);
  int r = 0;
  if (applies) {
    // Reading the current parameters first keeps the matrix the driver already has; sharpness and
    // gain are forced to fixed values on each call.
    MiDispCsc c{};
    r = hdmi ? MI_DISP_GetHdmiParam(dev, &c) : MI_DISP_GetVgaParam(dev, &c);
    if (r != 0) {
      MEDIA_ERR(hdmi ? "%s, MI_DISP_GetHdmiParam error s32Ret = 0x%x"
                     : "%s, MI_DISP_GetVgaParam error s32Ret = 0x%x",
                __func__, static_cast<unsigned>(r));
      return r;
    }
    c.luma = rec[0];
    c.contrast = rec[1];
    c.hue = rec[2];
    c.saturation = rec[3];
    c.sharpness = 50;
    c.gain = 30;
    MEDIA_INFO("%s eCscMatrix = %d, m_iLuma = %d, m_iContrast = %d, m_iHue = %d, "
               "m_iSatuature = %d",
               __func__, c.matrix, c.luma, c.contrast, c.hue, c.saturation);
    r = hdmi ? MI_DISP_SetHdmiParam(dev, &c) : MI_DISP_SetVgaParam(dev, &c);
    if (r != 0)
      MEDIA_ERR(hdmi ? "%s, MI_DISP_SetHdmiParam error s32Ret = 0x%x"
                     : "%s, MI_DISP_SetVgaParam error s32Ret = 0x%x",
                __func__, static_cast<unsigned>(r));
  }
  if (hdmi) {
    // The restore paths pass the saved array itself, and memcpy must not be given overlapping
    // buffers.
    if (rec != g_hdmiCsc) std::memcpy(g_hdmiCsc, rec, sizeof g_hdmiCsc);
  } else if (rec != g_vgaCsc) {
    std::memcpy(g_vgaCsc, rec, sizeof g_vgaCsc);
  }
  return r;
}

// Monitor descriptor text: up to 13 characters ended by a line feed.
void DescriptorText(const uint8_t *d, char out[14]) {
  // Text starts at byte 5 of the 18-byte descriptor. Without a line feed, n stops at 13 after
  // reading d[17], the last byte, and the terminator goes into out[13].
  int n = 0;
  for (; n < 13 && d[5 + n] != '\n'; ++n) out[n] = static_cast<char>(d[5 + n]);
  out[n] = '\0';
}

}  // namespace

int media_VoDebugText(char *buf, int size) {
  // Copy under the lock and format afterwards, so the three numbers belong to the same display and
  // the lock is held only briefly.
  int last[3];
  {
    PLock g(&g_hdmiLock);
    std::memcpy(last, g_lastDisp, sizeof last);
  }
  int len = std::snprintf(buf, static_cast<size_t>(size), "%s",
                          "\n--------------------VoInfo--------------------\nVoChn\tStatus\t"
                          "VoLayer\n\nSetVoChnRect Info\n");
  // snprintf returns the length the text needed, not what it wrote, so len can pass size. With a
  // size of 50 the heading alone is longer, and both later parts are skipped instead of writing
  // beyond buf. A result of size or more means the text was cut.
  if (len < size) len += media_VoRectNotesText(buf + len, size - len);
  if (len < size)
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "\nhdmi_sink:%d*%dP%d\n",
                         last[0], last[1], last[2]);
  return len;
}

// Accepts more device numbers than can be started here: qxmedia_VoDevSize additionally insists on
// device 0.
bool media_ValidVoDev(int dev) {
  return dev == 0 || dev == 1 || dev == 2 || dev == 3 || (dev >= 16 && dev <= 19) || dev == 21 ||
         dev == static_cast<int>(MediaGetChipInfo(9));
}

int media_GetVoWH(int sizeCode, int *w, int *h) {
  VoCfg cfg;
  int r = media_GetVoCfg(sizeCode, &cfg);
  if (r == 0) {
    *w = cfg.width;
    *h = cfg.height;
  }
  return r;
}

// Binds the layer to device 0, sets its attributes, then enables it. The chain stops at the first
// failure and returns that error.
int media_StartVoVideoLayer(int layer, const MiDispLayerAttr &attr) {
  int r = MI_DISP_BindVideoLayer(layer, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_DISP_BindVideoLayer err, s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  } else if ((r = MI_DISP_SetVideoLayerAttr(layer, &attr)) != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_SetVideoLayerAttr fail 0x%0x.\n", __func__, __LINE__,
              static_cast<unsigned>(r));
  } else if ((r = MI_DISP_EnableVideoLayer(layer)) != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_EnableVideoLayer fail 0x%0x.\n", __func__, __LINE__,
              static_cast<unsigned>(r));
  }
  return r;
}

extern "C" {

int SetHdmiVoDiff(int code) {
  g_s32HdmiVoDiff = code;
  return 0;
}

// Decodes the monitor's preferred mode from the EDID base block into width, height and refresh
// rate. Returns -1 for bad arguments, a short block or no usable preferred timing, and -2 for a
// wrong header; out is written only on success.
int media_GetVideoInfo(int out[3], const uint8_t *edid, int length) {
  if (out == nullptr || edid == nullptr || length < 1) {
    MEDIA_ERR("%s(%d) param err, _pu8Edid: %p, _s32EdidLen: %d", __func__, __LINE__,
              static_cast<const void *>(edid), length);
    return -1;
  }
  static const uint8_t head[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  int r = 0;
  if (length < 128)
    r = -1;  // no whole base block
  else if (std::memcmp(edid, head, 8) != 0)
    r = -2;
  if (r != 0) {
    MEDIA_ERR("%s(%d) decode_edid err, s32Ret: %d", __func__, __LINE__, r);
    return r;
  }
  // Base block: vendor 8-9, product 10-11, serial 12-15, date 16-17,
  // version 18-19, display parameters 20-24, chromaticity 25-34,
  // established 35-37, standard 38-53, descriptors 54, 72, 90, 108.
  char maker[4] = {static_cast<char>('@' + ((edid[8] >> 2) & 0x1F)),
                   static_cast<char>('@' + (((edid[8] & 3) << 3) | (edid[9] >> 5))),
                   static_cast<char>('@' + (edid[9] & 0x1F)), '\0'};
  // This feature bit says the first detailed timing is the preferred mode. Without it the block is
  // rejected below, even if it contains timings.
  bool preferred = (edid[24] & 0x02) != 0;
  int timings = 0, width = 0, height = 0;
  int64_t clockHz = 0, hTotal = 0, vTotal = 0;
  char name[14] = "", serial[14] = "", text[14] = "";
  for (int i = 0; i < 4; ++i) {
    // The last descriptor starts at 108 and ends at byte 125, so the 128-byte length check covers
    // all four.
    const uint8_t *d = edid + 54 + 18 * i;
    // Low byte first. A zero clock marks a text or other descriptor, whose kind is in byte 3.
    int clock = d[0] | (d[1] << 8);
    if (clock != 0) {  // detailed timing
      // Only the first detailed timing is decoded; later ones are just counted.
      if (timings++ == 0) {
        // The low eight bits have their own byte and the high four share d[4] with the blanking.
        // With d[2] = 0x80 and d[4] = 0x71, the width is 0x80 + 0x700 = 1920, and the 1 becomes
        // the high part of hBlank.
        width = d[2] | ((d[4] & 0xF0) << 4);
        int hBlank = d[3] | ((d[4] & 0x0F) << 8);
        height = d[5] | ((d[7] & 0xF0) << 4);
        int vBlank = d[6] | ((d[7] & 0x0F) << 8);
        clockHz = static_cast<int64_t>(clock) * 10000;  // the field is in 10 kHz
        hTotal = width + hBlank;
        vTotal = height + vBlank;
      }
    } else if (d[3] == 0xFF) {
      DescriptorText(d, serial);
    } else if (d[3] == 0xFE) {
      DescriptorText(d, text);
    } else if (d[3] == 0xFC) {
      DescriptorText(d, name);
    }
  }
  MEDIA_INFO("%s(%d) edid %d.%d maker %s name %s serial %s text %s", __func__, __LINE__, edid[18],
             edid[19], maker, name, serial, text);
  // The totals are divisors below, so zero must be refused here.
  if (!preferred || timings == 0 || hTotal <= 0 || vTotal <= 0) {
    MEDIA_ERR("%s(%d) decode_edid err, s32Ret: %d", __func__, __LINE__, -1);
    return -1;
  }
  // Pixel clock over total pixels per frame, cut to a whole number. 148,500,000 / 2200 / 1125
  // gives 60; 148,350,000 gives 59, which the table below brings back to 60.
  int rate = static_cast<int>(clockHz / hTotal / vTotal);
  static const int snaps[] = {120, 90, 75, 60, 50, 30, 25};
  int snapped = 0;
  // The first match wins, which matters where ranges overlap: 27 and 28 fit both 30 and 25 and
  // become 30. A rate near none of them, such as 100, is reported as 0 and still counts as
  // success.
  for (int s : snaps)
    if (rate >= s - 3 && rate <= s + 3) {
      snapped = s;
      break;
    }
  out[0] = width;
  out[1] = height;
  out[2] = snapped;
  MEDIA_INFO("%s(%d) success. W: %d, H: %d, Rate: %d", __func__, __LINE__, width, height, snapped);
  return 0;
}

int GetHdmiCapability(int *cap) {
  MiHdmiEdid edid;
  MiHdmiSinkInfo sink{};
  int r = MI_HDMI_ForceGetEdid(0, &edid);
  int s = MI_HDMI_GetSinkInfo(0, &sink);
  if (s != 0)
    MEDIA_ERR("%s(%d):MI_HDMI_GetSinkInfo error! 0x%x", __func__, __LINE__,
              static_cast<unsigned>(s));
  // The two results are merged, so a nonzero return means that at least one query failed but is
  // not a usable driver code.
  r |= s;
  if (r == 0 && cap != nullptr) *cap = sink.ycbcr444;
  return r;
}

// Returns 1 when HDMI was started and the monitor answered, 0 when it was already running or the
// monitor could not be queried, and otherwise the start error. A nonzero result is therefore not
// always a failure.
int qxmedia_HdmiInit(int sizeCode) {
  if (g_hdmiInit) return 0;
  SetHdmiVoDiff(sizeCode);
  int r = media_StartHdmiDevice(sizeCode);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_StartHdmiDevice fail", __func__, __LINE__);
    return r;
  }
  MEDIA_INFO("%s(%d): media_StartHdmiDevice success", __func__, __LINE__);
  // Set before the monitor query because the device is now running whether or not a display is
  // attached, and from here on hot-plug events are handled.
  g_hdmiInit = true;
  int cap = 0;
  if (GetHdmiCapability(&cap) != 0) {
    MEDIA_ERR("%s(%d):GetHdmiCapability failure", __func__, __LINE__);
    return 0;
  }
  MEDIA_INFO("%s(%d): GetHdmiCapability success", __func__, __LINE__);
  return 1;
}

// Starts or restarts device 0 at a size code on the chosen outputs. The size and device are
// checked before any hardware call, so bad arguments leave a running display alone. HDMI is set up
// first, then the device is disabled if it was running, configured, enabled and given its video
// layer.
int qxmedia_VoDevSize(int voDev, int sizeCode, int outputType) {
  VoCfg cfg;
  int r = media_GetVoCfg(sizeCode, &cfg);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetVoCfg err", __func__, __LINE__);
    return r;
  }
  if (!media_ValidVoDev(voDev) || voDev != 0) {
    MEDIA_ERR("%s(%d) media_StartVoDevice err, s32Ret: 0x%x", __func__, __LINE__, 0xFFFFFFFFu);
    return -1;
  }
  // Done for VGA-only output too. It uses the remembered code; the requested one is applied by
  // media_SetHdmiFmt below, whose failure does not stop the display start.
  if (!g_hdmiInit) qxmedia_HdmiInit(g_s32HdmiVoDiff);
  r = MI_HDMI_Stop(0);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_HDMI_Stop error! 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  media_SetHdmiFmt(sizeCode, nullptr);
  // Any code but 1 to 3 means VGA; it is kept so, so one bad code does not
  // make every later start fail.
  int type = (outputType >= 1 && outputType <= 3) ? outputType : 2;
  bool hdmi = type == 1 || type == 3, vga = type == 2 || type == 3;
  // Timings above 27 go out on HDMI alone, whatever was asked for. In the size table these are
  // 2560x1440 (28) and 3840x2160 (30 and 31).
  if (cfg.dispTiming > 27) {
    hdmi = true;
    vga = false;
  }
  if (g_outputType >= 1 && g_outputType <= 3) {
    r = MI_DISP_Disable(0);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_DISP_Disable fail 0x%08x.", __func__, __LINE__,
                static_cast<unsigned>(r));
      return r;
    }
  } else if (g_outputType > 3) {
    return -1;
  }
  MiDispPubAttr pub{0x800080, 0, cfg.dispTiming};
  // With both outputs chosen, the attributes are set twice on the same device, once for each
  // interface, before the single enable.
  for (int intf : {MI_DISP_INTF_HDMI, MI_DISP_INTF_VGA}) {
    if ((intf == MI_DISP_INTF_HDMI && !hdmi) || (intf == MI_DISP_INTF_VGA && !vga)) continue;
    pub.intf = intf;
    r = MI_DISP_SetPubAttr(0, &pub);
    if (r != 0) {
      MEDIA_ERR("%s(%d):MI_DISP_SetPubAttr(_voDev%d) fail 0x%08x.", __func__, __LINE__, voDev,
                static_cast<unsigned>(r));
      return r;
    }
  }
  r = MI_DISP_Enable(0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_Enable(_voDev%d) fail 0x%08x.", __func__, __LINE__, voDev,
              static_cast<unsigned>(r));
    return r;
  }
  // Must come after the enable, so that the next call disables only a device that was started, and
  // before the colour step below, which checks it.
  g_outputType = type;
  MiDispLayerAttr la{{0, 0, cfg.width, cfg.height}, cfg.width, cfg.height, MI_PIXFMT_YUV420SP};
  r = media_StartVoVideoLayer(0, la);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_StartVoVideoLayer err, s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  if (g_vgaCsc[0] != 0) {
    MEDIA_INFO("L: %d, C: %d, H: %d, S: %d", g_vgaCsc[0], g_vgaCsc[1], g_vgaCsc[2], g_vgaCsc[3]);
    media_SetCSC(false, 0, g_vgaCsc);
  }
  return 0;
}

int qxmedia_VoInit(int voDev, int sizeCode, int outputType) {
  // Drops the VGA values of an earlier session: with luma at 0, the start below does not reapply
  // them.
  std::memset(g_vgaCsc, 0, sizeof g_vgaCsc);
  std::memset(g_hdmiCsc, 0, sizeof g_hdmiCsc);
  int r = qxmedia_VoDevSize(voDev, sizeCode, outputType);
  if (r != 0) {
    MEDIA_ERR("%s(%d) qxmedia_VoDevSize err s32Ret: %d", __func__, __LINE__, r);
    return r;
  }
  MiHdmiEdid edid;
  int er = 0;
  // Tells the host about a monitor that is already attached. A missing or unreadable monitor is
  // only logged, and the display start still counts as successful.
  bool valid = ReadEdid(&edid, &er);
  if (valid && g_pMediaCbk != nullptr) {
    int info[3];
    if (media_GetVideoInfo(info, edid.bytes, static_cast<int>(edid.length)) == 0) {
      {
        PLock g(&g_hdmiLock);
        std::memcpy(g_lastDisp, info, sizeof g_lastDisp);
      }
      CallHost(0, info[0], info[1], info[2]);
    } else {
      MEDIA_ERR("%s(%d):media_GetVideoInfo err. au8Edid: %p, u32Edidlength: %d", __func__,
                __LINE__, static_cast<void *>(edid.bytes), static_cast<int>(edid.length));
    }
  } else {
    MEDIA_ERR("%s(%d): err. bEdidValid: %d, g_pMediaCbk: %p", __func__, __LINE__, valid ? 1 : 0,
              reinterpret_cast<void *>(g_pMediaCbk));
  }
  MEDIA_INFO("%s(%d) s32Ret:%d", __func__, __LINE__, 0);
  return 0;
}

int media_HdmiEventProc(int hdmi, int event, void *param, void *user) {
  (void)hdmi;
  (void)param;
  (void)user;
  // Until HDMI setup has finished, the device is not ready for a format change.
  if (!g_hdmiInit) return -1;
  if (event == MI_HDMI_EVENT_PLUG) {
    MEDIA_INFO("%s(%d)media_HdmiPlugEventProcess s32VoSize: %d", __func__, __LINE__, -1);
    // Zeros are what the host and g_lastDisp receive if the monitor cannot be read. The host is
    // told about the plug even if the format change failed.
    int info[3] = {0, 0, 0};
    int r = media_SetHdmiFmt(-1, info);
    if (r != 0)
      MEDIA_ERR("%s(%d):media_HdmiPlugEventProcess error! 0x%x", __func__, __LINE__,
                static_cast<unsigned>(r));
    {
      // media_SetHdmiFmt has released the lock by now, and this scope ends before the host is
      // called.
      PLock g(&g_hdmiLock);
      std::memcpy(g_lastDisp, info, sizeof g_lastDisp);
    }
    CallHost(0, info[0], info[1], info[2]);
    return r;
  }
  if (event == MI_HDMI_EVENT_UNPLUG) {
    MEDIA_INFO("%s(%d)media_HdmiUnPlugEventProcess", __func__, __LINE__);
    // g_lastDisp is left as it was, so the debug text goes on showing the last connected display.
    int r = MI_HDMI_Stop(0);
    CallHost(1, 0, 0, 0);
    return r;
  }
  return -1;
}

// Interface 3 is VGA; 0 and 1 are HDMI and are passed on as the device number, though both share
// one saved set of values. rec needs five ints for VGA and four for HDMI.
int qxmedia_SetVoCSC(int intf, const int *rec) {
  if (rec == nullptr) return -1;
  if (intf == 3) {
    int r = media_SetCSC(false, 0, rec);
    if (r != 0)
      MEDIA_ERR("%s(%d), media_SetVgaCSC error s32Ret = 0x%x", __func__, __LINE__,
                static_cast<unsigned>(r));
    return r;
  }
  if (intf == 0 || intf == 1) {
    int r = media_SetCSC(true, intf, rec);
    if (r != 0)
      MEDIA_ERR("%s(%d), media_SetHDMICSC error s32Ret = 0x%x", __func__, __LINE__,
                static_cast<unsigned>(r));
    return r;
  }
  return -1;
}

}  // extern "C"
