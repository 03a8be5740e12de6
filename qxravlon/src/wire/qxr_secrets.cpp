#include "wire/qxr_secrets.h"

#include <cstring>
#include <vector>

namespace qxravlon {

namespace {

struct SecretFields {
  const char *first;
  const char *second;
  int fields[3];  // positions after the two words; -1 ends
};

// The two words that name a message anywhere in a text (sent texts begin
// with the device address, received ones with "INNER"), and which of the
// fields after them carry a secret.
const SecretFields kSecrets[] = {
    {"USER", "LOGON", {0, 1, -1}},          // user and password digests
    {"USER", "LOGOFF", {0, -1, -1}},
    {"USER", "MODIFYPWD", {0, 1, 2}},
    {"USER", "RESERVEPHONE", {2, -1, -1}},  // recovery contact
    {"USER", "LOGONFAILED", {3, -1, -1}},   // logon key offered by the device
    {"PARASET", "VIDEOENCRYPT", {2, -1, -1}},
    {"PARAGET", "VIDEOENCRYPT", {2, -1, -1}},
};

const char kMask[] = "******";

std::string MaskMessage(const std::string &msg) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t tab = msg.find('\t', start);
    words.push_back(msg.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    for (const SecretFields &s : kSecrets) {
      if (words[i] != s.first || words[i + 1] != s.second) continue;
      for (int f : s.fields) {
        if (f < 0) break;
        size_t at = i + 2 + static_cast<size_t>(f);
        if (at >= words.size()) continue;
        std::string &w = words[at];
        size_t keep = w.find_first_of("\r\n");
        std::string tail = keep == std::string::npos ? "" : w.substr(keep);
        if (keep == 0) continue;  // nothing before the line feeds
        w = kMask + tail;
      }
      i = words.size();  // one message, one match
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += '\t';
    out += words[i];
  }
  return out;
}

}  // namespace

std::string qxr_MaskSecrets(const char *text) {
  if (!text) return std::string();
  std::string in(text), out;
  size_t start = 0;
  for (;;) {
    size_t end = in.find("\n\n\n", start);
    if (end == std::string::npos) {
      out += MaskMessage(in.substr(start));
      break;
    }
    out += MaskMessage(in.substr(start, end - start)) + "\n\n\n";
    start = end + 3;
  }
  return out;
}

void qxr_MaskSecretsTo(const char *text, char *out, int size) {
  if (!out || size <= 0) return;
  if (!text) text = "";
  // Most texts name no secret message: copy them as they are.
  if (!std::strstr(text, "USER\t") && !std::strstr(text, "VIDEOENCRYPT")) {
    size_t n = strnlen(text, static_cast<size_t>(size - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
    return;
  }
  std::string masked = qxr_MaskSecrets(text);
  size_t n = masked.size() < static_cast<size_t>(size - 1) ? masked.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, masked.data(), n);
  out[n] = '\0';
}

}  // namespace qxravlon
