// Decoder module of the model: stream buffer of the configured size, one
// decoded frame of the output size per whole-frame send (model worker).
#include <chrono>

#include "model.h"

using mim::Fmt;
using mim::Model;

namespace {

// Manages the decoder channels and feeds their packet queues. A channel is created, started, sent
// packets, stopped and then destroyed, and a call out of that order gets an error. SendStream and
// DecRepeatFrame add packets and their byte counts under m.lock and signal m.changed, which wakes
// the threads waiting on the model. Senders wait on the same condition for room, so a change that
// may free or remove a channel's buffer has to signal it as well.
constexpr int kVdec = MI_MOD_VDEC;
using Lock = std::lock_guard<std::recursive_mutex>;

// 0, or the error for a channel that is out of range or not created.
int Check(Model &m, int chn) {
  // The range is tested before the array is indexed. The answer holds only while the caller keeps
  // m.lock.
  if (chn < 0 || chn >= mim::kVdecChns) return MIM_ERR(kVdec, MI_REASON_INVALID_CHN);
  if (!m.vdec[chn].created) return MIM_ERR(kVdec, MI_REASON_UNEXIST);
  return 0;
}

}  // namespace

extern "C" {

int MI_VDEC_CreateChn(int chn, const MiVdecChnAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_CreateChn", chn);
  if (r == 0 && (chn < 0 || chn >= mim::kVdecChns)) r = MIM_ERR(kVdec, MI_REASON_INVALID_CHN);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kVdec, MI_REASON_NULL_PTR);
  if (r == 0 && m.vdec[chn].created) r = MIM_ERR(kVdec, MI_REASON_EXIST);
  // Sizes from 32 to 4096 are accepted, both ends included. The codec is tested as a range, so a
  // new codec value outside H264 to JPEG is refused until this line changes.
  if (r == 0 && (attr->width < 32 || attr->height < 32 || attr->width > 4096 ||
                 attr->height > 4096 || attr->bufSize == 0 || attr->codec < MI_CODEC_H264 ||
                 attr->codec > MI_CODEC_JPEG))
    r = MIM_ERR(kVdec, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    mim::Vdec &v = m.vdec[chn];
    // Starts from a fresh channel so that no queue, depth or repeat state of an earlier use
    // remains; the fields below must be set after this.
    v = mim::Vdec();
    v.created = true;
    v.attr = *attr;
    // Until SetOutputPortAttr is called, the output has the size of the stream.
    v.out = MiVdecOutputAttr{attr->width, attr->height};
    v.userDepth = 0;
    v.totalDepth = 3;
    // Runs on each successful create, so StartWorker has to accept repeated calls.
    m.StartWorker();
  }
  return m.Result("MI_VDEC_CreateChn",
                  attr ? Fmt("%d codec %d %dx%d buf %#x mode %d", chn, attr->codec, attr->width,
                             attr->height, attr->bufSize, attr->videoMode)
                       : Fmt("%d null", chn),
                  chn, r);
}

int MI_VDEC_GetChnAttr(int chn, MiVdecChnAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_GetChnAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kVdec, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.vdec[chn].attr;
  return m.Result("MI_VDEC_GetChnAttr", Fmt("%d", chn), chn, r);
}

int MI_VDEC_SetOutputPortAttr(int chn, const MiVdecOutputAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_SetOutputPortAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kVdec, MI_REASON_NULL_PTR);
  // The output port scales down by at most 8 and never up.
  if (r == 0) {
    const MiVdecChnAttr &a = m.vdec[chn].attr;
    // The upper limit is the stream size rounded up to 16, the lower an eighth of it. For
    // 1920x1080 the output may be at most 1920x1088 and at least 240x135; a width of 239 fails
    // because 239 * 8 is 1912.
    if (attr->width <= 0 || attr->height <= 0 || attr->width > ((a.width + 15) & ~15) ||
        attr->height > ((a.height + 15) & ~15) || attr->width * 8 < a.width ||
        attr->height * 8 < a.height)
      r = MIM_ERR(kVdec, MI_REASON_ILLEGAL_PARAM);
  }
  if (r == 0) m.vdec[chn].out = *attr;
  return m.Result("MI_VDEC_SetOutputPortAttr",
                  attr ? Fmt("%d %dx%d", chn, attr->width, attr->height) : Fmt("%d null", chn),
                  chn, r);
}

int MI_VDEC_GetOutputPortAttr(int chn, MiVdecOutputAttr *attr) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_GetOutputPortAttr", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && attr == nullptr) r = MIM_ERR(kVdec, MI_REASON_NULL_PTR);
  if (r == 0) *attr = m.vdec[chn].out;
  return m.Result("MI_VDEC_GetOutputPortAttr", Fmt("%d", chn), chn, r);
}

int MI_VDEC_StartChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_StartChn", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0) {
    m.vdec[chn].started = true;
    m.changed.notify_all();
  }
  return m.Result("MI_VDEC_StartChn", Fmt("%d", chn), chn, r);
}

int MI_VDEC_StopChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_StopChn", chn);
  if (r == 0) r = Check(m, chn);
  // Packets already queued stay, with their byte count, and are still there after a new StartChn.
  if (r == 0) m.vdec[chn].started = false;
  return m.Result("MI_VDEC_StopChn", Fmt("%d", chn), chn, r);
}

int MI_VDEC_SetDisplayMode(int chn, int mode) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_SetDisplayMode", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0) m.vdec[chn].displayMode = mode;
  return m.Result("MI_VDEC_SetDisplayMode", Fmt("%d %d", chn, mode), chn, r);
}

int MI_VDEC_SendStream(int chn, const MiVdecStream *s, int waitMs) {
  Model &m = Model::Get();
  // The wait for room releases this lock, so other calls can change the channel meanwhile. It
  // releases one level only, so the caller must not already hold m.lock.
  std::unique_lock<std::recursive_mutex> g(m.lock);
  int r = m.TakeFault("MI_VDEC_SendStream", chn);
  if (r == 0) r = Check(m, chn);
  if (r == 0 && (s == nullptr || s->data == nullptr || s->length == 0))
    r = MIM_ERR(kVdec, MI_REASON_ILLEGAL_PARAM);
  if (r == 0 && !m.vdec[chn].started) r = MIM_ERR(kVdec, MI_REASON_NOT_PERM);
  // A packet larger than the whole buffer could never fit, and an endless wait for it would not
  // end.
  if (r == 0 && s->length > m.vdec[chn].attr.bufSize) r = MIM_ERR(kVdec, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    // A send is queued whole or not at all; wait for room as long as asked.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Filling the buffer exactly is allowed: with a size of 1000 and 700 bytes queued, 300 more
    // fit and 301 must wait.
    auto full = [&m, chn, s] {
      const mim::Vdec &v = m.vdec[chn];
      return v.queuedBytes + s->length > v.attr.bufSize;
    };
    // A wait of 0 fails at once, a negative one has no limit, and a positive one runs to the fixed
    // deadline. Room is tested again after a timeout, so space freed at the last moment still
    // counts.
    while (r == 0 && full()) {
      if (waitMs == 0) {
        r = MI_ERR_VDEC_BUF_FULL;
      } else if (waitMs < 0) {
        m.changed.wait(g);
      } else if (m.changed.wait_until(g, end) == std::cv_status::timeout && full()) {
        r = MI_ERR_VDEC_BUF_FULL;
      }
      // DestroyChn may have run while the lock was released, so the channel is checked again
      // before anything is queued.
      if (r == 0 && !m.vdec[chn].created) r = MIM_ERR(kVdec, MI_REASON_UNEXIST);
    }
  }
  if (r == 0) {
    mim::Vdec &v = m.vdec[chn];
    // The data is copied, so the caller may reuse its buffer on return. The byte count must grow
    // with the queue, because the test for room relies on it.
    v.queue.push_back(mim::Packet{std::vector<uint8_t>(s->data, s->data + s->length), s->pts,
                                  s->repeat != 0});
    v.queuedBytes += s->length;
    m.changed.notify_all();
  }
  std::string args = s ? Fmt("%d len %u pts %lld eof %d rpt %d wait %d", chn, s->length,
                             static_cast<long long>(s->pts), s->endOfFrame, s->repeat, waitMs)
                       : Fmt("%d null", chn);
  g.unlock();
  return m.Result("MI_VDEC_SendStream", args, chn, r);
}

int MI_VDEC_DecRepeatFrame(int chn, int stop) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_DecRepeatFrame", chn);
  if (r == 0) r = Check(m, chn);
  // Stopping ends repeat mode and clears the kept data, so a further call gets NOT_PERM until the
  // mode is on again.
  if (r == 0 && !m.vdec[chn].repeatMode) r = MIM_ERR(kVdec, MI_REASON_NOT_PERM);
  if (r == 0) {
    mim::Vdec &v = m.vdec[chn];
    if (stop) {
      v.repeatMode = false;
      v.repeatData.clear();
    } else {
      // Queues the kept packet again with its old timestamp and the repeat flag off. The kept data
      // stays, so this can be done many times.
      v.queue.push_back(mim::Packet{v.repeatData, v.repeatPts, false});
      v.queuedBytes += static_cast<uint32_t>(v.repeatData.size());
      m.changed.notify_all();
    }
  }
  return m.Result("MI_VDEC_DecRepeatFrame", Fmt("%d %d", chn, stop), chn, r);
}

int MI_VDEC_DestroyChn(int chn) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_VDEC_DestroyChn", chn);
  if (r == 0) r = Check(m, chn);
  // A running channel must be stopped first.
  if (r == 0 && m.vdec[chn].started) r = MIM_ERR(kVdec, MI_REASON_BUSY);
  if (r == 0) {
    m.vdec[chn] = mim::Vdec();
    // Wakes a SendStream still waiting for room, which then finds the channel gone; without this a
    // sender with no time limit could sleep on.
    m.changed.notify_all();
  }
  return m.Result("MI_VDEC_DestroyChn", Fmt("%d", chn), chn, r);
}

}  // extern "C"
