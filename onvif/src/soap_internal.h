// Shared by the files that use the generated bindings.
#ifndef SOAP_INTERNAL_H
#define SOAP_INTERNAL_H

#include "onvif_device.h"
#include "onvif_soap.h"
#include "soapH.h"

// One operation's context, released on every path.
class SoapCtx {
 public:
  SoapCtx() : s_(SoapNew()) {}
  ~SoapCtx() { SoapFree(s_); }
  SoapCtx(const SoapCtx &) = delete;
  SoapCtx &operator=(const SoapCtx &) = delete;
  struct soap *get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  struct soap *s_;
};

// Copies a std::string into a fixed buffer, cut to fit.
template <size_t N>
inline void CopyText(char (&dst)[N], const std::string &src) {
  StrlCpy(dst, src.c_str(), N);
}

#endif
