// Bounded recursive-descent JSON reader and the vendors' one-line writer.
#include "vendor/vendor_json.h"

#include <stdio.h>
#include <stdlib.h>

namespace onvif {
namespace vjson {
namespace {

// The outermost value is parsed at depth 0 and only a depth above 32 is refused, so a number
// inside 32 nested arrays still parses and one inside 33 does not. The limit bounds the recursion
// of Parse, and with it the stack that hostile or broken input can use up.
constexpr int kMaxDepth = 32;
constexpr int kMaxValues = 4096;

// Cursor over the bytes from `p` up to `end`, which need no terminating zero, so each read is
// preceded by a bounds check. A method that fails may leave `p` in mid-token; there is no
// backtracking, and the whole parse is given up.
struct Reader {
  const char *p;
  const char *end;
  int values = 0;

  void Space() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  // Does not look at what follows the word: "truex" passes here and fails in the caller, which
  // finds 'x' where a comma, a closing bracket or the end must be.
  bool Literal(const char *word) {
    for (const char *w = word; *w; ++w, ++p)
      if (p >= end || *p != *w) return false;
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Moves `p` only on success. "00e9" gives 0xE9, or 233.
  bool Hex4(unsigned *out) {
    if (end - p < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = Hex(p[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    p += 4;
    *out = v;
    return true;
  }
  // Picks the shortest UTF-8 form by range: 0x20AC falls below 0x10000 and becomes the three bytes
  // E2 82 AC. The surrogate arithmetic in String keeps `cp` at or below 0x10FFFF, so four bytes
  // suffice.
  static void Utf8(unsigned cp, std::string *out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // Appends to `out` without clearing it, so callers pass an empty string. The closing quote is
  // consumed too.
  bool String(std::string *out) {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end && *p != '"') {
      unsigned char c = static_cast<unsigned char>(*p);
      // Raw control characters must come escaped. The unsigned type matters: as a signed char, a
      // UTF-8 byte of 0x80 or more would be negative and be refused here.
      if (c < 0x20) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++p;
        continue;
      }
      if (++p >= end) return false;
      char e = *p++;
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned lo = 0;
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            if (!Hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          Utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    if (p >= end) return false;
    ++p;
    return true;
  }
  // Collects any run of number characters and leaves the grammar to strtod, which must use up the
  // whole run: "1-2" or "1e" stops early and is refused.
  bool Number(Value *v) {
    const char *start = p;
    if (p < end && *p == '-') ++p;
    bool digits = false;
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')) {
      digits = digits || (*p >= '0' && *p <= '9');
      ++p;
    }
    if (!digits || p - start > 40) return false;
    // strtod needs a terminated text, which the input need not be, hence the copy. The
    // 40-character limit above keeps it and its zero inside the buffer.
    char buf[48];
    size_t n = static_cast<size_t>(p - start);
    for (size_t i = 0; i < n; ++i) buf[i] = start[i];
    buf[n] = 0;
    char *stop = nullptr;
    v->number = strtod(buf, &stop);
    if (stop != buf + n) return false;
    v->type = kNumber;
    return true;
  }
  // `values` counts over the whole document while `depth` follows one branch, so wide input is
  // bounded as well as deep input.
  bool Parse(Value *v, int depth) {
    if (depth > kMaxDepth || ++values > kMaxValues) return false;
    Space();
    if (p >= end) return false;
    switch (*p) {
      case '{':
      case '[': {
        bool object = *p == '{';
        char close = object ? '}' : ']';
        v->type = object ? kObject : kArray;
        ++p;
        Space();
        if (p < end && *p == close) {
          ++p;
          return true;
        }
        // A comma commits to another member, so "[1,]" fails: the next pass meets ']' and Number
        // finds no digits.
        for (;;) {
          std::pair<std::string, Value> m;
          Space();
          if (object) {
            if (!String(&m.first)) return false;
            Space();
            if (p >= end || *p++ != ':') return false;
          }
          if (!Parse(&m.second, depth + 1)) return false;
          // Repeated names are all stored, in input order; Get then returns the first.
          v->members.push_back(std::move(m));
          Space();
          if (p >= end) return false;
          if (*p == ',') {
            ++p;
            continue;
          }
          if (*p++ != close) return false;
          return true;
        }
      }
      case '"': v->type = kString; return String(&v->text);
      case 't': v->type = kTrue; return Literal("true");
      case 'f': v->type = kFalse; return Literal("false");
      case 'n': v->type = kNull; return Literal("null");
      default: return Number(v);
    }
  }
};

}  // namespace

const Value *Value::Get(const char *name) const {
  if (type != kObject) return nullptr;
  for (const auto &m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

// `root` is reset first and filled during parsing, so after a false return it may hold a partial
// tree and must not be used. Empty input is refused.
bool Parse(const char *data, size_t len, Value *root) {
  if (!data || !root) return false;
  *root = Value();
  Reader r{data, data + len};
  if (!r.Parse(root, 0)) return false;
  // White space is skipped before the zeros, not after them: "{}" followed by a newline and a zero
  // passes, a zero followed by a newline does not.
  r.Space();
  while (r.p < r.end && *r.p == '\0') ++r.p;  // a terminated buffer
  return r.p == r.end;
}

// Works on bytes: those of 0x80 and above pass unchanged, so UTF-8 text stays as it is.
std::string Quote(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          snprintf(esc, sizeof(esc), "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// `value` goes in as it stands, so it must already be JSON: the result of Quote or Object, or a
// bare number or literal.
std::string Member(const char *name, const std::string &value) { return Quote(name) + " : " + value; }

// The result can serve as the value of another Member, which is how objects nest.
std::string Object(const std::vector<std::string> &members) {
  std::string out = "{ ";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += members[i];
  }
  return out + " }";
}

}  // namespace vjson
}  // namespace onvif
