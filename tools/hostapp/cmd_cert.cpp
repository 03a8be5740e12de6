// "cert": keys, requests, self-signed and CA-signed certificates, bundles,
// and what a certificate says, through libqxencrypt. A pass phrase comes
// from QX_KEY_PASSPHRASE (never from the command line, never printed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "hostapp.h"
#include "security_api.h"

namespace {

// Used both for the errors Cert prints and for the command's registration, so the two texts cannot
// differ.
constexpr const char *kUsage =
    "key OUT [--bits N] | req KEY OUT --subject /C=../CN=.. | "
    "self KEY OUT --subject S [--days N] [--san DNS:name|IP:addr]... | "
    "sign REQ CACERT CAKEY OUT [--days N] [--san ...]... | bundle OUT PEM... | show CERT "
    "(pass phrase of KEY/CAKEY from QX_KEY_PASSPHRASE)";

struct Api {
  QXHOSTAPP_ENTRY(qxpem_create_pem);
  QXHOSTAPP_ENTRY(qxpem_create_certreq);
  QXHOSTAPP_ENTRY(qxpem_create_signcert);
  QXHOSTAPP_ENTRY(qxpem_sign_certreq);
  QXHOSTAPP_ENTRY(qxpem_create_pkcs7);
  QXHOSTAPP_ENTRY(qxpem_get_certificate_subject_issuer);
  QXHOSTAPP_ENTRY(qxpem_get_cert_expire);
};

// Every entry is required, even those the chosen subcommand does not call; Cert gives up before
// using the table if one is missing.
bool Load(Api *a) {
  void *lib = hostapp::OpenLibrary("libqxencrypt.so");
  return QXHOSTAPP_FIND(lib, *a, qxpem_create_pem) && QXHOSTAPP_FIND(lib, *a, qxpem_create_certreq) &&
         QXHOSTAPP_FIND(lib, *a, qxpem_create_signcert) && QXHOSTAPP_FIND(lib, *a, qxpem_sign_certreq) &&
         QXHOSTAPP_FIND(lib, *a, qxpem_create_pkcs7) &&
         QXHOSTAPP_FIND(lib, *a, qxpem_get_certificate_subject_issuer) &&
         QXHOSTAPP_FIND(lib, *a, qxpem_get_cert_expire);
}

// The subject record's fields by their short names.
struct Field {
  const char *name;
  // Place and full size of the character array in the record, which lets ParseSubject and NameText
  // handle all fields with one loop.
  size_t offset, size;
};
// NameText prints in this order, whatever order the subject was typed in.
const Field kFields[] = {
    {"C", offsetof(PemSubjectAttr, countryName), sizeof PemSubjectAttr::countryName},
    {"ST", offsetof(PemSubjectAttr, stateOrProvinceName), sizeof PemSubjectAttr::stateOrProvinceName},
    {"L", offsetof(PemSubjectAttr, localityName), sizeof PemSubjectAttr::localityName},
    {"O", offsetof(PemSubjectAttr, organizationName), sizeof PemSubjectAttr::organizationName},
    {"CN", offsetof(PemSubjectAttr, commonName), sizeof PemSubjectAttr::commonName},
    {"OU", offsetof(PemSubjectAttr, organizationalUnitName), sizeof PemSubjectAttr::organizationalUnitName},
    {"emailAddress", offsetof(PemSubjectAttr, emailAddress), sizeof PemSubjectAttr::emailAddress},
};

// "/C=NL/O=Example/CN=cam" into the record; false on an unknown name or a
// value too long.
bool ParseSubject(const std::string &text, PemSubjectAttr *s) {
  // Clearing the record leaves unnamed fields empty and supplies the terminating zero after each
  // copied value.
  std::memset(s, 0, sizeof *s);
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '/') ++pos;
    // For "/C=NL/CN=cam" the first pass takes "C=NL" from 1 to 5 and the next resumes at the
    // slash. A value therefore cannot contain a slash itself, while a doubled slash gives an empty
    // item that is skipped.
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    pos = end;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    const Field *f = nullptr;
    for (const Field &k : kFields)
      if (eq != std::string::npos && item.compare(0, eq, k.name) == 0 && std::strlen(k.name) == eq) f = &k;
    // An entry without "=" never gets a field, so it fails on the first test before eq is used.
    // The >= keeps one byte free for the terminator.
    if (f == nullptr || item.size() - eq - 1 >= f->size) {
      std::fprintf(stderr, "subject: bad entry \"%s\"\n", item.c_str());
      return false;
    }
    std::memcpy(reinterpret_cast<char *>(s) + f->offset, item.data() + eq + 1, item.size() - eq - 1);
  }
  return true;
}

std::string NameText(const PemSubjectAttr &s) {
  std::string out;
  for (const Field &f : kFields) {
    const char *v = reinterpret_cast<const char *>(&s) + f.offset;
    if (v[0] == '\0') continue;
    if (!out.empty()) out += ", ";
    // The length is bounded by the field's size, so a value that fills its field with no
    // terminator does not run into the next one.
    out += std::string(f.name) + "=" + std::string(v, strnlen(v, f.size));
  }
  return out;
}

std::string TimeText(int32_t t) {
  time_t tt = t;
  struct tm tm;
  char buf[40];
  gmtime_r(&tt, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Options after the positional arguments.
struct Options {
  // Leaves out the subcommand word, since parsing starts at args[1]; index 0 is the first file
  // name.
  std::vector<std::string> positional;
  int bits = 2048;
  int days = 365;
  std::string subject;
  bool hasSubject = false;
  std::list<std::string> sanValues;  // stable addresses for the list nodes
  std::vector<PemSanNode> san;
};

bool ParseOptions(const std::vector<std::string> &args, Options *o) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--bits" && hasValue) {
      if (!hostapp::ParseNumber("cert", a, args[++i], 512, 16384, &o->bits)) return false;
    } else if (a == "--days" && hasValue) {
      if (!hostapp::ParseNumber("cert", a, args[++i], 1, 36500, &o->days)) return false;
    } else if (a == "--subject" && hasValue) {
      o->subject = args[++i];
      o->hasSubject = true;
    } else if (a == "--san" && hasValue) {
      const std::string &v = args[++i];
      // The codes are the X.509 general-name choices for the three prefixes; 0 marks a prefix not
      // handled here.
      int type = v.rfind("DNS:", 0) == 0 ? 2 : v.rfind("IP:", 0) == 0 ? 7 : v.rfind("email:", 0) == 0 ? 1 : 0;
      if (type == 0) {
        std::fprintf(stderr, "--san takes DNS:, IP: or email:\n");
        return false;
      }
      // Cuts at the first colon only, so the colons of an IPv6 address survive. "DNS:cam.local"
      // stores "cam.local".
      o->sanValues.push_back(v.substr(v.find(':') + 1));
      // The node points into the string held by the list, so the Options object must outlive the
      // library call and must not be copied after parsing.
      o->san.push_back({type, o->sanValues.back().c_str(), nullptr});
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown or incomplete option %s\n", a.c_str());
      return false;
    } else {
      o->positional.push_back(a);
    }
  }
  // Linked only after all values are in, because a growing vector moves its nodes and would leave
  // earlier links dangling. The last node keeps its null.
  for (size_t i = 0; i + 1 < o->san.size(); ++i) o->san[i].next = &o->san[i + 1];
  return true;
}

// The creating calls report success as 1, unlike the two queries in Show, which report it as 0.
int Done(int r, const std::string &what) {
  if (r != 1) {
    std::fprintf(stderr, "cert: %s failed\n", what.c_str());
    return 1;
  }
  std::printf("%s\n", what.c_str());
  return 0;
}

int Show(const Api &api, const std::string &path) {
  PemSubjectAttr subject, issuer;
  if (api.qxpem_get_certificate_subject_issuer(path.c_str(), &subject, &issuer) != 0) return 1;
  // The names are read by path but the validity query takes the PEM text from memory, so the file
  // is loaded here as well.
  FILE *f = std::fopen(path.c_str(), "rb");
  std::string pem;
  char buf[4096];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) pem.append(buf, n);
  if (f) std::fclose(f);
  int32_t from = 0, to = 0;
  if (api.qxpem_get_cert_expire(pem.data(), static_cast<int>(pem.size()), &from, &to) != 0) return 1;
  std::printf("subject:    %s\nissuer:     %s\nnot before: %s\nnot after:  %s\n", NameText(subject).c_str(),
              NameText(issuer).c_str(), TimeText(from).c_str(), TimeText(to).c_str());
  return 0;
}

int Cert(const std::vector<std::string> &args) {
  Options o;
  // The empty test comes first so that args[0] can be read below.
  if (args.empty() || !ParseOptions(args, &o)) {
    std::fprintf(stderr, "usage: qxhostapp cert %s\n", kUsage);
    return 2;
  }
  const std::string &what = args[0];
  const std::vector<std::string> &p = o.positional;
  PemSubjectAttr subject;
  if (o.hasSubject && !ParseSubject(o.subject, &subject)) return 2;
  const PemSubjectAttr *subj = o.hasSubject ? &subject : nullptr;
  const PemSanNode *san = o.san.empty() ? nullptr : &o.san[0];
  const char *pass = std::getenv("QX_KEY_PASSPHRASE");
  // A variable that is set but empty counts as no pass phrase.
  if (pass && pass[0] == '\0') pass = nullptr;
  static const struct {
    const char *name;
    size_t args;
  } kArity[] = {{"key", 1}, {"req", 2}, {"self", 2}, {"sign", 4}, {"show", 1}};
  // A bundle takes an output and one or more inputs, with no upper limit, so it is tested apart
  // from the fixed counts. "sign" with three names matches nothing and ends in the usage text,
  // before the library is opened.
  bool known = what == "bundle" && p.size() >= 2;
  for (const auto &k : kArity) known = known || (what == k.name && p.size() == k.args);
  if (!known) {
    std::fprintf(stderr, "usage: qxhostapp cert %s\n", kUsage);
    return 2;
  }
  Api api;
  if (!Load(&api)) return 1;
  if (what == "key") return Done(api.qxpem_create_pem(p[0].c_str(), pass, 65537, o.bits), "key " + p[0]);
  if (what == "req")
    return Done(api.qxpem_create_certreq(p[0].c_str(), pass, subj, p[1].c_str()), "request " + p[1]);
  if (what == "self")
    return Done(api.qxpem_create_signcert(p[0].c_str(), pass, subj, o.days, san, p[1].c_str()),
                "certificate " + p[1]);
  // The names are request, CA certificate, CA key and output; the pass phrase belongs to the CA
  // key.
  if (what == "sign")
    return Done(api.qxpem_sign_certreq(p[0].c_str(), p[1].c_str(), p[2].c_str(), pass, o.days, san, p[3].c_str()),
                "certificate " + p[3]);
  if (what == "show") return Show(api, p[0]);
  std::vector<PemCertFileNode> files;
  // Only "bundle" is left here. Its check for two names or more means the list has at least one
  // node, so &files[0] is valid. As with the --san nodes, linking waits until the vector has
  // stopped growing.
  for (size_t i = 1; i < p.size(); ++i) files.push_back({0, p[i].c_str(), nullptr});
  for (size_t i = 0; i + 1 < files.size(); ++i) files[i].next = &files[i + 1];
  return Done(api.qxpem_create_pkcs7(&files[0], p[0].c_str()), "bundle " + p[0]);
}

}  // namespace

QXHOSTAPP_COMMAND(cert, "cert", kUsage, Cert);
