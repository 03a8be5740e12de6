// Shared by the files that use the generated bindings.
#ifndef SOAP_INTERNAL_H
#define SOAP_INTERNAL_H

#include "plugin/onvif_device.h"
#include "soap/onvif_soap.h"
#include "soapH.h"

namespace onvif {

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

// Credentials of a slot's requests.
int inner_SlotVarifyPwd(struct soap *soap, const MediaSlot &m);

// Readers of answered encoder configurations and options into a channel's
// stream parameters; the quality range is asked with `m` (null: the
// channel's slot as the device holds it now).
void VideoEncoderConfigurationUpdate(const tt__VideoEncoderConfiguration *cfg, TVChan *chan,
                                     const MediaSlot *m = nullptr);
void VideoEncoderConfigurationUpdate2(const tt__VideoEncoder2Configuration *cfg, TVChan *chan,
                                      const MediaSlot *m = nullptr);
int VideoEncoderConfigurationOptionsUpdate(const tt__VideoEncoderConfigurationOptions *opts, TVChan *chan);
int VideoEncoderConfigurationOptionsUpdate2(const std::vector<tt__VideoEncoder2ConfigurationOptions *> *opts,
                                            TVChan *chan);
int OptionUpdate2(const tt__VideoEncoder2ConfigurationOptions *opt, TVChan *chan, int index);
int AudioEncoderConfigurationUpdate(const tt__AudioEncoderConfiguration *cfg, TVChan *chan);
int AudioEncoderConfigurationUpdate2(const tt__AudioEncoder2Configuration *cfg, TVChan *chan);
int AudioEncoderConfigurationOptionsUpdate(const tt__AudioEncoderConfigurationOptions *opts, TVChan *chan);
int AudioEncoderConfigurationOptionsUpdate2(const std::vector<tt__AudioEncoder2ConfigurationOptions *> *opts,
                                            TVChan *chan);
int Audio2qx1(int encoding);

// A parameter value for the manager (event 1); a sub stream's ids carry
// 0x100000.
void ReportStreamValue(TVChan *channel, int msgId, intptr_t value);
void ReportStreamPtr(TVChan *channel, int msgId, void *value);

}  // namespace onvif

#endif
