// The logoff text a device gets when its session ends: the user name in the
// encoding the logon used (base64 for a plain digest logon, DES with the
// device's key and base64 for a keyed one, empty otherwise).
#include <cstdio>
#include <cstring>
#include <string>

#include "qx_connection.h"
#include "qx_md5.h"

int nvs_SendLogoff(NvsItem *nvs) {
  if (!nvs || !nvs->m_CmdConnect) return QXR_ERR_OBJECT;
  const TNVSITEM &rec = nvs->m_NVSInfo;
  const char *user = rec.m_strUserName;
  const int userLen = static_cast<int>(strnlen(user, sizeof rec.m_strUserName));
  char field[256] = "";
  if (rec.m_iUseKey == NVS_KEY_NONE) {
    int outLen = 0;
    base64_encode(field, &outLen, user, userLen);
  } else if (rec.m_iUseKey == NVS_KEY_USE) {
    unsigned char key[8];
    std::memcpy(key, rec.m_cLogonKey, sizeof key);
    if (EncryptSrcToDesToBase64(field, sizeof field, key, reinterpret_cast<const unsigned char *>(user), userLen) < 0)
      field[0] = '\0';
  }
  std::string text = std::string(nvs->m_cCmdPrefix) + "\tIP\tUSER\tLOGOFF\t" + field + "\n\n\n";
  return _inner_SendCmd(nvs->m_CmdConnect, text.c_str(), static_cast<int>(text.size()));
}
