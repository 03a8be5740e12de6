// ONVIF enabling of a Hikvision camera over its HTTP configuration
// interface (digest authentication), with libcurl bound at run time so that
// the plug-in loads where the library is missing.
#define ONVIF_SRC "vendor/hk_onvif"
#include <curl/curl.h>
#include <dlfcn.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "plugin/onvif_types.h"
#include "util/onvif_helpers.h"
#include "vendor/hikvision.h"
#include "vendor/vendor_xml.h"

namespace onvif {

namespace {

// Makes a camera ready for ONVIF in a single pass run by hk_Onvif: load the transfer functions,
// read the integration settings, switch ONVIF on if needed, then look for the ONVIF user and add
// one if it is absent. The requests go through Transfer, which reuses one handle and one response
// buffer held in a Session on the caller's stack. A reply must therefore be parsed before the next
// transfer, which overwrites it. Between calls only the function table and the library name
// persist, both guarded by g_apiLock.
constexpr size_t kResponseSize = 131072;

// Function table filled by dl_init and handed out by value, so transfers run without holding
// g_apiLock. An entry can be null, so callers test the pointer before they use it.
struct CurlApi {
  CURL *(*easy_init)(void);
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  curl_slist *(*slist_append)(curl_slist *, const char *);
  CURLcode (*easy_perform)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  void (*slist_free_all)(curl_slist *);
  void (*easy_cleanup)(CURL *);
};

CurlApi g_api;
std::mutex g_apiLock;
std::string g_library = "libcurl.so";

struct Session {
  CURL *curl = nullptr;
  char address[64] = "";
  int port = 0;
  char enable[16] = "";
  std::vector<char> response;  // kResponseSize, text appended at `used`
  size_t used = 0;
  char user[64] = "";
  char password[64] = "";
  char certificateType[16] = "";
  ~Session() {
    memset(password, 0, sizeof(password));
  }
};

template <typename T>
void Bind(void *lib, const char *name, T *slot) {
  // Clears any older error, so that the dlerror call after dlsym reports on this lookup alone. A
  // failed lookup is logged and leaves null in the slot.
  dlerror();
  void *sym = dlsym(lib, name);
  const char *err = dlerror();
  if (err) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s,%s\n", err, name);
  *slot = reinterpret_cast<T>(sym);
}

// Binds the transfer functions; with the library missing every pointer stays
// null and a transfer counts as failed.
CurlApi dl_init() {
  std::lock_guard<std::mutex> lock(g_apiLock);
  void *lib = dlopen(g_library.c_str(), RTLD_NOW);
  if (!lib) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s\n", dlerror());
    // If an earlier call did load a library, its bindings are still in g_api and are returned
    // here.
    return g_api;
  }
  Bind(lib, "curl_easy_init", &g_api.easy_init);
  Bind(lib, "curl_easy_setopt", &g_api.easy_setopt);
  Bind(lib, "curl_slist_append", &g_api.slist_append);
  Bind(lib, "curl_easy_perform", &g_api.easy_perform);
  Bind(lib, "curl_easy_strerror", &g_api.easy_strerror);
  Bind(lib, "curl_slist_free_all", &g_api.slist_free_all);
  Bind(lib, "curl_easy_cleanup", &g_api.easy_cleanup);
  // The copy is made before the lock is released, so another thread binding again cannot change it
  // halfway.
  return g_api;  // the library stays loaded for the life of the process
}

// libcurl calls this once per piece of the reply. With 131000 bytes used, 71 are free, so a
// 200-byte piece adds 71 bytes. It still returns 200, because any smaller result would make
// libcurl abort the transfer.
size_t WriteData(char *data, size_t size, size_t count, void *arg) {
  auto *s = static_cast<Session *>(arg);
  size_t n = size * count;
  // Pieces are appended; what does not fit is dropped, the terminator kept.
  size_t room = s->response.size() - 1 - s->used;
  size_t take = n < room ? n : room;
  memcpy(s->response.data() + s->used, data, take);
  s->used += take;
  s->response[s->used] = 0;
  return n;
}

// One transfer: 0, or -1 when it could not be made or failed.
int Transfer(const CurlApi &api, Session *s, const char *method, const char *path, const std::string *body) {
  if (!s || !s->curl) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in if(!_session || !_session->curl)\n");
    return -1;
  }
  char url[256];
  // Port 0 leaves the port out of the URL, which means the HTTP default.
  if (s->port)
    snprintf(url, sizeof(url), "http://%s:%d%s", s->address, s->port, path);
  else
    snprintf(url, sizeof(url), "http://%s%s", s->address, path);
  std::string cred = std::string(s->user) + ":" + s->password;
  curl_slist *headers = api.slist_append ? api.slist_append(nullptr, "Connection: keep-alive") : nullptr;
  // Empties the buffer for this reply, since WriteData appends at `used` and the parsers read
  // exactly `used` bytes.
  s->used = 0;
  s->response[0] = 0;
  if (api.easy_setopt) {
    api.easy_setopt(s->curl, CURLOPT_CUSTOMREQUEST, method);
    api.easy_setopt(s->curl, CURLOPT_URL, url);
    api.easy_setopt(s->curl, CURLOPT_USERPWD, cred.c_str());
    api.easy_setopt(s->curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    api.easy_setopt(s->curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(s->curl, CURLOPT_WRITEFUNCTION, WriteData);
    api.easy_setopt(s->curl, CURLOPT_WRITEDATA, s);
    api.easy_setopt(s->curl, CURLOPT_TIMEOUT, 3L);
    // Stops libcurl from using signals for its time-outs, which matters in a process with several
    // threads.
    api.easy_setopt(s->curl, CURLOPT_NOSIGNAL, 1L);
    if (body) {
      // libcurl keeps this pointer without copying the text, so the body must outlive
      // easy_perform. The callers hold it in a local string until Transfer returns.
      api.easy_setopt(s->curl, CURLOPT_POSTFIELDS, body->c_str());
      api.easy_setopt(s->curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      // The handle may still be in POST mode from an earlier request whose body string is gone.
      // This puts it back to a request without a body.
      api.easy_setopt(s->curl, CURLOPT_HTTPGET, 1L);
      api.easy_setopt(s->curl, CURLOPT_CUSTOMREQUEST, method);
    }
  }
  // A result of 0 means that the exchange completed, whatever the HTTP status. Missing functions
  // give -1, which keeps them apart from libcurl's positive codes below.
  int rc = api.easy_perform ? static_cast<int>(api.easy_perform(s->curl)) : -1;
  if (headers && api.slist_free_all) api.slist_free_all(headers);
  if (!cred.empty()) memset(&cred[0], 0, cred.size());
  if (rc != 0) {
    const char *why = rc > 0 && api.easy_strerror ? api.easy_strerror(static_cast<CURLcode>(rc)) : "no transfer";
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in curl_easy_perform() failed: %s\n", why);
    return -1;
  }
  return 0;
}

// Fills `enable` and `certificateType` in the session. An absent element leaves its field empty
// and is no error, while an element whose text cannot be read fails the call.
int getOnvifEnable(const CurlApi &api, Session *s) {
  if (Transfer(api, s, "GET", "/ISAPI/System/Network/Integrate", nullptr) != 0) return -1;
  vxml::Node root;
  if (!vxml::Parse(s->response.data(), s->used, &root)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in root is null\n");
    return -1;
  }
  const vxml::Node *onvif = vxml::Find(root, "ONVIF");
  if (!onvif) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in onvif is null\n");
    return -1;
  }
  if (vxml::Find(*onvif, "enable")) {
    const std::string *t = vxml::Text(*onvif, "enable");
    if (!t) return ONVIF_LOG(ONVIF_LOG_ERROR, "Error in str_enable is null\n"), -1;
    StrlCpy(s->enable, t->c_str(), sizeof(s->enable));
  }
  if (vxml::Find(*onvif, "certificateType")) {
    const std::string *t = vxml::Text(*onvif, "certificateType");
    if (!t) return ONVIF_LOG(ONVIF_LOG_ERROR, "Error in str_certificateType is null\n"), -1;
    StrlCpy(s->certificateType, t->c_str(), sizeof(s->certificateType));
  }
  return 0;
}

// Sends back the certificateType that getOnvifEnable stored, so that function has to run first. A
// body above 1024 bytes is refused without a transfer.
int setOnvifEnable(const CurlApi &api, Session *s) {
  std::string body = "<Integrate><ONVIF><enable>true</enable>" +
                     vxml::Element("certificateType", s->certificateType) + "</ONVIF></Integrate>";
  if (body.size() > 1024) return -1;
  return Transfer(api, s, "PUT", "/ISAPI/System/Network/Integrate", &body);
}

// 0 when the camera has no ONVIF user "admin", HK_ONVIF_READY when it has.
int getOnvifUser(const CurlApi &api, Session *s) {
  if (Transfer(api, s, "GET", "/ISAPI/Security/ONVIF/users", nullptr) != 0) return -1;
  vxml::Node root;
  if (!vxml::Parse(s->response.data(), s->used, &root)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in root is null\n");
    return -1;
  }
  std::vector<const vxml::Node *> users;
  vxml::FindAll(root, "User", &users);
  for (const vxml::Node *u : users) {
    // An entry without a name is passed over, but a name that cannot be read ends the search with
    // -1.
    if (!vxml::Find(*u, "userName")) continue;
    const std::string *name = vxml::Text(*u, "userName");
    if (!name) return ONVIF_LOG(ONVIF_LOG_ERROR, "Error in str_username is null\n"), -1;
    if (*name == "admin") {
      ONVIF_LOG(ONVIF_LOG_INFO, "strcmp(str_username, admin) == 0\n");
      return HK_ONVIF_READY;
    }
  }
  return 0;
}

int addOnvifUser(const CurlApi &api, Session *s) {
  std::string body = "<UserList><User>" + vxml::Element("id", "0") + vxml::Element("userName", s->user) +
                     vxml::Element("password", s->password) + vxml::Element("userType", "administrator") +
                     "</User></UserList>";
  int rc = body.size() > 1024 ? -1 : Transfer(api, s, "POST", "/ISAPI/Security/ONVIF/users", &body);
  memset(&body[0], 0, body.size());
  return rc;
}

}  // namespace

void hk_SetCurlLibrary(const char *name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_apiLock);
  g_library = name;
}

int hk_Onvif(TNvsCtrl *device) {
  if (!hk_GetConnectEnable()) {
    ONVIF_LOG(ONVIF_LOG_INFO, "g_hk_connect_enable == 0\n");
    return 0;
  }
  if (!device) return -1;
  CurlApi api = dl_init();
  Session s;
  // Must come before the first Transfer: WriteData computes its room from the buffer size minus
  // one, and Transfer writes the first byte.
  s.response.assign(kResponseSize, 0);
  s.curl = api.easy_init ? api.easy_init() : nullptr;
  if (!s.curl) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in dl_easy_init error\n");
    return -1;
  }
  const TNVSITEM &info = device->m_tNvsInfo;
  StrlCpy(s.address, info.m_serIP, sizeof(s.address));
  s.port = info.m_iPort;
  StrlCpy(s.user, info.m_strUserName, sizeof(s.user));
  StrlCpy(s.password, info.m_strUserPsw, sizeof(s.password));
  int rc = getOnvifEnable(api, &s);
  if (rc != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in iRet=%d\n", rc);
    rc = -1;
  } else {
    // An empty value, left when the camera reported none, also leads to the PUT. Its result is not
    // used, and the user check follows either way.
    if (strcmp(s.enable, "true") != 0) setOnvifEnable(api, &s);
    rc = getOnvifUser(api, &s);
    // The result of the add is not passed on: the caller gets 0 when "admin" was absent, whether
    // or not the add succeeded.
    if (rc == 0) addOnvifUser(api, &s);
  }
  if (api.easy_cleanup) api.easy_cleanup(s.curl);
  return rc;
}

}  // namespace onvif
