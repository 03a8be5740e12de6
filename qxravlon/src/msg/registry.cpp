// Registration of every device message with the command tree.
#include <array>
#include <string>

#include "msg/msg.h"
#include "msg/msg_common.h"
#include "parser/ppf_internal.h"
#include "wire/qxr_secrets.h"

namespace qxravlon {

namespace {

const NvsMsgFamily *const kFamilies[] = {
    &kMsgSession, &kMsgCapability, &kMsgEncoding, &kMsgImage,   &kMsgAlarm, &kMsgAlarmNotify,
    &kMsgCommand, &kMsgUser,       &kMsgVca,      &kMsgAlert,   &kMsgIdentity,
};
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// Words that end a keyword path: what follows them is an OSD text, even in
// capitals.
const char *kEndWords[] = {"OSDTEXT", "OSDTEXT64", nullptr};
const char *kNoFollowWords[] = {nullptr};

}  // namespace

const NvsMsgFamily *nvs_MsgFamilies(int *count) {
  static const std::array<NvsMsgFamily, kFamilyCount> all = [] {
    std::array<NvsMsgFamily, kFamilyCount> a{};
    for (int i = 0; i < kFamilyCount; ++i) a[static_cast<size_t>(i)] = *kFamilies[i];
    return a;
  }();
  if (count) *count = kFamilyCount;
  return all.data();
}

int nvs_CmdRegister(ppf_frame *frame) {
  if (!frame) return -1;
  ppf_RegKeyCmd(frame, kEndWords, kNoFollowWords);
  ppf_SetMask(frame, qxr_MaskSecretsTo);
  const ppf_param noCheck{};
  for (const NvsMsgFamily *family : kFamilies) {
    for (int i = 0; i < family->count; ++i) {
      std::string path = std::string("INNER\t") + family->entries[i].path;
      ppf_RegisterCmd(frame, path.c_str(), family->entries[i].handler, -1, &noCheck);
    }
  }
  return 0;
}

}  // namespace qxravlon
