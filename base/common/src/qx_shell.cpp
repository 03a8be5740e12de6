/*
 * Wraps text in single quotes; an inner quote closes them, is escaped and reopens them.
 */
#include "qx_shell.h"

namespace qx {
std::string ShellQuote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace qx
