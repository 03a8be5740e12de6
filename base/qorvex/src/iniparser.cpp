// INI layer: load keeps comments, blank lines and remarks with their owner
// (the section or key before them); dump writes them back in place.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iniparser.h"

int dictionary_add_comment(dictionary *d, uint32_t ownerHash, const char *text, int type);

namespace {

// The string functions' work, into a caller's buffer of INI_TEXT_MAX + 1
// bytes; the exported forms keep their static buffers for callers only, so
// the parser itself needs no lock.
void lower_into(const char *text, char *out) {
  size_t i = 0;
  for (; text[i] && i < INI_TEXT_MAX; ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  out[i] = '\0';
}

void crop_into(const char *text, char *out) {
  std::snprintf(out, INI_TEXT_MAX + 1, "%s", text);
  size_t n = std::strlen(out);
  while (n > 0 && std::isspace(static_cast<unsigned char>(out[n - 1]))) out[--n] = '\0';
}

std::string lower(const char *text) {
  char buf[INI_TEXT_MAX + 1];
  lower_into(text, buf);
  return buf;
}

// Owner name of a comment: "section:key", the section alone, the key alone
// before any section, or none.
uint32_t owner_hash(const char *section, const char *key) {
  bool hasSection = section && section[0];
  bool hasKey = key && key[0];
  if (!hasSection && !hasKey) return INI_NO_OWNER_HASH;
  if (!hasKey) return dictionary_hash(section);
  if (!hasSection) return dictionary_hash(key);
  return dictionary_hash((std::string(section) + ":" + key).c_str());
}

bool is_comment_start(char c) { return c == ';' || c == '#'; }

// Section or key line. Each field holds INI_FIELD_MAX characters at most.
#define F "512"
static_assert(INI_FIELD_MAX == 512, "scan widths follow INI_FIELD_MAX");

struct Fields {
  char name[INI_FIELD_MAX + 1];
  char value[INI_FIELD_MAX + 1];
  char remark[INI_FIELD_MAX + 1];
};

enum class LineKind { kOther, kSection, kKey };

LineKind parse_line(const char *s, Fields &f) {
  f.name[0] = f.value[0] = f.remark[0] = '\0';
  if (std::sscanf(s, "[%" F "[^]] ] %" F "[^\n]", f.name, f.remark) == 2) return LineKind::kSection;
  f.remark[0] = '\0';
  if (std::sscanf(s, "[%" F "[^]]", f.name) == 1) return LineKind::kSection;
  static const char *const kKeyForms[][2] = {
      {"%" F "[^=] = \"%" F "[^\"]\" %" F "[^\n]", "%" F "[^=] = \"%" F "[^\"]\""},
      {"%" F "[^=] = '%" F "[^']' %" F "[^\n]", "%" F "[^=] = '%" F "[^']'"},
      {"%" F "[^=] = %" F "[^;] %" F "[^\n]", "%" F "[^=] = %" F "[^;]"},
  };
  for (const auto &form : kKeyForms) {
    if (std::sscanf(s, form[0], f.name, f.value, f.remark) == 3) return LineKind::kKey;
    f.remark[0] = '\0';
    if (std::sscanf(s, form[1], f.name, f.value) == 2) return LineKind::kKey;
  }
  // "key =" with nothing (or only a remark) after it: an empty value, not a
  // line to drop.
  int end = 0;
  if (std::sscanf(s, "%" F "[^=]=%n", f.name, &end) == 1 && end > 0) {
    const char *rest = s + end;
    while (*rest && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    if (*rest == '\0' || *rest == ';') {
      f.value[0] = '\0';
      std::sscanf(rest, "%" F "[^\n]", f.remark);
      return LineKind::kKey;
    }
  }
  return LineKind::kOther;
}
#undef F

std::string after_colon(const char *key) {
  const char *c = std::strchr(key, ':');
  return c ? c + 1 : key;
}

// The owner's comments other than remarks, in slot order.
void write_comments(dictionary *d, FILE *out, uint32_t owner) {
  for (int i = 0; i < d->commentCount; ++i) {
    if (d->commentHash[i] != owner) continue;
    const char *text = d->commentText[i];
    bool needsBreak = !text || text[std::strlen(text) - 1] != '\n';
    switch (d->commentType[i]) {
      case INI_COMMENT_LINE:
        std::fputs(text ? text : " ", out);
        if (text && needsBreak) std::fputc('\n', out);
        break;
      case INI_COMMENT_INDENTED:
        std::fprintf(out, "%4s%s", " ", text ? text : "");
        if (needsBreak) std::fputc('\n', out);
        break;
      case INI_COMMENT_BLANK:
        std::fputs("\r\n", out);
        break;
      case INI_COMMENT_REMARK:
        // Only a remark without a line of its own comes here.
        if (owner == INI_NO_OWNER_HASH && text) std::fprintf(out, "%s\n", text);
        break;
      default:
        break;
    }
  }
}

// Writes `line`, the owner's remarks at its end (after a blank, where
// readers such as Python's configparser expect an inline comment), the line
// feed, then the owner's other comments. Remarks are placed while the line
// is written, so the stream need not be seekable.
void write_owned(dictionary *d, FILE *out, const std::string &line, uint32_t owner) {
  std::fputs(line.c_str(), out);
  for (int i = 0; i < d->commentCount; ++i)
    if (d->commentHash[i] == owner && d->commentType[i] == INI_COMMENT_REMARK && d->commentText[i])
      std::fprintf(out, " %s", d->commentText[i]);
  std::fputc('\n', out);
  write_comments(d, out, owner);
}

// A value the loader would read differently written bare (one holding ';'
// or beginning with a blank) is quoted, so a dumped file reads back the same.
std::string key_line(const std::string &name, const char *value) {
  std::string v = value ? value : " ";
  if (value && (std::strchr(value, ';') || std::isspace(static_cast<unsigned char>(value[0])))) {
    char q = std::strchr(value, '"') ? '\'' : '"';
    v = q + v + q;
  }
  char buf[2 * INI_TEXT_MAX + 8];
  std::snprintf(buf, sizeof buf, "%-2s = %-2s", name.c_str(), v.c_str());
  return buf;
}

bool is_section(const char *key) { return key && std::strchr(key, ':') == nullptr; }

}  // namespace

char *strlwc(const char *text) {
  static char buf[INI_TEXT_MAX + 1];
  if (text == nullptr) return nullptr;
  lower_into(text, buf);
  return buf;
}

char *strupc(const char *text) {
  static char buf[INI_TEXT_MAX + 1];
  if (text == nullptr) return nullptr;
  size_t i = 0;
  for (; text[i] && i < INI_TEXT_MAX; ++i)
    buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  buf[i] = '\0';
  return buf;
}

char *strskp(char *text) {
  if (text == nullptr) return nullptr;
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

char *strcrop(const char *text) {
  static char buf[INI_TEXT_MAX + 1];
  if (text == nullptr) return nullptr;
  crop_into(text, buf);
  return buf;
}

char *strstrip(const char *text) {
  static char buf[INI_TEXT_MAX + 1];
  if (text == nullptr) return nullptr;
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  crop_into(text, buf);
  return buf;
}

dictionary *iniparser_load(const char *path) {
  if (path == nullptr) return nullptr;
  FILE *in = std::fopen(path, "r");
  if (in == nullptr) return nullptr;
  dictionary *d = dictionary_new(0);
  if (d == nullptr) {
    std::fclose(in);
    return nullptr;
  }
  std::string section, key;  // the comment owner
  char line[INI_LINE_MAX + 1];
  Fields f;
  bool first = true;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char *s = line;
    if (first && std::strncmp(s, "\xEF\xBB\xBF", 3) == 0) s += 3;
    first = false;
    uint32_t owner = owner_hash(section.c_str(), key.c_str());
    if (is_comment_start(s[0])) {
      char text[INI_FIELD_MAX + 1];
      std::snprintf(text, sizeof text, "%.512s", s);
      dictionary_add_comment(d, owner, text, INI_COMMENT_LINE);
      continue;
    }
    s = strskp(s);
    if (is_comment_start(s[0])) {
      char text[INI_FIELD_MAX + 1];
      std::snprintf(text, sizeof text, "%.512s", s);
      dictionary_add_comment(d, owner, text, INI_COMMENT_INDENTED);
      continue;
    }
    switch (parse_line(s, f)) {
      case LineKind::kSection:
        section = lower(f.name);
        key.clear();
        dictionary_add(d, section.c_str(), nullptr);
        break;
      case LineKind::kKey: {
        char cropped[INI_TEXT_MAX + 1];
        crop_into(f.name, cropped);
        key = lower(cropped);
        crop_into(f.value, cropped);
        if (std::strcmp(cropped, "\"\"") == 0 || std::strcmp(cropped, "''") == 0) cropped[0] = '\0';
        // A key given twice keeps its first value (the add fails).
        dictionary_add(d, (section + ":" + key).c_str(), cropped);
        break;
      }
      case LineKind::kOther:
        dictionary_add_comment(d, owner, nullptr, INI_COMMENT_BLANK);
        continue;
    }
    if (f.remark[0])
      dictionary_add_comment(d, owner_hash(section.c_str(), key.c_str()), f.remark,
                             INI_COMMENT_REMARK);
  }
  std::fclose(in);
  return d;
}

void iniparser_freedict(dictionary *d) { dictionary_del(d); }

char *iniparser_getstring(dictionary *d, const char *key, char *def) {
  if (d == nullptr || key == nullptr) return def;
  return dictionary_get(d, lower(key).c_str(), def);
}

char *iniparser_getstr(dictionary *d, const char *key) { return iniparser_getstring(d, key, nullptr); }

int iniparser_getint(dictionary *d, const char *key, int notfound) {
  return key ? dictionary_getint(d, lower(key).c_str(), notfound) : notfound;
}

double iniparser_getdouble(dictionary *d, const char *key, double notfound) {
  return key ? dictionary_getdouble(d, lower(key).c_str(), notfound) : notfound;
}

int iniparser_getboolean(dictionary *d, const char *key, int notfound) {
  const char *v = iniparser_getstring(d, key, nullptr);
  if (v == nullptr) return notfound;
  if (std::strchr("yY1tT", v[0]) && v[0]) return 1;
  if (std::strchr("0nNfF", v[0]) && v[0]) return 0;
  return notfound;
}

int iniparser_find_entry(dictionary *d, const char *key) {
  if (d == nullptr || key == nullptr) return 0;
  static char kMissing;  // a value no key can have
  return dictionary_get(d, lower(key).c_str(), &kMissing) != &kMissing ? 1 : 0;
}

int iniparser_setstr(dictionary *d, const char *key, const char *value) {
  if (d == nullptr || key == nullptr) return 1;
  int r = dictionary_set(d, lower(key).c_str(), value);
  return r < 0 ? 1 : r;
}

void iniparser_unset(dictionary *d, const char *key) {
  if (d == nullptr || key == nullptr) return;
  dictionary_unset(d, lower(key).c_str());
}

int iniparser_getnsec(dictionary *d) {
  if (d == nullptr) return -1;
  int n = 0;
  for (int i = 0; i < d->size; ++i)
    if (is_section(d->key[i])) ++n;
  return n;
}

char *iniparser_getsecname(dictionary *d, int n) {
  if (d == nullptr || n < 0) return nullptr;
  for (int i = 0; i < d->size; ++i)
    if (is_section(d->key[i]) && n-- == 0) return d->key[i];
  return nullptr;
}

int iniparser_add_entry(dictionary *d, const char *section, const char *key, const char *value) {
  if (d == nullptr || section == nullptr) return -1;
  std::string name = lower(section);
  if (key != nullptr) name += ":" + lower(key);
  return dictionary_add(d, name.c_str(), value) == 0 ? 0 : 1;
}

int iniparser_add_comment(dictionary *d, const char *section, const char *key, const char *text,
                          int type) {
  if (d == nullptr || section == nullptr || type < INI_COMMENT_LINE || type > INI_COMMENT_BLANK)
    return -1;
  std::string s = lower(section), k = key ? lower(key) : std::string();
  return dictionary_add_comment(d, owner_hash(s.c_str(), k.c_str()), text, type);
}

void iniparser_dump(dictionary *d, FILE *out) {
  if (d == nullptr || out == nullptr) return;
  for (int i = 0; i < d->size; ++i) {
    if (d->key[i] == nullptr) continue;
    if (d->val[i])
      std::fprintf(out, "[%s]=[%s]\n", d->key[i], d->val[i]);
    else
      std::fprintf(out, "[%s]=UNDEF\n", d->key[i]);
  }
}

void iniparser_dump_ini(dictionary *d, FILE *out) {
  if (d == nullptr || out == nullptr) return;
  // Comments before the first section and key.
  write_comments(d, out, INI_NO_OWNER_HASH);
  int sections = iniparser_getnsec(d);
  // Keys before the first section (":key", or any key when the file has no
  // sections), named by the part after the colon.
  for (int i = 0; i < d->size; ++i) {
    const char *k = d->key[i];
    if (k == nullptr || is_section(k) || (sections > 0 && k[0] != ':')) continue;
    std::string name = after_colon(k);
    write_owned(d, out, key_line(name, d->val[i]), dictionary_hash(name.c_str()));
  }
  for (int s = 0; s < d->size; ++s) {
    const char *sec = d->key[s];
    if (!is_section(sec)) continue;
    write_owned(d, out, std::string("[") + sec + "]", dictionary_hash(sec));
    size_t n = std::strlen(sec);
    for (int i = 0; i < d->size; ++i) {
      const char *k = d->key[i];
      if (k == nullptr || std::strncmp(k, sec, n) != 0 || k[n] != ':') continue;
      write_owned(d, out, key_line(k + n + 1, d->val[i]), d->hash[i]);
    }
  }
}

int iniparser_sec_getNLowLever(dictionary *, const char *) { return 0; }
int iniparser_sec_getLowLever(dictionary *, const char *, int) { return 0; }
