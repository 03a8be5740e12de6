// Firmware upgrade: the start command opens the file, then the device pulls
// it chunk by chunk (984 bytes behind an 8-byte head, a 16-bit sum at the
// end) and gets an end packet with the sum of every byte sent once. One
// upgrade runs at a time in the whole plug-in; its file belongs to the
// device that started it and is only read under the upgrade lock.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "plugkit/byte_reader.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

namespace {

// These bytes open both packet kinds. In a chunk, bytes 4 to 7 hold a 16-bit index and a 16-bit
// length; in the end packet the same four bytes are one 32-bit sum.
constexpr unsigned char kMark[4] = {0x50, 0x52, 0x4F, 0xFF};
constexpr int kChunkHead = 8;
constexpr int kChunkSum = 2;
constexpr int kEndPacket = 8;

struct Upgrade {
  std::mutex lock;
  FILE *file = nullptr;
  // Set and cleared together with the file. It is a bare pointer that may outlive its device, so
  // it is compared freely but followed only after nvs_IsValidItem has accepted it.
  NvsItem *owner = nullptr;
  unsigned total = 0;
  uint32_t sum = 0;
};

Upgrade &U() {
  static Upgrade u;
  return u;
}

// The caller must hold the lock. The total and the sum stay, so the two getters still answer after
// an upgrade has ended.
void CloseLocked(Upgrade &u) {
  if (u.file) std::fclose(u.file);
  u.file = nullptr;
  u.owner = nullptr;
}

// The refusals of both upgrade steps: -2 for a device that is not logged
// on, -3 without a file of this device.
int Check(const NvsItem *item, const Upgrade &u) {
  if (!item || item->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("pNvs=%p", static_cast<const void *>(item));
    return QXR_ERR_ARG;
  }
  if (!u.file || u.owner != item) {
    QXR_LOGE("NULL == fUpgrate");
    return QXR_ERR_OBJECT;
  }
  return QXR_OK;
}

}  // namespace

int nvs_IpcUpdate(VideoChannel *vc, const char *fileName) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !fileName) {
    QXR_LOGE("pChan=%p,_pcFileName=%p", static_cast<void *>(vc), static_cast<const void *>(fileName));
    return QXR_ERR_ARG;
  }
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  if (vc->m_iIpChanNum <= 0 || !vc->m_IpChan[0]) {
    QXR_LOGE("NULL == pChan->m_IpChan[0]");
    return QXR_ERR_STATE;
  }
  Upgrade &u = U();
  std::lock_guard<std::mutex> g(u.lock);
  // Another device's running upgrade is not taken over.
  if (u.file && u.owner != nvs && nvs_IsValidItem(u.owner) && u.owner->m_iUpgradeFlag) {
    QXR_LOGE("upgrade of another device running");
    return QXR_ERR;
  }
  CloseLocked(u);
  u.file = std::fopen(fileName, "rb");
  if (!u.file) {
    QXR_LOGE("NULL == fUpgrate");
    return QXR_ERR_SEND;
  }
  u.owner = nvs;
  nvs->m_pCmdChan = vc->m_IpChan[0];
  qxrcmd::CmdText t(nvs, std::strstr(fileName, ".box") ? "PROXY\tCMD\tWEBUPGRADE\tBEGIN" : "PROXY\tCMD\tPROUPGRADE\tBEGIN");
  int ret = t.Send(nvs);
  // The flag that keeps other devices out is set only after the begin text went out; a failed send
  // gives the file up at once.
  if (ret != QXR_OK) {
    CloseLocked(u);
    return ret;
  }
  nvs->m_iUpgradeFlag = 1;
  nvs->m_iUpgradeTimeout = NVS_UPGRADE_SECONDS;
  return ret;
}

int _inner_CmdSendUpgrateLength(NvsItem *item, int kind) {
  Upgrade &u = U();
  std::lock_guard<std::mutex> g(u.lock);
  int r = Check(item, u);
  if (r != QXR_OK) return r;
  std::fseek(u.file, 0, SEEK_END);
  long size = std::ftell(u.file);
  std::fseek(u.file, 0, SEEK_SET);
  if (size < 0) size = 0;
  // Rounds up to whole chunks: 2000 bytes give 2 full chunks and 32 left over, so 3; 1968 bytes
  // give exactly 2. An empty file, or one whose size can't be read, gives 0.
  u.total = static_cast<unsigned>(size / NVS_UPGRADE_CHUNK + (size % NVS_UPGRADE_CHUNK ? 1 : 0));
  // The end sum starts afresh with each length request, before the first chunk is added.
  u.sum = 0;
  QXR_LOGI("%s %d lenth :%ld total :%u", __func__, __LINE__, size, u.total);
  qxrcmd::CmdText t(item, kind == NVS_UPGRADE_WEB ? "PROXY\tCMD\tWEBUPGRADE\tLENGTH" : "PROXY\tCMD\tPROUPGRADE\tLENGTH");
  t.Int(static_cast<int>(u.total));
  return t.Send(item);
}

int _inner_CmdSendUpgrateData(NvsItem *item, unsigned index, int repeat) {
  Upgrade &u = U();
  std::lock_guard<std::mutex> g(u.lock);
  if (!item || item->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("pNvs=%p", static_cast<void *>(item));
    return QXR_ERR_ARG;
  }
  if (u.owner != item) {
    QXR_LOGE("fUpgrate == NULL !!!");
    return QXR_ERR_OBJECT;
  }
  item->m_iUpgradeTimeout = NVS_UPGRADE_SECONDS;
  unsigned char packet[kChunkHead + NVS_UPGRADE_CHUNK + kChunkSum];
  std::memcpy(packet, kMark, sizeof kMark);
  // Offsets count from index 0. With a total of 3, indexes 0 to 2 carry the file, 3 reads past its
  // end and goes out as an empty chunk, and 4 gets the end packet.
  if (index > u.total) {
    QXR_LOGI("%s %d cur:%u total :%u  over", __func__, __LINE__, index, u.total);
    plugkit::StoreU32le(packet + 4, u.sum);
    return _inner_SendData(item->m_CmdConnect, packet, kEndPacket);
  }
  QXR_LOGI("%s %d cur:%u total :%u   right", __func__, __LINE__, index, u.total);
  if (!u.file) {
    QXR_LOGE("fUpgrate == NULL !!!");
    return QXR_ERR_OBJECT;
  }
  size_t n = 0;
  if (std::fseek(u.file, static_cast<long>(index) * NVS_UPGRADE_CHUNK, SEEK_SET) == 0)
    n = std::fread(packet + kChunkHead, 1, NVS_UPGRADE_CHUNK, u.file);
  plugkit::StoreU16le(packet + 4, static_cast<uint16_t>(index));
  // The length covers head, data and sum: 994 for a full chunk, 10 for an empty one.
  plugkit::StoreU16le(packet + 6, static_cast<uint16_t>(n + 10));
  // Runs over the head as well, so index and length must be stored before this loop.
  unsigned sum = 0;
  for (size_t i = 0; i < kChunkHead + n; ++i) sum += packet[i];
  plugkit::StoreU16le(packet + kChunkHead + n, static_cast<uint16_t>(sum));
  // A chunk asked for again is left out, as its data is already in the end sum. Head bytes are not
  // counted here.
  if (!repeat)
    for (size_t i = 0; i < n; ++i) u.sum += packet[kChunkHead + i];
  return _inner_SendData(item->m_CmdConnect, packet, static_cast<int>(kChunkHead + n + kChunkSum));
}

void nvs_UpgradeEnd(NvsItem *item) {
  Upgrade &u = U();
  std::lock_guard<std::mutex> g(u.lock);
  // A device that doesn't own the upgrade leaves it untouched.
  if (u.owner == item) CloseLocked(u);
}

int nvs_UpgradeTotal(void) {
  std::lock_guard<std::mutex> g(U().lock);
  return static_cast<int>(U().total);
}

uint32_t nvs_UpgradeSum(void) {
  std::lock_guard<std::mutex> g(U().lock);
  return U().sum;
}

// Takes the upgrade lock through nvs_UpgradeEnd, so it must not be called with that lock held.
void nvs_DeviceCmdsReset(NvsItem *nvs) {
  if (!nvs) return;
  nvs_UpgradeEnd(nvs);
  nvs->m_iUpgradeFlag = 0;
  nvs->m_iTalkState = 0;
  nvs->m_iTalkPending = 0;
  nvs->m_pCmdChan = nullptr;
  ++nvs->m_uiSessionGen;
}

}  // namespace qxravlon
