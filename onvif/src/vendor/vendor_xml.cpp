/*
 * Turns an XML document into a tree of Node values, searches that tree, and writes single escaped
 * elements. Parse skips what precedes the root, lets Parser::Element build the tree by recursion,
 * and trims the texts once it is complete. Attributes stay raw text in the node until Attr scans
 * them, with the same entity decoding as element text. The searches visit a node before its
 * children and return pointers into the tree, so the tree must outlive them and stay unchanged
 * meanwhile.
 */
#include "vendor/vendor_xml.h"

#include <string.h>

namespace onvif {

namespace vxml {

namespace {

// The root has depth 0, so 33 levels of elements are accepted. This bounds the recursion of
// Element, and with it that of the searches on a parsed tree.
constexpr int kMaxDepth = 32;
constexpr int kMaxNodes = 4096;

struct Parser {
  const char *p;
  const char *end;
  int nodes = 0;

  // The length is checked first, so a marker cut off by the end of the input does not match and is
  // not read past.
  bool StartsWith(const char *s) const {
    size_t n = strlen(s);
    return static_cast<size_t>(end - p) >= n && memcmp(p, s, n) == 0;
  }
  // Leaves `p` just behind the marker, or where it was when the marker is missing.
  bool SkipPast(const char *s) {
    size_t n = strlen(s);
    for (const char *q = p; static_cast<size_t>(end - q) >= n; ++q)
      if (memcmp(q, s, n) == 0) {
        p = q + n;
        return true;
      }
    return false;
  }
  // Declarations, comments and processing instructions between elements.
  bool SkipMisc() {
    // Also returns true at the end of the input, which is why Parse checks for that separately.
    for (;;) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (StartsWith("<!DOCTYPE")) {
        return false;  // no document types: nothing here needs them
      } else {
        return true;
      }
    }
  }
  // Expects `p` on '<' and leaves it behind the element's end tag or "/>". A failure at any level
  // ends the whole parse.
  bool Element(Node *n, int depth) {
    if (depth > kMaxDepth || ++nodes > kMaxNodes || p >= end || *p != '<') return false;
    ++p;
    const char *nameStart = p;
    while (p < end && *p != '>' && *p != '/' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (p == nameStart || p >= end) return false;
    std::string qname(nameStart, static_cast<size_t>(p - nameStart));
    size_t colon = qname.find(':');
    // "a:Item" is stored as "Item", so searches work whatever prefix a device uses; the full
    // `qname` is kept to check the end tag.
    n->name = colon == std::string::npos ? qname : qname.substr(colon + 1);
    const char *attrStart = p;
    char quote = 0;
    // Quotes are tracked so that a '>' or '/' inside a value, as in path="/a/b", does not end the
    // tag. An unclosed quote runs to the end of the input and is refused.
    while (p < end && (quote || (*p != '>' && *p != '/'))) {
      if (quote && *p == quote)
        quote = 0;
      else if (!quote && (*p == '"' || *p == '\''))
        quote = *p;
      ++p;
    }
    if (p >= end) return false;
    n->attrs.assign(attrStart, static_cast<size_t>(p - attrStart));
    if (*p == '/') {
      if (end - p < 2 || p[1] != '>') return false;
      p += 2;
      return true;
    }
    ++p;  // '>'
    for (;;) {
      if (p >= end) return false;
      if (StartsWith("</")) {
        p += 2;
        // Only white space and '>' may follow the name, so "</ab>" does not close "<a>": the 'b'
        // fails the check below.
        if (static_cast<size_t>(end - p) < qname.size() || memcmp(p, qname.data(), qname.size()) != 0) return false;
        p += qname.size();
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        if (p >= end || *p != '>') return false;
        ++p;
        return true;
      }
      if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (StartsWith("<![CDATA[")) {
        const char *s = p + 9;
        if (!SkipPast("]]>")) return false;
        // `s` lies behind the nine-character opening marker and `p` behind "]]>", hence the 3. The
        // content is taken literally, without entity decoding.
        n->text.append(s, static_cast<size_t>(p - 3 - s));
      } else if (StartsWith("<?")) {
        if (!SkipPast("?>")) return false;
      } else if (*p == '<') {
        // The reference to the new child stays valid during the recursion, which adds only to
        // vectors further down and not to this one.
        n->children.emplace_back();
        if (!Element(&n->children.back(), depth + 1)) return false;
      } else {
        const char *s = p;
        while (p < end && *p != '<') ++p;
        // Text around child elements is joined: "<a>x<b/>y</a>" gives `a` the text "xy".
        if (!Decode(s, p, &n->text)) return false;
      }
    }
  }
  static bool Decode(const char *s, const char *e, std::string *out) {
    while (s < e) {
      if (*s != '&') {
        out->push_back(*s++);
        continue;
      }
      const char *semi = static_cast<const char *>(memchr(s, ';', static_cast<size_t>(e - s)));
      // Allows at most nine characters between '&' and ';', enough for the forms accepted below. A
      // bare '&' is refused, not copied.
      if (!semi || semi - s > 10) return false;
      std::string ent(s + 1, static_cast<size_t>(semi - s - 1));
      if (ent == "lt") out->push_back('<');
      else if (ent == "gt") out->push_back('>');
      else if (ent == "amp") out->push_back('&');
      else if (ent == "quot") out->push_back('"');
      else if (ent == "apos") out->push_back('\'');
      else if (ent.size() > 1 && ent[0] == '#') {
        // "&#x41;" and "&#65;" both give 'A'. Text without a leading digit converts to 0 and is
        // refused with the rest.
        long v = ent[1] == 'x' ? strtol(ent.c_str() + 2, nullptr, 16) : strtol(ent.c_str() + 1, nullptr, 10);
        if (v <= 0 || v > 0x7f) return false;  // only ASCII is meaningful in these documents
        out->push_back(static_cast<char>(v));
      } else {
        return false;
      }
      s = semi + 1;
    }
    return true;
  }
};

void Trim(std::string *s) {
  size_t b = s->find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    s->clear();
    return;
  }
  size_t e = s->find_last_not_of(" \t\r\n");
  *s = s->substr(b, e - b + 1);
}

// Runs after parsing because an element's text may arrive in several pieces; trimming each piece
// would lose the spaces between them.
void TrimAll(Node *n) {
  Trim(&n->text);
  for (Node &c : n->children) TrimAll(&c);
}

}  // namespace

// Anything after the root element is ignored. A failure inside the root leaves a partial tree in
// `root`, which must not be used.
bool Parse(const char *data, size_t len, Node *root) {
  if (!data || !root) return false;
  Parser ps{data, data + len};
  if (!ps.SkipMisc() || ps.p >= ps.end) return false;
  *root = Node();
  if (!ps.Element(root, 0)) return false;
  TrimAll(root);
  return true;
}

const Node *Find(const Node &top, const char *name) {
  if (top.name == name) return &top;
  for (const Node &c : top.children)
    if (const Node *f = Find(c, name)) return f;
  return nullptr;
}

// `top` itself counts when its name matches. Results are appended, so `out` keeps what it already
// held.
void FindAll(const Node &top, const char *name, std::vector<const Node *> *out) {
  if (top.name == name) out->push_back(&top);
  for (const Node &c : top.children) FindAll(c, name, out);
}

// Only the first match is examined: when it is empty the result is null, even if a later element
// of that name has text.
const std::string *Text(const Node &top, const char *name) {
  const Node *n = Find(top, name);
  return n && !n->text.empty() ? &n->text : nullptr;
}

// `found` may be null; it tells a missing or empty element from a value. "OK done" gives "OK", and
// with no white space the whole text is returned.
std::string Word(const Node &top, const char *name, bool *found) {
  const std::string *t = Text(top, name);
  if (found) *found = t != nullptr;
  if (!t) return std::string();
  size_t e = t->find_first_of(" \t\r\n");
  return t->substr(0, e);
}

// Walks the name="value" pairs from the start and jumps over each value as a whole, so a name
// inside some value is never taken for an attribute. Names are compared with their prefix, unlike
// element names. A null `value` just tests for presence, and a false return leaves `value`
// untouched.
bool Attr(const Node &n, const char *attr, std::string *value) {
  const std::string &a = n.attrs;
  size_t want = strlen(attr), i = 0;
  while (i < a.size()) {
    while (i < a.size() && (a[i] == ' ' || a[i] == '\t' || a[i] == '\r' || a[i] == '\n')) ++i;
    size_t nameStart = i;
    while (i < a.size() && a[i] != '=' && a[i] != ' ' && a[i] != '\t' && a[i] != '\r' && a[i] != '\n') ++i;
    size_t nameLen = i - nameStart;
    while (i < a.size() && (a[i] == ' ' || a[i] == '\t' || a[i] == '\r' || a[i] == '\n')) ++i;
    if (i >= a.size() || a[i] != '=') return false;  // malformed: no value
    ++i;
    while (i < a.size() && (a[i] == ' ' || a[i] == '\t' || a[i] == '\r' || a[i] == '\n')) ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) return false;
    char quote = a[i++];
    size_t end = a.find(quote, i);
    if (end == std::string::npos) return false;
    if (nameLen == want && a.compare(nameStart, nameLen, attr) == 0) {
      std::string out;
      if (!Parser::Decode(a.data() + i, a.data() + end, &out)) return false;
      if (value) *value = out;
      return true;
    }
    i = end + 1;
  }
  return false;
}

// An element of the right name without the attribute does not end the search; its children and
// later siblings are still tried.
const Node *FindWithAttr(const Node &top, const char *name, const char *attr) {
  if (top.name == name && Attr(top, attr, nullptr)) return &top;
  for (const Node &c : top.children)
    if (const Node *f = FindWithAttr(c, name, attr)) return f;
  return nullptr;
}

// Expects plain text: input that is already escaped is escaped again, "&lt;" becoming "&amp;lt;".
std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// `name` is written unescaped, so it must be a valid element name. Child elements cannot be passed
// as `text`, since their brackets would be escaped.
std::string Element(const char *name, const std::string &text) {
  return std::string("<") + name + ">" + Escape(text) + "</" + name + ">";
}

}  // namespace vxml

}  // namespace onvif
