// Small bounded XML reader and writer for the vendor protocols' documents
// (flat request/reply documents and short HTTP configuration bodies).
#ifndef ONVIF_VENDOR_XML_H
#define ONVIF_VENDOR_XML_H

#include <stddef.h>

#include <string>
#include <vector>

namespace onvif {

namespace vxml {

struct Node {
  std::string name;  // local name, prefix dropped
  std::string attrs; // raw attribute text
  std::string text;  // character data directly inside, entities decoded
  std::vector<Node> children;
};

// Parses `len` bytes; false on malformed input, too deep nesting or too many
// elements. The root element goes to `root`.
bool Parse(const char *data, size_t len, Node *root);

// First element named `name` in document order below (or at) `top`.
const Node *Find(const Node &top, const char *name);
// Every element named `name` below `top`, in document order.
void FindAll(const Node &top, const char *name, std::vector<const Node *> *out);

// Text of the first descendant `name`, trimmed; null when the element is
// missing or has no text.
const std::string *Text(const Node &top, const char *name);
// First word of that text ("" when none).
std::string Word(const Node &top, const char *name, bool *found);

// Value of attribute `attr` of `n` (entities decoded); false when absent.
bool Attr(const Node &n, const char *attr, std::string *value);
// First element named `name` in document order below `top` that carries
// attribute `attr`; null when none does.
const Node *FindWithAttr(const Node &top, const char *name, const char *attr);

// Writer: <name>escaped text</name>.
std::string Element(const char *name, const std::string &text);
std::string Escape(const std::string &text);

}  // namespace vxml

}  // namespace onvif

#endif
