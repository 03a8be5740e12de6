// Small bounded JSON reader and the one-line writer of the vendor
// protocols' JSON requests ("{ " members ", " " }", members "name" : value).
#ifndef ONVIF_VENDOR_JSON_H
#define ONVIF_VENDOR_JSON_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

namespace onvif {
namespace vjson {

enum Type { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Value {
  Type type = kNull;
  double number = 0;
  std::string text;                                   // kString, unescaped
  std::vector<std::pair<std::string, Value>> members; // kObject (kArray: empty names)
  const Value *Get(const char *name) const;           // a member of an object, or null
  bool IsString() const { return type == kString; }
  bool IsNumber() const { return type == kNumber; }
  bool IsBool() const { return type == kTrue || type == kFalse; }
};

// Parses `len` bytes (trailing white space allowed); false on malformed
// input, nesting deeper than 32 or more than 4096 values.
bool Parse(const char *data, size_t len, Value *root);

// Writer pieces: a quoted, escaped text; a member; an object of members.
std::string Quote(const std::string &text);
std::string Member(const char *name, const std::string &value);
std::string Object(const std::vector<std::string> &members);

}  // namespace vjson
}  // namespace onvif

#endif
