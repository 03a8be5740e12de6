// Field maps of the incoming messages. A message's layout is one table of
// rows, each naming the argument position a field stands at and the field
// of the record it fills; ParseFields walks the table. The two bounds checks
// live here: an argument position at or past argc reads as missing (0),
// however large a count made it, and a map with a row outside its record
// does not compile (MapOf).
#ifndef QXR_MSG_FIELD_MAP_H
#define QXR_MSG_FIELD_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

// The arguments of a message. `shift` 1 reads a form that leaves out the
// first field: every position is one place earlier; -1 a form with a word
// in front: every position one place later.
struct MsgArgs {
  char **argv;
  int argc;
  int shift;
  const char *Str(long long pos) const {
    const long long i = pos - shift;
    return argv && i >= 0 && i < argc ? argv[i] : nullptr;
  }
  bool Has(long long pos) const { return Str(pos) != nullptr; }
  int Int(long long pos) const { return qx_atoi(Str(pos)); }
};

// How an argument becomes its field.
enum class Conv : uint8_t {
  kInt,   // a 32-bit word
  kByte,  // one byte: the number's low 8 bits
  kLow8,  // a 32-bit word holding the number's low 8 bits
  kHalf,  // a 16-bit word: the number's low 16 bits
};

constexpr size_t WidthOf(Conv c) { return c == Conv::kByte ? 1u : c == Conv::kHalf ? 2u : 4u; }

// Where a field's argument stands: at a fixed position, or that many places
// after a point list's count as sent (the caller gives the count).
enum class From : uint8_t { kFixed, kAfterList };

struct FieldRow {
  int32_t pos;
  uint32_t at;  // byte offset in the record (records pass 64 KiB)
  From from;
  Conv conv;
  uint8_t width;  // bytes of the field
};

constexpr FieldRow MakeField(int pos, size_t at, size_t width, Conv conv = Conv::kInt, From from = From::kFixed) {
  return FieldRow{pos, static_cast<uint32_t>(at), from, conv, static_cast<uint8_t>(width)};
}

// A row filling `member` of `Rec` from argument `pos`; optional: the
// conversion, then From::kAfterList.
#define QXR_FIELD(Rec, member, pos, ...) \
  ::qxravlon::qxrmsg::MakeField(pos, offsetof(Rec, member), sizeof(std::declval<Rec &>().member), ##__VA_ARGS__)

// Every row lies inside a record of `Rec` and has the width its conversion
// writes.
template <typename Rec, size_t M>
constexpr bool FieldsFit(const FieldRow (&map)[M]) {
  for (size_t i = 0; i < M; ++i) {
    const FieldRow &f = map[i];
    if (f.pos < 0) return false;
    if (f.width != WidthOf(f.conv)) return false;
    if (static_cast<size_t>(f.at) + f.width > sizeof(Rec)) return false;
  }
  return true;
}

// Not constexpr: reached while a map is built at compile time, it stops the
// build.
inline void FieldRowOutsideItsRecord() {}

// A message's field map: its rows and the record they fill.
template <typename Rec, size_t M>
struct FieldMap {
  FieldRow rows[M];
};

// Builds the map of `Rec` from its rows, checked (FieldsFit) when the
// constexpr map is compiled:
//   constexpr auto kMap = MapOf<Rec>({QXR_FIELD(Rec, m_iA, 1), ...});
template <typename Rec, size_t M>
constexpr FieldMap<Rec, M> MapOf(const FieldRow (&rows)[M]) {
  if (!FieldsFit<Rec>(rows)) FieldRowOutsideItsRecord();
  FieldMap<Rec, M> m{};
  for (size_t i = 0; i < M; ++i) m.rows[i] = rows[i];
  return m;
}

// Fills `rec` from the arguments, row by row. `listCount` is the count as
// sent of the point list that the kAfterList rows follow.
template <typename Rec, size_t M>
void ParseFields(const MsgArgs &a, const FieldMap<Rec, M> &map, Rec *rec, long long listCount = 0) {
  unsigned char *base = reinterpret_cast<unsigned char *>(rec);
  for (const FieldRow &f : map.rows) {
    const int v = a.Int(f.pos + (f.from == From::kAfterList ? listCount : 0));
    if (f.conv == Conv::kByte) {
      base[f.at] = static_cast<uint8_t>(v & 0xff);
      continue;
    }
    if (f.conv == Conv::kHalf) {
      if constexpr (sizeof(Rec) >= sizeof(uint16_t)) {
        const uint16_t h = static_cast<uint16_t>(v & 0xffff);
        std::memcpy(base + f.at, &h, sizeof h);
      }
      continue;
    }
    if constexpr (sizeof(Rec) >= sizeof(int32_t)) {  // a record of bytes has no word rows
      const int32_t w = f.conv == Conv::kLow8 ? (v & 0xff) : v;
      std::memcpy(base + f.at, &w, sizeof w);
    }
  }
}

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
