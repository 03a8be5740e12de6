// Media data path: the pieces a device sends on a stream's data connection
// are reassembled into frame packages of the host's hub and handed to the
// manager with the stream's linked channels. The device already cuts its
// media into frames of the system's layout; every frame is checked (header
// sizes, trailer length, frame numbers) and after any loss the stream waits
// for the next I-frame. A piece is copied once, from the receive ring
// straight into the package.
#include <cstring>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "qxravlon_devcmd.h"
#include "device/device.h"
#include "device/param.h"
#include "media/media.h"
#include "net/qx_connection.h"
#include "plugkit/byte_reader.h"
#include "plugkit/frame_package.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

extern "C" int RtMsg_WriteLog(int level, const char *format, ...) __attribute__((weak));

namespace {

using plugkit::FrameHead;

constexpr int kNvsPrefix = 8;  // "NVS\0" and the device's address

// The frame check of a piece that must begin a frame.
int CheckPiece(const unsigned char *d, int n) {
  int p = plugkit::FindFrameHead(d, n);
  if (p < 0) return plugkit::kFrameNoHead;
  FrameHead h;
  plugkit::ReadFrameHead(d + p, &h);
  return plugkit::CheckFrameHead(h, NVS_MAX_FRAME);
}

// Size of a frame whose header begins the piece: frame size + trailer.
int PackageSizeOf(const unsigned char *d, int n) {
  int p = plugkit::FindFrameHead(d, n);
  FrameHead h;
  if (p < 0 || !plugkit::ReadFrameHead(d + p, &h)) return -1;
  return static_cast<int>(h.frameSize) + plugkit::kFrameTrailerLen;
}

void DropPackage(VideoChannel *vc) {
  plugkit::PackageRelease(vc->m_pVideoPack);
  vc->m_pVideoPack = nullptr;
}

// Whether the assembled frame at the start of the package is whole and in
// sequence; counts the reason when it is not.
bool IsValidFrame(VideoChannel *vc, const unsigned char *frame, int expected) {
  FrameHead h;
  if (expected - plugkit::kFrameTrailerLen < plugkit::kFrameHeadLen || !plugkit::ReadFrameHead(frame, &h) ||
      static_cast<int64_t>(h.frameSize) != expected - plugkit::kFrameTrailerLen) {
    ++vc->m_iStats[NVS_STAT_TRAILER_FRAME];
    return false;
  }
  if (h.frameType != 0 && h.frameNo != static_cast<uint32_t>(vc->m_iLastFrameNo) + 1) {
    QXR_LOGI("%s  iFrame :%d   _frameNo:%d\n", "IsValidFrame", vc->m_iLastFrameNo, static_cast<int>(h.frameNo));
    ++vc->m_iStats[NVS_STAT_FRAME_GAPS];
    return false;
  }
  vc->m_iLastFrameNo = static_cast<int>(h.frameNo);
  return true;
}

// Copies the piece behind the bytes held; false (and the frame dropped)
// when it would pass the package.
bool Append(VideoChannel *vc, const unsigned char *d, int n) {
  if (!plugkit::PackageWrite(vc->m_pVideoPack, vc->m_iFrameLen, d, n)) {
    vc->m_iWaitHeader = 1;
    vc->m_iDropFrame = 1;
    ++vc->m_iStats[NVS_STAT_OVERFLOWS];
    DropPackage(vc);
    return false;
  }
  vc->m_iFrameLen += n;
  return true;
}

void Deliver(VideoChannel *vc) {
  void *pkg = vc->m_pVideoPack;
  plugkit::PackageFinish(pkg, vc->m_iFrameLen, vc->m_iFrameCheck);
  ReportChanData(vc, pkg, vc->m_iFrameLen, vc->m_iFrameCheck);
  // The delivery may have reset the stream (and released the package).
  if (vc->m_pVideoPack == pkg) DropPackage(vc);
}

int FrameAssembly(VideoChannel *vc, const unsigned char *d, int n) {
  if (vc->m_iWaitHeader == 1) {
    vc->m_iFrameLen = 0;
    int r = CheckPiece(d, n);
    vc->m_iFrameCheck = r;
    if (r == 0) {
      vc->m_iDropFrame = 0;
      ++vc->m_iStats[NVS_STAT_IFRAMES];
    } else if (r == 1) {
      ++vc->m_iStats[NVS_STAT_PFRAMES];
      if (vc->m_iDropFrame == 1) {
        ++vc->m_iStats[NVS_STAT_WAIT_DROPS];
        return 0;
      }
    } else {
      ++vc->m_iStats[NVS_STAT_HEADER_ERRORS];
      if (r <= -2 && RtMsg_WriteLog) {
        NvsItem *nvs = vc->m_pNvs;
        RtMsg_WriteLog(3, "%s,%d,ip=%s,chn=%d,type=%d", __func__, __LINE__, nvs ? nvs->m_cConnectIp : "NULL",
                       vc->m_iConnectChn, vc->m_iStreamType);
      }
      return 0;
    }
    vc->m_iWaitHeader = 0;
    DropPackage(vc);
    vc->m_pVideoPack = plugkit::PackageCreate(PackageSizeOf(d, n), __LINE__, "AVData_WriteBuffer");
    if (!vc->m_pVideoPack) {
      vc->m_iDropFrame = 1;
      ++vc->m_iStats[NVS_STAT_PACK_FAILS];
      QXR_LOGI("AVData_WriteBuffer   DataPackageCreate   fail  iSize:%d ", PackageSizeOf(d, n));
      SendChanMsgToAll(vc->m_pNvs, vc->m_iChan);
      return 0;
    }
  }
  if (vc->m_iDropFrame == 1 || !vc->m_pVideoPack) {
    DropPackage(vc);
    vc->m_iWaitHeader = 1;
    return 0;
  }
  const bool trailer = n >= plugkit::kFrameTrailerLen && plugkit::IsFrameTrailer(d + n - plugkit::kFrameTrailerLen);
  if (!trailer) {
    Append(vc, d, n);
    return 0;
  }
  vc->m_iWaitHeader = 1;
  const int64_t have = static_cast<int64_t>(vc->m_iFrameLen) + n;
  const int64_t expected = plugkit::FrameTrailerTotal(d + n - plugkit::kFrameTrailerLen);
  if (have != expected) {
    vc->m_iDropFrame = 1;
    ++vc->m_iStats[NVS_STAT_TRAILER_LEN];
    DropPackage(vc);
    QXR_LOGI("AVData_WriteBuffer  iFrameSize=%d iTrueLen=%d", static_cast<int>(expected), static_cast<int>(have));
    nvs_ForceIFrame(vc);
    return 0;
  }
  if (!Append(vc, d, n)) return 0;
  if (!IsValidFrame(vc, plugkit::PackageData(vc->m_pVideoPack), static_cast<int>(expected))) {
    vc->m_iDropFrame = 1;
    DropPackage(vc);
    QXR_LOGI(" ###########AVData_WriteBuffer  IsValidFrame  error");
    nvs_ForceIFrame(vc);
    return 0;
  }
  Deliver(vc);
  return 0;
}

int PictureAssembly(VideoChannel *vc, const unsigned char *d, int n) {
  int size = -1;
  if (n >= 4 && plugkit::LoadU32le(d) == plugkit::kFrameMagic && n >= plugkit::kFrameHeadLen) {
    FrameHead h;
    plugkit::ReadFrameHead(d, &h);
    size = static_cast<int>(h.frameSize) + plugkit::kFrameTrailerLen;
    vc->m_iPicLen = 0;
    vc->m_iPicPieces = 0;
  }
  if (vc->m_iPicPieces == 0 && size >= 0) {
    plugkit::PackageRelease(vc->m_pPicPack);
    vc->m_pPicPack = plugkit::PackageCreate(size, __LINE__, "MJpeg_WriteBuffer");
    if (!vc->m_pPicPack) {
      vc->m_iPicLen = 0;
      vc->m_iPicPieces = 0;
      SendChanMsgToAll(vc->m_pNvs, vc->m_iConnectChn);
      return 0;
    }
  }
  if (!vc->m_pPicPack) return 0;
  if (!plugkit::PackageWrite(vc->m_pPicPack, vc->m_iPicLen, d, n)) {
    vc->m_iPicLen = 0;
    vc->m_iPicPieces = 0;
    plugkit::PackageRelease(vc->m_pPicPack);
    vc->m_pPicPack = nullptr;
    return 0;
  }
  vc->m_iPicLen += n;
  ++vc->m_iPicPieces;
  const bool end = (n == plugkit::kFrameTrailerLen && plugkit::IsFrameTrailer(d)) || vc->m_iPicPieces >= NVS_PIC_MAX_PIECES;
  if (!end) return 0;
  void *pkg = vc->m_pPicPack;
  unsigned char head[plugkit::kFrameHeadLen];
  if (vc->m_iPicLen >= plugkit::kFrameHeadLen) {
    std::memcpy(head, plugkit::PackageData(pkg), sizeof head);
    if (plugkit::LoadU32le(head) == plugkit::kFrameMagic)
      QXR_LOGI(" send pic heat  iRet = %d\n", nvs_ReportPicHeader(vc, head));
  }
  QXR_LOGI("#############iCnt = %d per recv len = %d total len = %d iTail=%d\n", vc->m_iPicPieces, n, vc->m_iPicLen,
           n == plugkit::kFrameTrailerLen ? 1 : 0);
  plugkit::PackageFinish(pkg, vc->m_iPicLen, 0);
  ReportChanData(vc, pkg, vc->m_iPicLen, 0);
  if (vc->m_pPicPack == pkg) {
    plugkit::PackageRelease(pkg);
    vc->m_pPicPack = nullptr;
  }
  vc->m_iPicLen = 0;
  vc->m_iPicPieces = 0;
  return 0;
}

bool IsThird(const VideoChannel *vc, int n) {
  return vc->m_iStreamType == NVS_STREAM_THIRD && vc->m_iChan >= 4 * n && vc->m_iChan < 5 * n;
}

// Whether StreamStart has anything to do (asked for each piece, so that a
// streaming stream asks nothing more).
bool StartOwed(const VideoChannel *vc, int n) {
  return vc->m_iDataState == NVS_DATA_STREAMING &&
         (vc->m_iReportStage == 1 || (vc->m_iReportStage != 2 && IsThird(vc, n)));
}

// What a streaming stream tells once it is admitted: a main stream owes
// its channels the full report, a sub or picture stream reports itself
// connected unless the manager refused it.
void StreamStart(VideoChannel *vc) {
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs) return;
  const int n = nvs->m_iChannelNum;
  if (vc->m_iDataState == NVS_DATA_STREAMING && vc->m_iReportStage == 1) {
    QXR_LOGI("%s, %d, SendAllParamToAll", __func__, __LINE__);
    vc->m_iReportStage = 2;
    if (vc->m_iChan < n) {
      vc->m_iReportPending = 1;
      for (int i = 0; i < NVS_MAX_LINKS; ++i) {
        vc->m_pReportTo[i] = vc->m_IpChan[i];
        vc->m_iReportFlag[i] = 1;
      }
    } else if (vc->m_iChan < 2 * n && vc->m_iNotWanted == 0) {
      ReportChanMsg(nullptr, vc, MSG_CONNECT_SUCCESS);
      vc->m_iState = 0;
    }
  }
  if (IsThird(vc, n) && vc->m_iDataState == NVS_DATA_STREAMING && vc->m_iReportStage != 2) {
    vc->m_iReportStage = 2;
    if (vc->m_iNotWanted == 0) {
      ReportChanMsg(nullptr, vc, MSG_CONNECT_SUCCESS);
      vc->m_iState = 0;
    }
  }
}

}  // namespace

void nvs_StreamAdmitted(VideoChannel *vc) {
  if (!vc || vc->m_iReleasePending) return;
  StreamStart(vc);
  // The receive worker serves the report it may now owe.
  if (vc->m_iReportPending == 1) qxr_Wake(QXR_WAKE_WORKER);
}

int AnalyzeData(qx_connection *conn, const unsigned char *payload, int room, int len) {
  VideoChannel *vc = conn ? conn->channel : nullptr;
  if (!conn || !payload || !vc) return QXR_ERR;
  vc->m_iNoDataSecs = 0;
  if (conn->type == QXCONN_COMMAND) return QXR_OK;
  if (len > NVS_BIG_PIECE) QXR_LOGI("%s %d piece of %d bytes", __func__, __LINE__, len);
  if (len > NVS_MAX_PIECE) {
    nvs_ForceIFrame(vc);
    return QXR_ERR;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs) return QXR_ERR;
  const int n = nvs->m_iChannelNum;
  if (vc->m_iDataState == NVS_DATA_ANNOUNCED && vc->m_iIpChanNum > 0) {
    // The admission weighs what this device's other streams use now. The
    // stream streams at once; what its start tells the manager waits for
    // the answer, which comes once the work lock is let go.
    nvs_NoteNetCost(nvs);
    vc->m_iDataState = NVS_DATA_STREAMING;
    vc->m_iBackoff = 0;
    nvs_AskAdmission(vc, 1);
    QXR_LOGI("%s, %d, not SendAllParamToAll", __func__, __LINE__);
  }
  if (StartOwed(vc, n) && !videochannel_starting(vc)) StreamStart(vc);
  const bool third = IsThird(vc, n);
  const unsigned char *d = payload;
  int size = len;
  if (room > 3 && size >= kNvsPrefix && std::memcmp(d, "NVS", 4) == 0) {
    d += kNvsPrefix;
    size -= kNvsPrefix;
  }
  if (size < 1) return QXR_OK;
  if (third) return PictureAssembly(vc, d, size);
  if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) {
    ReportChanData(vc, const_cast<unsigned char *>(d), size, vc->m_iFrameCheck);
    return QXR_OK;
  }
  return FrameAssembly(vc, d, size);
}

int inner_ResetFrameAssembly(VideoChannel *vc) {
  if (!vc) return QXR_OK;
  plugkit::PackageRelease(vc->m_pVideoPack);
  vc->m_pVideoPack = nullptr;
  plugkit::PackageRelease(vc->m_pPicPack);
  vc->m_pPicPack = nullptr;
  vc->m_iWaitHeader = 1;
  vc->m_iFrameLen = 0;
  vc->m_iDropFrame = 0;
  vc->m_iFrameCheck = 0;
  vc->m_iLastFrameNo = 0;
  vc->m_iPicLen = 0;
  vc->m_iPicPieces = 0;
  vc->m_iDataState = NVS_DATA_CLOSED;
  vc->m_iNotWanted = 0;
  videochannel_forget(vc);  // an answer still on its way is for the stream before
  return QXR_OK;
}

void ReportChanData(VideoChannel *vc, void *pkg, int len, int frameType) {
  if (!vc) return;
  if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) {
    // Playback pieces go to the playback callback of a playback session,
    // once the lock is let go (a non-zero answer then ends the session).
    if (vc->m_iReportStage == 0) vc->m_iReportStage = 1;
    vc->m_iDataState = NVS_DATA_STREAMING;
    nvs_VodData(vc, pkg, len);
  } else if (gQxNvsModule.m_cbData && vc->m_iIpChanNum > 0) {
    ++vc->m_iFrameCount;
    nvs_ReportFrame(vc, pkg, len, frameType);
  }
}

int nvs_ReportPicHeader(VideoChannel *vc, const void *header) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  if (!header) {
    QXR_LOGE("_pArg:%p ", header);
    return QXR_ERR_ARG;
  }
  QXR_LOGI("%s,%d,_pMChan=%p,_pArg=%p", __func__, __LINE__, static_cast<void *>(vc), header);
  QXR_LOGI("%s,%d,m_iChan=%d", __func__, __LINE__, vc->m_iChan);
  int ret = _inner_SendData(vc->m_Connect, header, plugkit::kFrameHeadLen);
  QXR_LOGI("%s,%d,iRet=%d", __func__, __LINE__, ret);
  return ret;
}

}  // namespace qxravlon
