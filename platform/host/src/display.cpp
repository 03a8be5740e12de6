// Decoder channels, display windows, audio outputs and display snapshots of
// the host. One lock guards them all: the manager calls them from its
// workers and from the host's thread, tests inspect them from theirs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "qxhost_display.h"
#include "qxhost_test.h"

namespace {

// Stands in for the media layer: it hands out decoder channels and windows as structs of function
// pointers, and audio outputs as integer handles. Calls through them look up the host object under
// the lock, may be refused by a preset budget or answer, may go on to an optional backend, and
// update counters that the qxhost functions read back. Backend functions run with the lock held,
// so they must not call back into these functions. Snapshots are queued on request and finished
// later by qxhost_snapshot_complete, which runs the callback without the lock.
struct HostVdec {
  TVdecChan dec;  // first: the manager holds a TVdecChan pointer
  int logicNo = 0;
  long long frames = 0, bytes = 0, refused = 0;
  int refuse = 0;  // sends still to refuse, -1 all
  int status = 0;
  uint32_t lastTimeStamp = 0;
  // A copy of the latest accepted frame, since the sender's buffer is not kept.
  std::vector<unsigned char> last;
};

struct HostVo {
  TVo vo;  // first
  int id = 0;
  // -1 while no decoder is bound.
  int decoder = -1;
  int hasCrop = 0;
  QxVoRect crop{};
  int rectSet = 0;
  QxVoRect rect{};
  QxVoRect zoom{};
  // Non-zero is returned by Zoom in place of the backend's answer.
  int zoomAnswer = 0;
  int frameRate = 0;
  int status = 0;
  int binds = 0, unbinds = 0, statuses = 0;
  // Binds still to refuse, counted like the decoder's refuse.
  int refuseBind = 0;
};

struct HostAo {
  int device, logicNo, encoderType, points, sampleRate;
  long long frames = 0, bytes = 0, refused = 0;
  int refuse = 0;
  std::vector<int> lengths;  // the first kMaxLengths frames
};
constexpr size_t kMaxLengths = 4096;

struct PendingSnap {
  QxVoSnapCallback callback;
  void *owner;
  // Not read through; it identifies the window so that its requests can be dropped when it is
  // destroyed.
  const HostVo *vo;
};

struct Media {
  std::mutex lock;
  QxHostMediaBackend backend{};
  bool hasBackend = false;
  // Used while no backend function creates the channels.
  int nextHandle = 1;
  int failCreate = 0;
  std::map<int, HostVdec *> vdecs;
  std::map<HostVo *, bool> vos;
  int nextAo = 0;
  std::map<int, HostAo> aos;
  int snapAnswer = 0;
  bool hasSnap = false;
  QxVoSnapRequest lastSnap{};
  std::deque<PendingSnap> pending;
};
// Lock order is simple here: each function takes this one mutex once and calls helpers such as
// vdec_of that expect it to be held.
Media &media() {
  static Media *m = new Media;  // used from any thread until exit
  return *m;
}

// Finds the channel by its handle, then checks that the pointer is the very struct handed out. A
// copy of a TVdecChan carries a valid handle but another address, and is turned down.
HostVdec *vdec_of(Media &m, const TVdecChan *dec) {
  if (dec == nullptr) return nullptr;
  auto it = m.vdecs.find(dec->m_iHandle);
  return it != m.vdecs.end() && &it->second->dec == dec ? it->second : nullptr;
}

// The cast works because vo is the first member of HostVo. The address is looked up as a key
// before anything is read through it.
HostVo *vo_of(Media &m, const TVo *vo) {
  auto *h = reinterpret_cast<HostVo *>(const_cast<TVo *>(vo));
  return vo != nullptr && m.vos.count(h) ? h : nullptr;
}

// Takes one from a refusal budget: true when this call is refused.
bool spend(int *budget) {
  if (*budget == 0) return false;
  // A positive budget runs down, so 2 refuses two calls and then lets them pass; -1 never changes
  // and refuses until it is set again.
  if (*budget > 0) --*budget;
  return true;
}

int vdec_send(TVdecChan *dec, const void *data, int length, uint32_t timeStamp, int) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVdec *v = vdec_of(m, dec);
  if (v == nullptr || data == nullptr || length <= 0) return -1;
  // The budget is tried first, so a call it refuses never reaches the backend. Either refusal adds
  // to refused and leaves the frame counters and the last frame as they were; bad arguments are
  // not counted at all.
  if (spend(&v->refuse) ||
      (m.hasBackend && m.backend.vdec_send &&
       m.backend.vdec_send(m.backend.user, dec->m_iHandle, data, length, timeStamp) != 0)) {
    ++v->refused;
    return -1;
  }
  ++v->frames;
  v->bytes += length;
  v->lastTimeStamp = timeStamp;
  const auto *b = static_cast<const unsigned char *>(data);
  v->last.assign(b, b + length);
  return 0;
}

int vdec_status(TVdecChan *dec) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVdec *v = vdec_of(m, dec);
  return v ? v->status : 0;
}

// Formats as left,top widthxheight, such as "0,0 640x480". Four ints of up to 11 characters with
// three separators and the terminator need 48 bytes, so the callers' 64 are enough.
void rect_text(char *out, size_t size, const QxVoRect *r) {
  if (r == nullptr)
    std::snprintf(out, size, "none");
  else
    std::snprintf(out, size, "%d,%d %dx%d", r->m_iLeft, r->m_iTop, r->m_iWidth, r->m_iHeight);
}

int vo_bind(TVo *vo, int mode, int decoder, const QxVoRect *crop) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr) return -1;
  char text[64];
  rect_text(text, sizeof text, crop);
  // Recorded before the refusal check, so refused binds show up in the record too.
  qxhost_record("vo_bind", "%d %d %d %s", h->id, mode, decoder, text);
  if (spend(&h->refuseBind) ||
      (m.hasBackend && m.backend.vo_bind && m.backend.vo_bind(m.backend.user, h->id, decoder, crop) != 0))
    return -1;
  // Reached on success alone: a refused bind leaves the former decoder and crop in place. A new
  // decoder replaces the old one without an unbind call.
  ++h->binds;
  h->decoder = decoder;
  h->hasCrop = crop != nullptr;
  h->crop = crop ? *crop : QxVoRect{};
  return 0;
}

int vo_unbind(TVo *vo) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr) return -1;
  qxhost_record("vo_unbind", "%d", h->id);
  // The backend hears of it just when a decoder is bound, yet the call is counted and succeeds
  // either way.
  if (h->decoder >= 0 && m.hasBackend && m.backend.vo_unbind)
    m.backend.vo_unbind(m.backend.user, h->id, h->decoder);
  ++h->unbinds;
  h->decoder = -1;
  return 0;
}

int vo_zoom(TVo *vo, const QxVoRect *rect) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr || rect == nullptr) return -1;
  char text[64];
  rect_text(text, sizeof text, rect);
  qxhost_record("vo_zoom", "%d %s", h->id, text);
  // Stored before the answer is known, so qxhost_vo_info shows the requested zoom even when it is
  // refused.
  h->zoom = *rect;
  if (h->zoomAnswer == 0 && m.hasBackend && m.backend.vo_zoom)
    return m.backend.vo_zoom(m.backend.user, h->id, rect);
  return h->zoomAnswer;
}

int vo_rect(TVo *vo, const QxVoRect *rect) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr || rect == nullptr) return -1;
  char text[64];
  rect_text(text, sizeof text, rect);
  qxhost_record("vo_rect", "%d %s", h->id, text);
  // Tells a rectangle that was set from the zeroed default. The rectangle is kept here; m_VoRect
  // in the window keeps its value from creation.
  h->rectSet = 1;
  h->rect = *rect;
  if (m.hasBackend && m.backend.vo_rect) return m.backend.vo_rect(m.backend.user, h->id, rect);
  return 0;
}

int vo_frame_rate(TVo *vo, int fps) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr) return -1;
  // Repeating the current rate is left out of the record. The rate starts at 0, so a first call
  // with 0 is not recorded either.
  if (fps != h->frameRate) qxhost_record("vo_framerate", "%d %d", h->id, fps);
  h->frameRate = fps;
  return 0;
}

int vo_status(TVo *vo, int code) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr) return -1;
  qxhost_record("vo_status", "%d %d", h->id, code);
  ++h->statuses;
  h->status = code;
  return 0;
}

}  // namespace

// Copies the table, so the caller's struct need not outlive the call, but what user points to
// must. As backend calls are made under the same lock, none into the old backend is still running
// when this returns. Null removes the backend.
void qxhost_media_set_backend(const QxHostMediaBackend *backend) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  m.hasBackend = backend != nullptr;
  m.backend = backend ? *backend : QxHostMediaBackend{};
}

TVdecChan *media_CreateVdecChannel(const TVdecPara *para, int reserved, int logicNo) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  if (para == nullptr) return nullptr;
  qxhost_record("media_CreateVdecChannel", "%d %d %d %d %d %d", para->m_iVencType, reserved,
                para->m_iHeight, para->m_iWidth, para->m_iFrameRate, logicNo);
  // A failure planned by qxhost_vdec_fail_create is used up before the backend is asked, so the
  // backend sees no trace of it.
  if (m.failCreate > 0) {
    --m.failCreate;
    return nullptr;
  }
  // Without a backend create function, handles count up from 1. With one, its handle is used and
  // nextHandle stays where it was.
  int handle = m.nextHandle;
  if (m.hasBackend && m.backend.vdec_create) {
    handle = m.backend.vdec_create(m.backend.user, para, logicNo);
    if (handle < 0) return nullptr;
  } else {
    ++m.nextHandle;
  }
  if (m.vdecs.count(handle)) return nullptr;  // a backend handed out a live handle twice
  auto *v = new (std::nothrow) HostVdec;
  if (v == nullptr) return nullptr;
  // The manager reaches the channel through these function pointers, which get the struct's own
  // address back as their first argument.
  v->dec.m_iHandle = handle;
  v->dec.m_tPara = *para;
  v->dec.SendFrame = vdec_send;
  v->dec.GetStatus = vdec_status;
  v->logicNo = logicNo;
  m.vdecs[handle] = v;
  return &v->dec;
}

int media_FreeVdecChannel(TVdecChan *dec, int logicNo) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVdec *v = vdec_of(m, dec);
  if (v == nullptr) return -1;
  qxhost_record("media_FreeVdecChannel", "%d %d", dec->m_iHandle, logicNo);
  // The backend is told while the channel still exists; the delete comes last because dec lies
  // inside v and its handle is read until then.
  if (m.hasBackend && m.backend.vdec_free) m.backend.vdec_free(m.backend.user, dec->m_iHandle);
  m.vdecs.erase(dec->m_iHandle);
  delete v;
  return 0;
}

// The id is not checked for duplicates, since windows are told apart by address. The window is
// registered after its fields are filled in, so lookups never find a half-built one.
TVo *qxhost_vo_create(int vo, int kind, const QxVoRect *rect) {
  auto *h = new (std::nothrow) HostVo;
  if (h == nullptr) return nullptr;
  // TVo's members not set below would otherwise hold whatever new left there.
  std::memset(&h->vo, 0, sizeof h->vo);
  h->id = vo;
  h->vo.m_iKind = kind;
  h->vo.m_iDev = vo;
  if (rect) h->vo.m_VoRect = *rect;
  h->vo.Bind = vo_bind;
  h->vo.UnBind = vo_unbind;
  h->vo.Zoom = vo_zoom;
  h->vo.SetRect = vo_rect;
  h->vo.SetFrameRate = vo_frame_rate;
  h->vo.ShowStatus = vo_status;
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  m.vos[h] = true;
  return &h->vo;
}

void qxhost_vo_destroy(TVo *vo) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr) return;
  // A window that is gone takes no picture: its snapshots never complete.
  m.pending.erase(std::remove_if(m.pending.begin(), m.pending.end(),
                                 [h](const PendingSnap &p) { return p.vo == h; }),
                  m.pending.end());
  m.vos.erase(h);
  delete h;
}

// Copies the whole state under one lock, so the counters and the bound decoder belong to the same
// moment.
int qxhost_vo_info(const TVo *vo, QxHostVoInfo *out) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr || out == nullptr) return -1;
  *out = QxHostVoInfo{h->id,    h->decoder,   h->hasCrop, h->crop, h->rectSet, h->rect,     h->zoom,
                      h->frameRate, h->status, h->binds,   h->unbinds, h->statuses};
  return 0;
}

// 0 stops refusing, a positive count refuses that many binds and -1 refuses all of them.
void qxhost_vo_refuse_bind(TVo *vo, int count) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  if (HostVo *h = vo_of(m, vo)) h->refuseBind = count;
}

void qxhost_vo_zoom_answer(TVo *vo, int answer) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  if (HostVo *h = vo_of(m, vo)) h->zoomAnswer = answer;
}

int qxhost_vdec_info(int handle, QxHostVdecInfo *out) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.vdecs.find(handle);
  if (it == m.vdecs.end() || out == nullptr) return -1;
  const HostVdec &v = *it->second;
  *out = QxHostVdecInfo{v.dec.m_tPara, v.logicNo, v.frames, v.bytes, v.refused, v.lastTimeStamp};
  return 0;
}

int qxhost_vdec_last_frame(int handle, void *buf, int size) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.vdecs.find(handle);
  if (it == m.vdecs.end() || buf == nullptr || size < 0) return -1;
  const auto &last = it->second->last;
  // Copies what fits but returns the full length, so the caller can tell a cut frame: 100 bytes
  // into a buffer of 40 copies 40 and returns 100. Before the first accepted frame the result is
  // 0.
  std::memcpy(buf, last.data(), last.size() < static_cast<size_t>(size) ? last.size() : size);
  return static_cast<int>(last.size());
}

int qxhost_vdec_count(void) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  return static_cast<int>(m.vdecs.size());
}

void qxhost_vdec_refuse(int handle, int count) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.vdecs.find(handle);
  if (it != m.vdecs.end()) it->second->refuse = count;
}

// Just positive counts matter here: unlike the send and bind budgets, -1 does not mean every call.
void qxhost_vdec_fail_create(int count) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  m.failCreate = count;
}

void qxhost_vdec_status(int handle, int status) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.vdecs.find(handle);
  if (it != m.vdecs.end()) it->second->status = status;
}

int QxAO_Start(int device, int reserved, int mode, int logicNo, int encoderType, int points,
               int sampleRate) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  // Recorded before the check, so a start turned down for its points or rate can still be seen.
  qxhost_record("QxAO_Start", "%d %d %d %d %d %d %d", device, reserved, mode, logicNo, encoderType,
                points, sampleRate);
  if (points <= 0 || sampleRate <= 0) return -1;
  // Counts up from 0 and is not given back on stop, so a stopped handle does not come to mean a
  // newer output.
  const int handle = m.nextAo++;
  HostAo &a = m.aos[handle];
  a.device = device;
  a.logicNo = logicNo;
  a.encoderType = encoderType;
  a.points = points;
  a.sampleRate = sampleRate;
  return handle;
}

int QxAO_Stop(int handle) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  qxhost_record("QxAO_Stop", "%d", handle);
  return m.aos.erase(handle) ? 0 : -1;
}

// A null end skips the bounds check. With data at 1000 and length 160, an end of 1160 passes and
// 1159 is refused.
int QxAO_SendStream_Safe(int handle, const void *data, int length, int, const void *end) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.aos.find(handle);
  if (it == m.aos.end() || data == nullptr || length <= 0) return -1;
  HostAo &a = it->second;
  // The frame must lie inside the package it came in.
  if (end != nullptr && static_cast<const char *>(data) + length > static_cast<const char *>(end)) {
    ++a.refused;
    return -1;
  }
  // Tried after the bounds check, so a frame that overruns its package does not use up the budget.
  if (spend(&a.refuse)) {
    ++a.refused;
    return -1;
  }
  ++a.frames;
  a.bytes += length;
  // The list stops growing at kMaxLengths while frames and bytes go on counting, so a long stream
  // does not take ever more memory.
  if (a.lengths.size() < kMaxLengths) a.lengths.push_back(length);
  return 0;
}

int qxhost_ao_info(int handle, QxHostAoInfo *out) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.aos.find(handle);
  if (it == m.aos.end() || out == nullptr) return -1;
  const HostAo &a = it->second;
  *out = QxHostAoInfo{a.device, a.logicNo, a.encoderType, a.points, a.sampleRate,
                      a.frames, a.bytes,   a.refused};
  return 0;
}

// Returns how many lengths were copied, oldest first; this can be less than the frame count. A max
// of 0 or below copies nothing and returns 0.
int qxhost_ao_lengths(int handle, int *out, int max) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.aos.find(handle);
  if (it == m.aos.end() || out == nullptr) return -1;
  int n = 0;
  for (int len : it->second.lengths) {
    if (n >= max) break;
    out[n++] = len;
  }
  return n;
}

int qxhost_ao_count(void) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  return static_cast<int>(m.aos.size());
}

void qxhost_ao_refuse(int handle, int count) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.aos.find(handle);
  if (it != m.aos.end()) it->second.refuse = count;
}

int QxVo_Snapshot(TVo *vo, const QxVoSnapRequest *request, void *owner) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  HostVo *h = vo_of(m, vo);
  if (h == nullptr || request == nullptr) return -1;
  qxhost_record("QxVo_Snapshot", "%d %d %d %d %d %d %d", h->id, request->m_iMode, request->m_iKind,
                request->m_iDev, request->m_iWidth, request->m_iHeight, request->m_iMsgWord);
  // A preset answer ends the call here: the request is recorded as a call, but is neither queued
  // nor kept for qxhost_snapshot_last.
  if (m.snapAnswer != 0) return m.snapAnswer;
  m.hasSnap = true;
  m.lastSnap = *request;
  // Without a callback the request is still kept as the last one, but there is nothing to complete
  // later.
  if (request->m_pCallback != nullptr) m.pending.push_back({request->m_pCallback, owner, h});
  return 0;
}

void qxhost_snapshot_answer(int answer) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  m.snapAnswer = answer;
}

// Finishes the oldest queued request and returns what its callback returns, or -1 when none is
// waiting.
int qxhost_snapshot_complete(const void *data, int length) {
  PendingSnap p;
  {
    Media &m = media();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.pending.empty()) return -1;
    p = m.pending.front();
    m.pending.pop_front();
  }
  QxVoSnapResult r{};
  r.m_pData = data;
  r.m_iLength = length;
  // Null data reaches the callback as a null result. Otherwise the result is a local struct, valid
  // just until the callback returns.
  return p.callback(p.owner, nullptr, data ? &r : nullptr);
}

int qxhost_snapshot_last(QxVoSnapRequest *out) {
  Media &m = media();
  std::lock_guard<std::mutex> g(m.lock);
  if (!m.hasSnap || out == nullptr) return -1;
  *out = m.lastSnap;
  return 0;
}
