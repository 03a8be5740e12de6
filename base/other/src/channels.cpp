// Channel numbering: channel sets between the GUI's layout, the recorder's
// list and the network set, channel kinds, channel-list texts; the audio
// output frame, the configured-channel test and the web's alarm link.
#define QX_SRC "src/channels"

#include <cstdio>
#include <cstring>

#include "other_internal.h"
#include "other_osd.h"
#include "qx_assert.h"
#include "qx_chaninfo.h"
#include "qx_string.h"
#include "qxhost_sys.h"

namespace {

// Converts between lists of channel numbers and several forms of channel set, and maps a channel
// number to its kind. A list is an array with a separate count: ClearList empties it, then
// FlagsToList or a loop appends, while ListToSet goes the other way. ChannelCount asks the
// configuration on each call and limits how much of a set is read. The rest looks up audio frame
// sizes, tests an IP channel record and rewrites an alarm record in place. Callers own the
// buffers, and no state is kept here.
constexpr int kWordBits = 32;
constexpr int kBitChnFlags = 13;   // channels a single bit word can name
constexpr int kListTextBelow = 14; // channel-list texts name channels below this
constexpr int kServerTypeNone = 6;

// Kinds of the five channel blocks of N channels each.
constexpr int kBlockKinds[] = {0, 3, 1, 2, 6};

// A negative configured number becomes 0, so loops over channels do nothing and ChannelToType
// needs just one test before it divides.
int ChannelCount() {
  int n = Cfg_gChannelNumber();
  return n > 0 ? n : 0;
}

void ClearList(int *count, int *list) {
  *count = 0;
  // Clears DVR_LIST_CLEARED entries whatever the channel count, so list must be at least that
  // long. Unused entries look like channel 0; the count tells them apart.
  std::memset(list, 0, DVR_LIST_CLEARED * sizeof *list);
}

// Flags (one word per channel, bit 0) of channels below `limit` to the list.
void FlagsToList(const uint32_t *flags, int limit, int *count, int *list) {
  for (int ch = 0; ch < limit; ++ch)
    if (flags[ch] & 1u) list[(*count)++] = ch;
}

int PopCount(uint32_t v) { return __builtin_popcount(v); }

// Clears a set of `words` words and sets the bit of each listed channel the
// set can hold (GUI layout: bit ch / 32 of word ch % 32; network layout: bit
// ch % 32 of word ch / 32). Setting, not adding: a repeat changes nothing.
void ListToSet(int count, const int *list, uint32_t *set, int words, bool guiLayout) {
  std::memset(set, 0, static_cast<size_t>(words) * sizeof *set);
  for (int i = 0; i < count; ++i) {
    const int ch = list[i];
    if (ch < 0 || ch >= words * kWordBits) continue;
    // Channel 37 goes to word 5, bit 1 in the GUI layout and to word 1, bit 5 in the network
    // layout.
    const int word = guiLayout ? ch % kWordBits : ch / kWordBits;
    const int bit = guiLayout ? ch / kWordBits : ch % kWordBits;
    set[word] |= 1u << bit;
  }
}

struct AudioFrame {
  int length, samples;
};
// Up to two encoder types share the same frames; a row for a single type names it twice.
struct AudioRow {
  int types[2];
  AudioFrame frames[4];  // {0, 0} ends a row early
};
// Stands for whatever frame length is given; type 22 uses it to yield 1024 samples.
constexpr int kAnyLength = -1;
constexpr AudioRow kAudioFrames[] = {
    {{1, 2}, {{84, 80}, {164, 160}, {324, 320}, {484, 480}}},
    {{3, 3}, {{48, 80}, {168, 320}, {248, 480}}},
    {{5, 37}, {{34, 80}, {124, 320}}},
    {{6, 38}, {{44, 80}, {164, 320}}},
    {{7, 39}, {{54, 80}, {204, 320}}},
    {{21, 21}, {{32, 80}, {64, 160}}},
    {{22, 22}, {{kAnyLength, 1024}}},
    {{35, 35}, {{46, 80}, {166, 320}}},
    {{36, 36}, {{24, 80}, {84, 320}}},
};
constexpr int kAudioTypeMax = 39;

constexpr int kAlarmTypeVca = 4;
constexpr int kAlarmTypeWebVca = 20;
constexpr int kVcaTypeA = 9;
constexpr int kVcaTypeB = 17;

}  // namespace

void GuiChannels2DvrChannels(const uint32_t *guiSet, int *count, int *list) {
  QX_CHECK_VOID(guiSet != nullptr);
  QX_CHECK_VOID(count != nullptr);
  QX_CHECK_VOID(list != nullptr);
  ClearList(count, list);
  // Rounds up to whole groups of 32, one per bit position: 40 channels give 2 groups, so bits 0
  // and 1 of the words are read. The limit on g below keeps the shift under 32.
  const int groups = (ChannelCount() + kWordBits - 1) / kWordBits;
  // With the bit position in the outer loop, channels 0 to 31 are listed before 32 and up. Bit 1
  // of word 5 gives 5 + 32 * 1 = 37.
  for (int g = 0; g < groups && g < kWordBits; ++g)
    for (int w = 0; w < GUI_CHANNEL_WORDS; ++w)
      if (guiSet[w] & (1u << g)) list[(*count)++] = w + kWordBits * g;
}

// Here flags holds one word per channel, not the packed set that DvrChannels2NetChannels writes,
// so the output of one cannot be fed to the other.
void NetChannels2DvrChannels(const uint32_t *flags, int *count, int *list) {
  QX_CHECK_VOID(flags != nullptr);
  QX_CHECK_VOID(count != nullptr);
  QX_CHECK_VOID(list != nullptr);
  ClearList(count, list);
  FlagsToList(flags, ChannelCount(), count, list);
}

void DvrChannels2NetChannels(int count, const int *list, uint32_t *netSet) {
  QX_CHECK_VOID(netSet != nullptr);
  // An empty list may be NULL; the set is still cleared, because ListToSet does that before its
  // loop.
  QX_CHECK_VOID(list != nullptr || count <= 0);
  ListToSet(count, list, netSet, NET_CHANNEL_WORDS, false);
}

void DvrChannels2GuiChannels(int count, const int *list, uint32_t *guiSet) {
  QX_CHECK_VOID(guiSet != nullptr);
  QX_CHECK_VOID(list != nullptr || count <= 0);
  ListToSet(count, list, guiSet, GUI_CHANNEL_WORDS, true);
}

void GetChnNOfromBitChn(const uint32_t *bitSet, int *list, int *count) {
  OTHER_LOG(QX_LOG_INFO, "%s : %d ", __func__, __LINE__);
  QX_CHECK_VOID(bitSet != nullptr);
  QX_CHECK_VOID(list != nullptr);
  QX_CHECK_VOID(count != nullptr);
  // decimal2binaryEx writes up to a whole word of flags; only 13 count.
  int flags[kWordBits] = {};
  const unsigned int word = bitSet[0] & ((1u << kBitChnFlags) - 1);
  decimal2binaryEx(&word, flags, kBitChnFlags);
  OTHER_LOG(QX_LOG_INFO, "%s : %d ", __func__, __LINE__);
  uint32_t asWords[kBitChnFlags];
  for (int i = 0; i < kBitChnFlags; ++i) asWords[i] = static_cast<uint32_t>(flags[i]);
  ClearList(count, list);
  const int n = ChannelCount();
  // The smaller of the configured number and 13 bounds the scan, so bits of channels that are not
  // configured are ignored.
  FlagsToList(asWords, n < kBitChnFlags ? n : kBitChnFlags, count, list);
  OTHER_LOG(QX_LOG_INFO, "%s : %d ", __func__, __LINE__);
}

// n plays two parts: the number of words read and the number of low bits counted in each. With n =
// 4, bits 0 to 3 of words[0] to words[3] are counted.
int GetChnNumFromChannellist(const uint32_t *words, int n) {
  if (words == nullptr || n <= 0) return 0;
  // A shift by 32 is undefined, so from 32 up the mask is written out as all ones.
  const uint32_t mask = n >= kWordBits ? ~0u : (1u << n) - 1;
  int total = 0;
  for (int i = 0; i < n; ++i) total += PopCount(words[i] & mask);
  return total;
}

// Writes either a plain number or a comma-separated list. A nonzero count is printed as it is and
// the bits are ignored. A count of 0 asks for the list: base 1 with bits 0 and 2 of the first word
// gives "1,3" and stores 2 in countOut.
int GenerateChannellist(int count, int base, const uint32_t *bitWords, char *text, int size, int *countOut) {
  QX_CHECK(bitWords != nullptr, -1);
  QX_CHECK(text != nullptr, -1);
  if (count < 0 || size <= 0) return -1;
  long long bits = 0;
  for (int i = 0; i < GUI_CHANNEL_WORDS; ++i) bits += PopCount(bitWords[i]);
  // With count 0, no bits and base 0 the text is "0". With base 1 the sum is 1, so the list branch
  // runs and leaves an empty text.
  if (count != 0 || bits + base < 1) {
    int n = std::snprintf(text, static_cast<size_t>(size), "%d", count);
    if (n < 0 || n >= size) return -1;
    if (countOut) *countOut = count;
    return 0;
  }
  int used = 0, listed = 0;
  text[0] = '\0';
  for (int i = 0; i < GUI_CHANNEL_WORDS; ++i) {
    for (int b = 0; b < kWordBits; ++b) {
      if ((bitWords[i] & (1u << b)) == 0) continue;
      const long long ch = static_cast<long long>(base) + kWordBits * i + b;
      // Skipped channels are not counted either, so countOut matches the numbers in the text.
      if (ch >= kListTextBelow) continue;
      int n = std::snprintf(text + used, static_cast<size_t>(size - used), listed ? ",%lld" : "%lld", ch);
      // snprintf returns the length it needed, so a result that reaches the remaining space means
      // the text was cut. countOut then stays unwritten.
      if (n < 0 || n >= size - used) return -1;
      used += n;
      ++listed;
    }
  }
  if (countOut) *countOut = listed;
  return 0;
}

int ChannelToType(int channel, int *number) {
  QX_CHECK(number != nullptr, 0);
  const int n = ChannelCount();
  if (channel >= 0 && n > 0) {
    // With n = 16, channel 35 is in block 2, so the kind is 1 and the number 3. Past the fifth
    // block the result is 0, which is also the kind of block 0, and number is left as it was.
    const int block = channel / n;
    if (block < static_cast<int>(sizeof kBlockKinds / sizeof kBlockKinds[0])) {
      *number = channel % n;
      return kBlockKinds[block];
    }
  }
  return 0;
}

// Returns 0 for a configured channel and -1 otherwise, so the result must not be used as a truth
// value.
int IsIpChanConfiged(const TIpChanInfor *info) {
  if (info == nullptr || info->m_iEnable == 0 || info->m_iServerType == kServerTypeNone) return -1;
  if (std::strncmp(info->m_strIp, "0.0.0.0", sizeof info->m_strIp) == 0) return -1;
  return 0;
}

int AudioFramLenToAoPoiNum(int encoderType, int frameLength) {
  // Only the low byte selects the row; higher bits of encoderType are ignored.
  const int type = encoderType & 0xFF;
  if (type < 1 || type > kAudioTypeMax) return -1;
  for (const auto &row : kAudioFrames) {
    if (row.types[0] != type && row.types[1] != type) continue;
    for (const auto &f : row.frames) {
      // Must come before the length test: a frameLength of 0 would otherwise match the {0, 0}
      // filler and return 0 instead of -1.
      if (f.samples == 0) break;
      if (f.length == kAnyLength || f.length == frameLength) return f.samples;
    }
    return -1;
  }
  return -1;
}

void AlarmLinkNvr2Web(TAlarmLink *record) {
  QX_CHECK_VOID(record != nullptr);
  const char *kFormat = "%s : %d %s  m_iAlarmType : %d  m_iRuleNO:%d  m_iSceneNO:%d  m_iVcaType: %d ";
  OTHER_LOG(QX_LOG_INFO, kFormat, __func__, __LINE__, "IN", record->m_iAlarmType, record->m_iRuleNO,
            record->m_iSceneNO, record->m_iVcaType);
  // Other records pass through unchanged. A converted record has type 20, so a second call does
  // not alter it again.
  if (record->m_iAlarmType == kAlarmTypeVca &&
      (record->m_iVcaType == kVcaTypeA || record->m_iVcaType == kVcaTypeB) && record->m_iRuleNO > 0) {
    record->m_iAlarmType = kAlarmTypeWebVca;
    // Rule 1 becomes 0 and higher rules become 1. This has to read m_iRuleNO before the next line
    // clears it.
    record->m_iVcaType = record->m_iRuleNO == 1 ? 0 : 1;
    record->m_iRuleNO = 0;
  }
  OTHER_LOG(QX_LOG_INFO, kFormat, __func__, __LINE__, "OUT", record->m_iAlarmType, record->m_iRuleNO,
            record->m_iSceneNO, record->m_iVcaType);
}
