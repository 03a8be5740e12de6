/* Offsets of the records that cross the library boundary, as the 32-bit
 * target has them (see tests/linkcheck/CMakeLists.txt). */
#include <stddef.h>
#include "feedbay.h"
#include "qxhost_datacenter.h"
/* Slots 0 to 52 hold 4-byte pointers: the last starts at 136 + 208 = 344 and ends at 348, where
   the callbacks begin. The search callback at 356 then closes the record at 360. An added slot or
   a wider pointer would move everything behind it, and the compile would stop here. */
_Static_assert(sizeof(NvsModule) == 360, "NvsModule");
_Static_assert(offsetof(NvsModule, module_SetTime) == 136, "slot0");
_Static_assert(offsetof(NvsModule, module_Connect) == 136 + 40 * 4, "slot40");
_Static_assert(offsetof(NvsModule, module_SetNetCardConfig) == 136 + 52 * 4, "slot52");
_Static_assert(offsetof(NvsModule, m_cbEvent) == 348, "cbEvent");
_Static_assert(offsetof(NvsModule, m_cbSearch) == 356, "cbSearch");
/* Offsets are pinned and not just the size, because two members of equal size could change places
   without changing sizeof. */
_Static_assert(offsetof(TNVSITEM, m_strUserName) == 144, "user");
_Static_assert(offsetof(TNVSITEM, m_cReserved) == 267, "res");
_Static_assert(offsetof(TNVSITEM, m_iLogonType) == 320, "logon");
_Static_assert(offsetof(TNVSITEM, m_strRtspUrl) == 368, "url");
_Static_assert(offsetof(SearchRecord, m_cIp) == 224, "ip");
_Static_assert(offsetof(SearchRecord, m_iPort) == 304, "port");
_Static_assert(offsetof(SearchRecord, m_cName) == 312, "name");
_Static_assert(offsetof(SearchRecord, m_iActivation) == 524, "act");
_Static_assert(offsetof(SearchRecord, m_cIpv6) == 592, "v6");
_Static_assert(offsetof(SearchRecord, m_strEthName) == 884, "eth");
/* SearchReport is laid out differently from SearchRecord: m_strEthName is at 888 here and at 884
   there, so neither record can be copied over the other as one block. */
_Static_assert(offsetof(SearchReport, m_iModuleType) == 152, "mt");
_Static_assert(offsetof(SearchReport, m_cUUID) == 204, "uuid");
_Static_assert(offsetof(SearchReport, m_strEthName) == 888, "eth2");
_Static_assert(offsetof(TIpChanInfor, m_strIp) == 48, "ip");
_Static_assert(offsetof(TIpChanInfor, m_strUserName) == 148, "u");
_Static_assert(offsetof(TIpChanInfor, m_iManagerWord) == 212, "w");
_Static_assert(offsetof(TIpChanInfor, m_strRtspUrl) == 260, "url");
_Static_assert(offsetof(TIpChanPara, m_iChanNo) == 4, "chn");
_Static_assert(offsetof(TIpChanPara, m_iDevChannel) == 12, "dev");
_Static_assert(offsetof(TIpChanPara, m_iAudioSample) == 32, "aud");
_Static_assert(offsetof(TIpChanPara, m_tInfor) == 120, "inf");
_Static_assert(offsetof(TIpChanPara, m_strSubStream) == 684, "sub");
_Static_assert(offsetof(TIpChanInitPara, m_iMaxBitRate) == 212, "max");
_Static_assert(offsetof(DdnsServerRecord, m_iPort) == 128, "dport");
_Static_assert(TIPCHAN_OFF_CALLBACK == 20, "cb");

/* The detail word at 28 is the last one, 28 + 4 = 32, so the record has no tail padding. The
   channel pointer at 16 takes 4 bytes on this target; a wider one could shift what follows. */
_Static_assert(sizeof(TAlarm) == 32, "TAlarm");
_Static_assert(offsetof(TAlarm, m_pChan) == 16, "alarm channel");
_Static_assert(offsetof(TAlarm, m_iDetail) == 28, "alarm detail");
_Static_assert(TIPCHAN_OFF_ALARMS == 24, "alarm objects");
_Static_assert(TIPCHAN_OFF_HOSTCHANNO == 160, "host channel number");
/* This ties the constant to the real member; the assertion before it checks the constant's value
   alone. */
_Static_assert(offsetof(TIpChanHead, m_iHostChanNo) == TIPCHAN_OFF_HOSTCHANNO, "host channel number");
_Static_assert(sizeof(CorridorSize) == 12, "corridor");

/* The two 16-bit audio fields at 24 and 26 share one 32-bit word. Widening either of them would
   push the encoder byte away from 28. */
_Static_assert(offsetof(FrameHeader, u32FrameSize) == 4, "frame size");
_Static_assert(offsetof(FrameHeader, u8FrameType) == 8, "frame type");
_Static_assert(offsetof(FrameHeader, u32FrameNo) == 12, "sequence");
_Static_assert(offsetof(FrameHeader, u32TimeStamp) == 16, "time stamp");
_Static_assert(offsetof(FrameHeader, u32VideoLen) == 20, "video length");
_Static_assert(offsetof(FrameHeader, u16AudioNum) == 24, "audio blocks");
_Static_assert(offsetof(FrameHeader, u16AudioLen) == 26, "audio block size");
_Static_assert(offsetof(FrameHeader, u8AudioType) == 28, "audio encoder");
/* Pointers in 32-bit words: the serial report {data, length, port} and the
 * search command {callback, type}. */
_Static_assert(sizeof(NvsComData) == 12 && offsetof(NvsComData, m_iComId) == 8, "serial report");
_Static_assert(sizeof(FeedbaySearchCmd) == 8 && offsetof(FeedbaySearchCmd, m_iType) == 4, "search command");
