// Debug dumps: the channel table text, the first plug-in's status dump and
// a plug-in's debug slot chosen by library name. They change nothing and
// wait for no record: the table text reads the records' shared words and
// follows a stream record through a reference.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost_datacenter.h"

#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr int kRules = 14, kEvents = 99;
constexpr int kAlarmsPerLine = 8;

int ld(const qx::Shared<int32_t> &w) { return w.load(); }
bool running() { return __atomic_load_n(&gIpChanMan.m_iRunFlag, __ATOMIC_ACQUIRE) == 1; }

// Appends into a fixed buffer; once the text reaches the end, nothing more
// goes in and the buffer ends inside the part that reached it.
struct Text {
  char *buf;
  size_t size;
  // Offset of the terminating zero. It never passes size - 1, so size must be at least 1 or the
  // subtraction in full() wraps.
  size_t len = 0;
  bool full() const { return len >= size - 1; }
  __attribute__((format(printf, 2, 3))) void add(const char *format, ...) {
    if (full()) return;
    va_list ap;
    va_start(ap, format);
    // With size 10, len 6 and a part of 8 characters, vsnprintf answers 8 but stores 3. The sum 14
    // is not below 10, so len becomes 9 and the text is full. A negative answer leaves len alone.
    const int n = std::vsnprintf(buf + len, size - len, format, ap);
    va_end(ap);
    // snprintf answers what it would have written: the offset stays inside.
    if (n > 0) len = len + static_cast<size_t>(n) < size ? len + static_cast<size_t>(n) : size - 1;
  }
};

// A channel without a second stream is shown as "#*#", which keeps the column filled and distinct
// from a size of 0*0.
void stream_size(char *out, size_t size, const TIpChan *c) {
  if (c == nullptr)
    std::snprintf(out, size, "#*#");
  else
    std::snprintf(out, size, "%d*%d", ld(c->m_iWidth), ld(c->m_iHeight));
}

// The caller must hold a reference on the record for the whole call.
void channel_line(Text &t, TIpChan *c) {
  char main[24], sub[24];
  stream_size(main, sizeof main, c);
  char ip[sizeof c->m_cAddress];
  // The text may change while it is copied, so the copy is ended by force; printing it can then
  // not run past the array.
  qx::LoadEach(ip, c->m_cAddress, sizeof ip);
  ip[sizeof ip - 1] = '\0';
  // The reference lasts until the function returns, which covers the reads through s in the long
  // print below.
  StreamHold held(c, 1);
  TIpChan *s = held.p;
  TIpChan *pic = c->m_pPicIpChan.load();  // printed, never followed
  stream_size(sub, sizeof sub, s);
  char version[sizeof c->m_cReport1006];
  qx::LoadEach(version, c->m_cReport1006, sizeof version);
  version[sizeof version - 1] = '\0';
  // Columns and widths follow the heading in inner_DumpChannels, so the two formats have to be
  // changed together.
  t.add("%-4d%-5d%2d,%-2d%-4d%-11p%-11p%-11p%-11p%-10s%-10s%-6d%d\t%-7d%-16s%-8d%-12p%-8d%-9d%-11p%s\n",
        c->m_iLogicNo, ld(c->m_iSata), ld(c->m_iCmdFailReason), ld(c->m_iDataFailReason),
        ld(c->m_iConnectFail), static_cast<void *>(c), c->m_pMchan.load(),
        static_cast<void *>(c->m_pVDecChan.load()), c->m_pSnapMsg.load(), main, sub, ld(c->m_iTVoNum),
        ld(c->m_iAudioHandle), ld(c->m_iParam[inner_ParamIndex(CHN_ATTR_AUDIO_ENC_TYPE)]), ip,
        ld(c->m_iPreviewStream), static_cast<void *>(s), datacenter_GetFifoPackNum(c->m_pPreviewFifo),
        ld(c->m_iLostAudio), static_cast<void *>(pic), version);
}

// Writes only counters that are not zero, eight to a line. Nine of them give a line of eight and a
// line of one, with the channel label once at the front; a channel with none writes nothing.
void vca_alarms(Text &t, int slot, TIpChan *c) {
  if (ld(c->m_iVcaEnable) <= 0) return;
  int n = 0;
  for (int r = 0; r < kRules; ++r) {
    for (int e = 0; e < kEvents; ++e) {
      // Taken as unsigned, a counter that has passed 2147483647 still prints as a growing count
      // and not as a negative number.
      const unsigned count = static_cast<unsigned>(ld(c->m_iSmartCount[r][e]));
      if (count == 0) continue;
      if (n == 0) t.add("chn:%d", slot);
      if (n > 0 && n % kAlarmsPerLine == 0) t.add("\n");
      t.add("\tr:%d-e:%d-s:%d-c:%u  ", r, e, ld(c->m_iSmartState[r][e]), count);
      ++n;
    }
  }
  if (n > 0) t.add("\n");
}

}  // namespace

// The buffer must have room for FEEDBAY_DUMP_SIZE bytes, as no size is passed. When the service is
// not running the answer is 0 and the buffer is not touched, so the caller cannot count on fresh
// text.
int inner_DumpChannels(char *buf) {
  if (!running()) return 0;
  if (buf == nullptr) return -1;
  Text t{buf, FEEDBAY_DUMP_SIZE};
  buf[0] = '\0';
  t.add("\t\t\tIPCHANINFOR\n");
  t.add("%-4s%-5s%-5s%-4s%-11s%-11s%-11s%-11s%-10s%-10s%-6sao\t%-7s%-16s%-8s%-12s%-8s%-9s%-11s%s\n",
        "chn", "stat", "fail", "err", "pipchan", "mchan", "vdec", "snap", "mVSize", "sVSize", "vonum",
        "audio", "ip", "subflag", "SIpChan", "fifonum", "lostANum", "PicStream", "Version");
  // Every slot of the table: a destroyed channel leaves its slot empty.
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS && !t.full(); ++slot) {
    // The reference ends with each pass of the loop, so at most one slot is held at a time.
    Held h(slot);
    if (h.c != nullptr) channel_line(t, h.c);
  }
  t.add("\n\t\t\tg_u64FeedbayLine[0 - 15]\n");
  for (uint64_t v : g_u64FeedbayLine) t.add("%llu\t", static_cast<unsigned long long>(v));
  t.add("\n\n");
  t.add("\t\t\tdatacenter msg\n");
  t.add("chan\t%-12s%-12s%-12s%-12svideotype\tpictype\t\tchan\t%-12s%-12s%-12s%-12svideotype\tpictype\n",
        "videosrcDC", "picsrcDC", "videodstDC", "picdstDC", "videosrcDC", "picsrcDC", "videodstDC",
        "picdstDC");
  int n = 0;
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS && !t.full(); ++slot) {
    Held h(slot);
    TIpChan *c = h.c;
    if (c == nullptr) continue;
    // Two channels share a row: an even n leaves the row open and an odd one ends it. n counts
    // printed channels rather than slots, so empty slots do not upset the pairing.
    t.add(n % 2 == 0 ? "%d\t%-12p%-12p%-12p%-12p%d\t\t%d\t\t" : "%d\t%-12p%-12p%-12p%-12p%d\t\t%d\n",
          c->m_iLogicNo, static_cast<void *>(&c->m_pDataCenter[0]),
          static_cast<void *>(&c->m_pDataCenter[2]), c->m_pUserDc[0], c->m_pUserDc[1],
          c->m_iUserDcType[0], c->m_iUserDcType[1]);
    ++n;
  }
  t.add("\n\n");
  char threads[sizeof g_cFeedbayThreads];
  inner_ThreadListCopy(threads, sizeof threads);
  // Printed through "%s" so that a percent sign in the list is not taken as a format.
  t.add("%s", threads);
  t.add("ALARM_VCA\n");
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS && !t.full(); ++slot) {
    Held h(slot);
    if (h.c != nullptr) vca_alarms(t, slot, h.c);
  }
  // Each counter is read on its own, so the four figures need not belong to the same moment.
  t.add("\t\t\tFEEDBAY SNAP\n%-12s%-16s%-16s%-16s\n%-12d%-16d%-16d%-16d\n", "SnapCnt", "SnapCallBkCnt",
        "SnapCallBkErr1", "SnapCallBkErr2", __atomic_load_n(&g_iIpSnapLocal, __ATOMIC_RELAXED),
        __atomic_load_n(&g_iIpSnapMediaCall, __ATOMIC_RELAXED),
        __atomic_load_n(&g_iIpSnapBackErr1, __ATOMIC_RELAXED),
        __atomic_load_n(&g_iIpSnapInvalid, __ATOMIC_RELAXED));
  return 0;
}

// Asks only the plug-in in slot 0. The codes tell the cause apart: -1 for no file, -2 for no
// plug-in and -3 for one without a debug entry.
int feedbay_GetSignalInfo(FILE *fp) {
  if (fp == nullptr) {
    LOGE("Error. -[%s:%d]-NULL == _fp", __func__, __LINE__);
    return -1;
  }
  NvsModule *m = gIpChanMan.m_iModuleNum > 0 ? gIpChanMan.m_pModule[0] : nullptr;
  if (m == nullptr) {
    LOGE("Error. -[%s:%d]-gIpChanMan.m_pModule[0]", __func__, __LINE__);
    return -2;
  }
  if (m->module_GetDebug == nullptr) {
    LOGE("Error. -[%s:%d]-NULL == gIpChanMan.m_pModule[0]->module_GetDebug", __func__, __LINE__);
    return -3;
  }
  return feedbay_module_GetDebug(m, fp, static_cast<int>(0x80000000u));
}

// The run flag is checked first, so a stopped service answers 0 even for an incomplete command.
int inner_DebugByName(const FeedbayDebugCmd *cmd) {
  if (!running()) return 0;
  if (cmd == nullptr || cmd->m_pLibName == nullptr || cmd->m_pValue == nullptr) return -1;
  for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i) {
    NvsModule *m = gIpChanMan.m_pModule[i];
    // The name must match exactly, including case, and the first match takes the command. If none
    // matches, the result is -1.
    if (m == nullptr || std::strcmp(gIpChanMan.m_cLibName[i], cmd->m_pLibName) != 0) continue;
    return feedbay_module_GetDebug(m, cmd->m_pValue, cmd->m_iValue);
  }
  return -1;
}
