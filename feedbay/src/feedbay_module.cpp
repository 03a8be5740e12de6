// Wrappers of the module slots: a NULL table or an empty slot answers 0
// (an empty slot counts as success). No locking, no checks beyond that; the
// calling thread counts as one inside a slot (it waits for no connection
// lock until the slot returns).
#include <cstdio>

#include "feedbay_internal.h"
#include "qx_log.h"

// The levelled run-time log of libloglane; bound weakly so the manager still
// loads into a host that has not loaded it.
extern "C" int RtMsg_WriteLog(int level, const char *format, ...) __attribute__((weak));

// The guard runs before NoWait is built, so a call that finds no slot leaves the thread's state
// alone. The return expression is worked out before `inside` is destroyed, which keeps the whole
// slot call within its lifetime; closing that scope earlier would break this. h and the date parts
// go through unchecked: a month of 13 or a null h reaches the module as it is.
int feedbay_module_SetTime(NvsModule *m, void *h, int year, int month, int day, int hour, int minute, int second) {
  if (m == nullptr || m->module_SetTime == nullptr) return 0;
  NoWait inside;
  return m->module_SetTime(h, year, month, day, hour, minute, second);
}

// Since a missing slot also answers 0, a caller cannot tell from the result whether the module
// took the zone; where that matters it has to look at the slot itself.
int feedbay_module_SetTimeZone(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetTimeZone == nullptr) return 0;
  NoWait inside;
  return m->module_SetTimeZone(h, v);
}

// The wrapper knows neither the type nor the size of rec, so caller and module must agree on the
// layout; the compiler catches no mismatch here or in the other wrappers that take a void pointer.
int feedbay_module_SetVideoPara(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetVideoPara == nullptr) return 0;
  NoWait inside;
  return m->module_SetVideoPara(h, rec);
}

// v is handed on without a range check: a rate of 0 or below goes to the module as given.
int feedbay_module_SetFrameRate(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetFrameRate == nullptr) return 0;
  NoWait inside;
  return m->module_SetFrameRate(h, v);
}

int feedbay_module_SetIFrameRate(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetIFrameRate == nullptr) return 0;
  NoWait inside;
  return m->module_SetIFrameRate(h, v);
}

int feedbay_module_SetBitRate(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetBitRate == nullptr) return 0;
  NoWait inside;
  return m->module_SetBitRate(h, v);
}

// Unlike the int setters around it, the size travels by pointer, so value must point to live
// memory at least until the slot returns.
int feedbay_module_SetVideoSize(NvsModule *m, void *h, void *value) {
  if (m == nullptr || m->module_SetVideoSize == nullptr) return 0;
  NoWait inside;
  return m->module_SetVideoSize(h, value);
}

int feedbay_module_SetVideoProfile(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetVideoProfile == nullptr) return 0;
  NoWait inside;
  return m->module_SetVideoProfile(h, v);
}

int feedbay_module_SetAideoEnType(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetAideoEnType == nullptr) return 0;
  NoWait inside;
  return m->module_SetAideoEnType(h, v);
}

int feedbay_module_SetStreamType(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetStreamType == nullptr) return 0;
  NoWait inside;
  return m->module_SetStreamType(h, v);
}

int feedbay_module_SetVideoQuality(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetVideoQuality == nullptr) return 0;
  NoWait inside;
  return m->module_SetVideoQuality(h, v);
}

int feedbay_module_SetEncodeType(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetEncodeType == nullptr) return 0;
  NoWait inside;
  return m->module_SetEncodeType(h, v);
}

int feedbay_module_SetAudioSample(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetAudioSample == nullptr) return 0;
  NoWait inside;
  return m->module_SetAudioSample(h, v);
}

int feedbay_module_SetVencType(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetVencType == nullptr) return 0;
  NoWait inside;
  return m->module_SetVencType(h, v);
}

int feedbay_module_SetInputNorm(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetInputNorm == nullptr) return 0;
  NoWait inside;
  return m->module_SetInputNorm(h, v);
}

int feedbay_module_SetColorToGray(NvsModule *m, void *h, int v) {
  if (m == nullptr || m->module_SetColorToGray == nullptr) return 0;
  NoWait inside;
  return m->module_SetColorToGray(h, v);
}

int feedbay_module_SetVideoCovArea(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetVideoCovArea == nullptr) return 0;
  NoWait inside;
  return m->module_SetVideoCovArea(h, rec);
}

int feedbay_module_SetOsdDisplay(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetOsdDisplay == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdDisplay(h, rec);
}

int feedbay_module_SetOsdColor(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetOsdColor == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdColor(h, rec);
}

int feedbay_module_SetOsdTitle(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTitle == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTitle(h, v);
}

int feedbay_module_SetOsdTime(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTime == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTime(h, v);
}

int feedbay_module_SetOsdChannnelTitlePara(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdChannnelTitlePara == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdChannnelTitlePara(h, v);
}

// v is a pointer although the name suggests a switch: a literal 0 still compiles, turns into a
// null pointer and reaches the slot as null, not as the number 0. The other Enable wrappers below
// take their argument the same way.
int feedbay_module_SetOsdChannnelTitleEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdChannnelTitleEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdChannnelTitleEnable(h, v);
}

int feedbay_module_SetOsdTimePara(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTimePara == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTimePara(h, v);
}

int feedbay_module_SetOsdTimeEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTimeEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTimeEnable(h, v);
}

int feedbay_module_SetOsdLogPara(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdLogPara == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdLogPara(h, v);
}

int feedbay_module_SetOsdLogEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdLogEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdLogEnable(h, v);
}

int feedbay_module_SetOsdTextPara(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTextPara == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTextPara(h, v);
}

int feedbay_module_SetOsdTextEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetOsdTextEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetOsdTextEnable(h, v);
}

int feedbay_module_SetInportEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetInportEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetInportEnable(h, v);
}

int feedbay_module_SetInputAlarmMode(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetInputAlarmMode == nullptr) return 0;
  NoWait inside;
  return m->module_SetInputAlarmMode(h, v);
}

int feedbay_module_SetAlarmVideoLostEnanle(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetAlarmVideoLostEnanle == nullptr) return 0;
  NoWait inside;
  return m->module_SetAlarmVideoLostEnanle(h, v);
}

int feedbay_module_SetMotionAlarmEnable(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetMotionAlarmEnable == nullptr) return 0;
  NoWait inside;
  return m->module_SetMotionAlarmEnable(h, v);
}

int feedbay_module_SetMotionAlarmThreshold(NvsModule *m, void *h, void *v) {
  if (m == nullptr || m->module_SetMotionAlarmThreshold == nullptr) return 0;
  NoWait inside;
  return m->module_SetMotionAlarmThreshold(h, v);
}

int feedbay_module_SetMotionAlarmArea(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetMotionAlarmArea == nullptr) return 0;
  NoWait inside;
  return m->module_SetMotionAlarmArea(h, rec);
}

// id is not looked at here, so an id the module does not know is for the slot to answer.
int feedbay_module_SetAttribute(NvsModule *m, void *h, int id, void *value) {
  if (m == nullptr || m->module_SetAttribute == nullptr) return 0;
  NoWait inside;
  return m->module_SetAttribute(h, id, value);
}

// An answer of 0 does not prove that an I-frame is coming, as a module without the slot gives the
// same 0.
int feedbay_module_ForceIFrame(NvsModule *m, void *h) {
  if (m == nullptr || m->module_ForceIFrame == nullptr) return 0;
  NoWait inside;
  return m->module_ForceIFrame(h);
}

// Three of the arguments after h are plain ints, so swapping two of them would compile and only
// show up in what the module does.
int feedbay_module_PtzContorl(NvsModule *m, void *h, int iFormat, int iValue, int iComNum, void *ptProtocolData) {
  if (m == nullptr || m->module_PtzContorl == nullptr) return 0;
  NoWait inside;
  return m->module_PtzContorl(h, iFormat, iValue, iComNum, ptProtocolData);
}

// The slot receives both the handle and the channel; neither is checked against the other, so the
// caller must pass a pair that belongs together.
int feedbay_module_Talk(NvsModule *m, void *h, TIpChan *chan, int start) {
  if (m == nullptr || m->module_Talk == nullptr) return 0;
  NoWait inside;
  return m->module_Talk(h, chan, start);
}

// length is the caller's word for the size of data and is not checked. A 0 from here is no proof
// that the module took the bytes.
int feedbay_module_SendTalkData(NvsModule *m, void *h, void *data, int length) {
  if (m == nullptr || m->module_SendTalkData == nullptr) return 0;
  NoWait inside;
  return m->module_SendTalkData(h, data, length);
}

// Returns a pointer where the other slot calls return an int, so a missing table or slot comes
// back as nullptr, not as a success value. The result carries no note of its module: the caller
// has to keep it together with m and pass both to the wrappers that take h.
void *feedbay_module_Connect(NvsModule *m, TNVSITEM *item, TIpChan *chan) {
  if (m == nullptr || m->module_Connect == nullptr) return nullptr;
  NoWait inside;
  return m->module_Connect(item, chan);
}

int feedbay_module_DoCmd(NvsModule *m, void *h, int cmd, void *arg) {
  if (m == nullptr || m->module_DoCmd == nullptr) return 0;
  NoWait inside;
  return m->module_DoCmd(h, cmd, arg);
}

// When the slot is missing the answer is 0 and nothing is written to value, so the caller should
// set it to a default first. The same goes for a in feedbay_module_GetDebug.
int feedbay_module_GetAttribute(NvsModule *m, void *h, int id, void *value) {
  if (m == nullptr || m->module_GetAttribute == nullptr) return 0;
  NoWait inside;
  return m->module_GetAttribute(h, id, value);
}

// m picks the function and self is what the function receives. They need not be equal, and only m
// is checked, so a null self reaches the slot.
int feedbay_module_SetMoudAttribute(NvsModule *m, NvsModule *self, int type, void *rec) {
  if (m == nullptr || m->module_SetMoudAttribute == nullptr) return 0;
  NoWait inside;
  return m->module_SetMoudAttribute(self, type, rec);
}

// Starting and stopping are looked up separately: a module may fill one slot and leave the other
// empty, and the empty one still answers 0.
int feedbay_module_SerchNvs(NvsModule *m, int type) {
  if (m == nullptr || m->module_SerchNvs == nullptr) return 0;
  NoWait inside;
  return m->module_SerchNvs(type);
}

int feedbay_module_StopSerchNvs(NvsModule *m, int type) {
  if (m == nullptr || m->module_StopSerchNvs == nullptr) return 0;
  NoWait inside;
  return m->module_StopSerchNvs(type);
}

// No handle goes along, so rec is all the slot is given to work from.
int feedbay_module_ChangeIp(NvsModule *m, void *rec) {
  if (m == nullptr || m->module_ChangeIp == nullptr) return 0;
  NoWait inside;
  return m->module_ChangeIp(rec);
}

// NoWait is built ahead of the check here, so the thread is marked for a moment even when there is
// nothing to call. With no return value, the caller does not learn whether the slot ran.
void feedbay_module_Uninit(NvsModule *m) {
  NoWait inside;
  if (m != nullptr && m->module_Uninit != nullptr) m->module_Uninit();
}

int feedbay_module_GetDebug(NvsModule *m, void *a, int b) {
  if (m == nullptr || m->module_GetDebug == nullptr) return 0;
  NoWait inside;
  return m->module_GetDebug(a, b);
}

// A 0 may be the slot's own figure or stand for a missing slot; the caller cannot tell the two
// apart.
int feedbay_module_GetNetCost(NvsModule *m) {
  if (m == nullptr || m->module_GetNetCost == nullptr) return 0;
  NoWait inside;
  return m->module_GetNetCost();
}

int feedbay_module_SetEncrypt(NvsModule *m, void *h, void *rec) {
  if (m == nullptr || m->module_SetEncrypt == nullptr) return 0;
  NoWait inside;
  return m->module_SetEncrypt(h, rec);
}

int feedbay_module_SetNetCardConfig(NvsModule *m, void *rec) {
  if (m == nullptr || m->module_SetNetCardConfig == nullptr) return 0;
  NoWait inside;
  return m->module_SetNetCardConfig(rec);
}

// Asks the slot up to twice. A first answer of 0 ends the call without a log line; anything else
// leads to a second call with the same h and chan, whose answer is final. With answers -1 and then
// 0 the wrapper returns 0, yet the line is logged with iRet = 0: a logged line means that the
// first try failed, not that the disconnect did.
int feedbay_module_DisConnect(NvsModule *m, void *h, TIpChan *chan) {
  if (m == nullptr || m->module_DisConnect == nullptr) return 0;
  NoWait inside;
  if (m->module_DisConnect(h, chan) == 0) return 0;
  int ret = m->module_DisConnect(h, chan);
  char line[160];
  // Cut to 159 characters and a terminator if the text is longer, so line is a valid string in
  // either case.
  std::snprintf(line, sizeof line, "%s ,%d , _pModule = %p _pMChan = %p _pIpChan = %p iRet = %d\n",
                __func__, __LINE__, static_cast<void *>(m), h, static_cast<void *>(chan), ret);
  // The finished text is passed as an argument of "%s"; used as the format itself, a percent sign
  // in it would be read as a conversion.
  if (qx_GetLogmanEnable()) qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, "%s", line);
  // The address of an unresolved weak function is null, so the test has to come before the call.
  if (RtMsg_WriteLog != nullptr) RtMsg_WriteLog(3, "%s", line);
  return ret;
}
