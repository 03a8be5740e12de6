// Certificate requests, self-signed and CA-signed certificates, and
// certs-only PKCS#7 bundles.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "pem_internal.h"

using qxpem::Ptr;

namespace {

// A positive number below 2^159 fits in 20 bytes of DER without an extra sign byte, which is the
// longest serial number X.509 profiles allow.
constexpr int kSerialBits = 159;
// The encoded version is one less than its name: 2 stands for v3, and 0 for a version 1 request.
constexpr long kX509Version3 = 2;
constexpr long kRequestVersion1 = 0;

// The subject record's fields in the order they enter a name.
struct Field {
  int nid;
  size_t offset;
  size_t size;
};
// FillName and ReadName both walk this table. Its order becomes the order of the entries in an
// encoded name, and names with the same entries in another order do not compare equal, so
// reordering it changes the names produced from the same record.
const Field kFields[] = {
    {NID_countryName, offsetof(PemSubjectAttr, countryName), sizeof PemSubjectAttr::countryName},
    {NID_stateOrProvinceName, offsetof(PemSubjectAttr, stateOrProvinceName),
     sizeof PemSubjectAttr::stateOrProvinceName},
    {NID_localityName, offsetof(PemSubjectAttr, localityName), sizeof PemSubjectAttr::localityName},
    {NID_organizationName, offsetof(PemSubjectAttr, organizationName),
     sizeof PemSubjectAttr::organizationName},
    {NID_commonName, offsetof(PemSubjectAttr, commonName), sizeof PemSubjectAttr::commonName},
    {NID_organizationalUnitName, offsetof(PemSubjectAttr, organizationalUnitName),
     sizeof PemSubjectAttr::organizationalUnitName},
    {NID_pkcs9_emailAddress, offsetof(PemSubjectAttr, emailAddress), sizeof PemSubjectAttr::emailAddress},
};

bool FillName(X509_NAME *name, const PemSubjectAttr *subject) {
  if (subject == nullptr) return true;
  for (const Field &f : kFields) {
    const char *text = reinterpret_cast<const char *>(subject) + f.offset;
    // The length is bounded by the field, so a text that fills its field without a NUL does not
    // run on into the next one.
    size_t len = strnlen(text, f.size);
    if (len == 0) continue;
    // The -1 and 0 append the entry as a new component of its own. OpenSSL applies its length
    // limits here: a countryName must have exactly two characters, so "DEU" fails the whole name.
    if (X509_NAME_add_entry_by_NID(name, f.nid, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(text), static_cast<int>(len),
                                   -1, 0) != 1) {
      PEM_ERROR("X509_NAME_add_entry_by_NID failed ! %d", f.nid);
      return false;
    }
  }
  return true;
}

void ReadName(X509_NAME *name, PemSubjectAttr *out) {
  // Attributes missing from the name must read as empty texts, whatever the caller's record held
  // before.
  std::memset(out, 0, sizeof *out);
  if (name == nullptr) return;
  for (const Field &f : kFields) {
    char *text = reinterpret_cast<char *>(out) + f.offset;
    // Takes the first entry of its kind and cuts it to the field less the NUL: an organizationName
    // of 30 characters comes back as its first 16. A negative result means the name has no such
    // entry.
    if (X509_NAME_get_text_by_NID(name, f.nid, text, static_cast<int>(f.size)) < 0) text[0] = '\0';
  }
}

bool SetSerialNumber(X509 *x) {
  Ptr<BIGNUM> bn(BN_new());
  // The number is random, so no counter has to be kept between certificates. It is converted
  // straight into the serial number x already owns.
  if (!bn || BN_rand(bn.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) == nullptr) {
    PEM_ERROR("set_serialNumber err!");
    return false;
  }
  return true;
}

bool SetCertTimes(X509 *x, int days) {
  // Both times are counted from the current clock. The end is given in days rather than seconds
  // because 30000 days are 2592000000 seconds, more than a 32-bit long holds.
  if (days < 1 || X509_gmtime_adj(X509_getm_notBefore(x), 0) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(x), days, 0, nullptr) == nullptr) {
    PEM_ERROR("set_cert_times err! _days[%d]", days);
    return false;
  }
  return true;
}

bool AddSubjectKeyIdentifier(X509 *x) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  Ptr<ASN1_OCTET_STRING> id(ASN1_OCTET_STRING_new());
  // Hashes the public key inside x, so the key must have been set before. SHA-1 serves only to
  // make a 20-byte identifier here; the certificate's signature uses SHA-256.
  if (!id || X509_pubkey_digest(x, EVP_sha1(), md, &len) != 1 ||
      ASN1_OCTET_STRING_set(id.get(), md, static_cast<int>(len)) != 1 ||
      X509_add1_ext_i2d(x, NID_subject_key_identifier, id.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    PEM_ERROR("add_subject_key_identifier err!");
    return false;
  }
  return true;
}

bool AddAltNames(X509 *x, X509 *issuer, const PemSanNode *list) {
  if (list == nullptr) return true;
  Ptr<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
  if (!names) return false;
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509V3_set_ctx_nodb(&ctx);
  for (const PemSanNode *n = list; n != nullptr; n = n->next) {
    // An entry without a value takes the same error path as one OpenSSL cannot parse, so a single
    // bad name fails the certificate.
    GENERAL_NAME *g = n->value ? a2i_GENERAL_NAME(nullptr, nullptr, &ctx, n->type, n->value, 0) : nullptr;
    if (g == nullptr || sk_GENERAL_NAME_push(names.get(), g) <= 0) {
      // Once pushed, an entry belongs to names and is freed with it. Here it was not pushed, so it
      // is freed by hand; NULL is accepted.
      GENERAL_NAME_free(g);
      PEM_ERROR("a2i_GENERAL_NAME failed ! %d %s", n->type, n->value ? n->value : "(null)");
      return false;
    }
  }
  // The list is encoded into the extension, so names is still owned and freed here.
  if (X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    PEM_ERROR("X509_add1_ext_i2d subjectAltName err!");
    return false;
  }
  return true;
}

bool AddBasicConstraints(X509 *x, bool ca) {
  Ptr<BASIC_CONSTRAINTS> bc(BASIC_CONSTRAINTS_new());
  if (!bc) return false;
  // 0xFF is how DER writes a true boolean. The 1 in the call below marks the extension critical.
  bc->ca = ca ? 0xFF : 0;
  if (X509_add1_ext_i2d(x, NID_basic_constraints, bc.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    PEM_ERROR("X509_add1_ext_i2d basicConstraints err!");
    return false;
  }
  return true;
}

// Everything a certificate carries, signed by signer; issuerCert NULL for a
// self-signed one.
bool BuildCert(X509 *x, EVP_PKEY *publicKey, X509_NAME *subject, X509_NAME *issuer, X509 *issuerCert,
               int days, const PemSanNode *san, bool ca, EVP_PKEY *signer) {
  // The setters copy the names and take their own reference to the key, so callers keep ownership
  // of what they pass and may use one name as both subject and issuer.
  if (X509_set_version(x, kX509Version3) != 1 || X509_set_subject_name(x, subject) != 1 ||
      X509_set_issuer_name(x, issuer) != 1 || X509_set_pubkey(x, publicKey) != 1) {
    PEM_ERROR("X509 set fields err!");
    return false;
  }
  // These steps must follow the public key, which the key identifier hashes, and precede the
  // signature, which covers everything they add.
  if (!SetSerialNumber(x) || !SetCertTimes(x, days) || !AddSubjectKeyIdentifier(x) ||
      !AddAltNames(x, issuerCert ? issuerCert : x, san) || !AddBasicConstraints(x, ca))
    return false;
  // Returns the signature's length on success, so the test is for zero or less, not for 1.
  if (X509_sign(x, signer, EVP_sha256()) <= 0) {
    PEM_ERROR("X509_sign err!");
    return false;
  }
  return true;
}

int WriteCert(X509 *x, const char *outPath) {
  return qxpem::WritePem(outPath, [x](BIO *out) { return PEM_write_bio_X509(out, x); }, "PEM_write_bio_X509");
}

// Adds every certificate of one PEM file; false on a file with none or a
// damaged one.
bool AddFileCerts(PKCS7 *p7, const char *path) {
  Ptr<BIO> in(path ? BIO_new_file(path, "rb") : nullptr);
  if (!in) {
    PEM_ERROR("BIO_new_file failed ! %s", path ? path : "(null)");
    return false;
  }
  int count = 0;
  // The error queue decides below why reading stopped, so an older error must not be left in it.
  ERR_clear_error();
  for (;;) {
    Ptr<X509> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    // NULL means either the end of the file or a damaged block; the queue tells which after the
    // loop.
    if (!cert) break;
    // The bundle takes its own reference, and cert drops ours at the end of each round.
    if (PKCS7_add_certificate(p7, cert.get()) != 1) {
      PEM_ERROR("PKCS7_add_certificate failed !");
      return false;
    }
    ++count;
  }
  unsigned long err = ERR_peek_last_error();
  // Finding no further start line is the normal end. With one good certificate followed by a
  // damaged one, count is 1 but the last error is a different one, so the file is refused.
  bool atEnd = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  // The expected end-of-file error would otherwise stay queued for whichever code looks at the
  // queue next.
  ERR_clear_error();
  if (count == 0 || !atEnd) {
    PEM_ERROR("PEM_read_bio_X509 failed ! %s", path);
    return false;
  }
  return true;
}

}  // namespace

int qxpem_create_certreq(const char *keyPath, const char *passphrase, const PemSubjectAttr *subject,
                         const char *outPath) {
  Ptr<EVP_PKEY> key = qxpem::ReadKey(keyPath, passphrase);
  if (!key) return -1;
  Ptr<X509_REQ> req(X509_REQ_new());
  // FillName writes directly into the request's own name, so there is no separate name to set or
  // free.
  if (!req || X509_REQ_set_version(req.get(), kRequestVersion1) != 1 ||
      !FillName(X509_REQ_get_subject_name(req.get()), subject) ||
      X509_REQ_set_pubkey(req.get(), key.get()) != 1) {
    PEM_ERROR("X509_REQ set fields err!");
    return -1;
  }
  // Signing with the private half of the enclosed key shows possession of it; qxpem_sign_certreq
  // checks this signature before issuing.
  if (X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0) {
    PEM_ERROR("X509_REQ_sign err!");
    return -1;
  }
  X509_REQ *r = req.get();
  return qxpem::WritePem(outPath, [r](BIO *out) { return PEM_write_bio_X509_REQ(out, r); },
                         "PEM_write_bio_X509_REQ");
}

int qxpem_get_certreq_subject(const char *requestPath, PemSubjectAttr *subject) {
  if (subject == nullptr) {
    PEM_ERROR("_sub_attr[%p] err", static_cast<void *>(subject));
    return -1;
  }
  Ptr<X509_REQ> req = qxpem::ReadRequest(requestPath);
  if (!req) return -1;
  ReadName(X509_REQ_get_subject_name(req.get()), subject);
  return 0;
}

int qxpem_get_certificate_subject_issuer(const char *certPath, PemSubjectAttr *subject,
                                         PemSubjectAttr *issuer) {
  Ptr<X509> cert = qxpem::ReadCert(certPath);
  if (!cert) return -1;
  // The names belong to cert; ReadName copies their texts out before cert is freed on return.
  if (subject) ReadName(X509_get_subject_name(cert.get()), subject);
  if (issuer) ReadName(X509_get_issuer_name(cert.get()), issuer);
  return 0;
}

int qxpem_create_signcert(const char *keyPath, const char *passphrase, const PemSubjectAttr *subject,
                          int days, const PemSanNode *sanList, const char *outPath) {
  Ptr<EVP_PKEY> key = qxpem::ReadKey(keyPath, passphrase);
  if (!key) return -1;
  Ptr<X509> x(X509_new());
  Ptr<X509_NAME> name(X509_NAME_new());
  if (!x || !name || !FillName(name.get(), subject)) return -1;
  // One name as subject and issuer and one key as content and signer make the certificate
  // self-signed. With a NULL issuer certificate, x itself serves as issuer when the alternative
  // names are built.
  if (!BuildCert(x.get(), key.get(), name.get(), name.get(), nullptr, days, sanList, true, key.get()))
    return -1;
  return WriteCert(x.get(), outPath);
}

int qxpem_sign_certreq(const char *requestPath, const char *caCertPath, const char *caKeyPath,
                       const char *passphrase, int days, const PemSanNode *sanList, const char *outPath) {
  Ptr<X509_REQ> req = qxpem::ReadRequest(requestPath);
  if (!req) return -1;
  // Borrowed from req: it must not be freed and is valid only as long as req lives.
  EVP_PKEY *reqKey = X509_REQ_get0_pubkey(req.get());
  if (reqKey == nullptr || X509_REQ_verify(req.get(), reqKey) != 1) {
    PEM_ERROR("X509_REQ_verify failed !");
    return -1;
  }
  Ptr<X509> ca = qxpem::ReadCert(caCertPath);
  if (!ca) return -1;
  Ptr<EVP_PKEY> caKey = qxpem::ReadKey(caKeyPath, passphrase);
  if (!caKey) return -1;
  Ptr<X509> x(X509_new());
  if (!x) return -1;
  // The issuer is the CA certificate's subject, the match by which a chain is built. Of the
  // request only the subject and key are used; alternative names come from sanList, not from
  // extensions in the request.
  if (!BuildCert(x.get(), reqKey, X509_REQ_get_subject_name(req.get()), X509_get_subject_name(ca.get()),
                 ca.get(), days, sanList, false, caKey.get()))
    return -1;
  return WriteCert(x.get(), outPath);
}

int qxpem_create_pkcs7(const PemCertFileNode *fileList, const char *outPath) {
  if (fileList == nullptr) {
    PEM_ERROR("file list is empty !");
    return -1;
  }
  Ptr<PKCS7> p7(PKCS7_new());
  // The type has to be set first, since it decides what content and certificates the structure can
  // hold. The inner data stays empty and no signer is added, so the bundle only carries
  // certificates.
  if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
      PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
    PEM_ERROR("PKCS7_set_type failed !");
    return -1;
  }
  // The first file that fails ends the call before WritePem, so no partial bundle is written.
  for (const PemCertFileNode *n = fileList; n != nullptr; n = n->next)
    if (!AddFileCerts(p7.get(), n->path)) return -1;
  PKCS7 *bundle = p7.get();
  return qxpem::WritePem(outPath, [bundle](BIO *out) { return PEM_write_bio_PKCS7(out, bundle); },
                         "PEM_write_bio_PKCS7");
}
