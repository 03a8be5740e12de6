/* Shell quoting for the commands the libraries hand to the command runner. */
#ifndef QX_SHELL_H
#define QX_SHELL_H

#ifdef __cplusplus
#include <string>
namespace qx {
// One shell word that no character of text can break out of.
std::string ShellQuote(const std::string &text);
}  // namespace qx
#endif

#endif
