// What a device says about itself and its ports, through the command tree:
// the model name, device description, feature ability and modules, serial
// data, the DHCP state and the activation answer. Then the raw Ethernet
// frames: what goes out and which received frames reach the handler.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/qxr_ids.h"
#include "msg/msg_common.h"
#include "msg_rows.h"
#include "net/qx_raw.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

class QxrDeviceMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override { return {{0x500, sizeof(NvsComData) / 4}}; }
};

constexpr int kSub = MSG_STREAM2_OFFSET;

TEST_F(QxrDeviceMsgs, ModelDescriptionAndFeatures) {
  NvsItem *n = dev.item;
  const std::string longText(100, 'y');
  ZortaModule &mod2 = Rec(1).m_stFeatureModule[1];
  // Twenty entries of six fields, values 1000 + position: only 16 are taken.
  std::string entries;
  for (int i = 0; i < 20 * 6; ++i) entries += "\t" + std::to_string(i == 3 ? 524287 : 1000 + i);
  std::vector<Row> rows = {
      // The model name is stored, but the message counts as failed.
      {"PARAGET\tDEVMODEL\tIPC-9", QXR_ERR, {}, [&] { EXPECT_STREQ("IPC-9", n->m_cDevModel); }},
      {"PARAGET\tDEVMODEL\t" + longText, QXR_ERR, {}, [&] { EXPECT_EQ(std::string(63, 'y'), n->m_cDevModel); }},
      {"PARAGET\tDEVMODEL", QXR_ERR, {}, [&] { EXPECT_EQ(std::string(63, 'y'), n->m_cDevModel); }},
      {"PARAGET\tDISK\tINFO\t1\t2", QXR_OK, {}, nullptr},
      // A factory id of fewer than four fields, a barcode without one: emptied.
      {"PARAGET\tFACTORYID\tF-2\t0\t0", QXR_OK, {}, [&] { EXPECT_STREQ("", n->m_stDevInfo.m_cFactoryID); }},
      {"PARAGET\tBARCODE", QXR_OK, {}, [&] { EXPECT_STREQ("", n->m_cBarCode); }},
      {"PARAGET\tIPCATTR\t0\t1\t1\tV\t63\t1\t2", QXR_OK, {},
       [&] { EXPECT_EQ(static_cast<int64_t>(1ULL << 63), n->m_stIpcAttr.m_lLangList); }},
      // Feature ability: a sub-stream query reply sets that stream's flag;
      // a wire number past the two live streams is refused.
      {"PARAGET\tZORTA\t5\t9", QXR_OK, {}, [&] {
         EXPECT_EQ(9, Rec(1).m_stSubParam.m_iFeatureAbility);
         EXPECT_EQ(1, Rec(1).m_stSubParam.m_iFeatureValid);
         EXPECT_EQ(0, Rec(1).m_stMainParam.m_iFeatureValid);
       }},
      {"PARAGET\tZORTA\t8\t9", QXR_ERR_OBJECT, {}, nullptr},
      {"PARAGET\tZORTA\t-1\t9", QXR_ERR_OBJECT, {}, nullptr},
      // A setting confirmation reports, the valid flag untouched.
      {"PARASET\tZORTA\t5\t4", QXR_OK, {{1, kSub + 0x80, {15}, 4, {}}},
       [&] { EXPECT_EQ(4, Rec(1).m_stSubParam.m_iFeatureAbility); }},
      {"PARASET\tZORTA\t1\t6", QXR_OK, {{1, 0x80, {11}, 6, {}}}, nullptr},
      {"PARASET\tZORTA\t8\t6", QXR_ERR_OBJECT, {}, nullptr},
      // Modules: six fields per entry from field 4 on, at most 16 entries.
      {"PARAGET\tZORTAPARA\t5\t2\t20\t6" + entries, QXR_OK, {}, [&] {
         EXPECT_EQ(16, mod2.m_cCount);
         EXPECT_EQ(2, mod2.m_cModule);
         EXPECT_EQ(6, mod2.m_cFields);
         EXPECT_EQ(static_cast<uint8_t>(1000), mod2.m_stEntry[0].m_cPara0);
         EXPECT_EQ(1001, mod2.m_stEntry[0].m_iPara1);
         EXPECT_EQ(0xff, mod2.m_stEntry[0].m_cPara3) << "not applicable";
         EXPECT_EQ(1000 + 6 * 15 + 1, mod2.m_stEntry[15].m_iPara1);
       }},
      {"PARAGET\tZORTAPARA\t1\t3\t1\t6\t1\t2\t3\t4\t5\t6", QXR_ERR_ARG, {}, nullptr},
  };
  Run(rows);

  // Module errors that depend on the records.
  Device bare(4, false);
  EXPECT_EQ(QXR_ERR_STATE, ppf_RunCommand(frame, "INNER\tPARAGET\tZORTAPARA\t1\t1\t1\t6\t", bare.item));
  dev.item->m_iRealVidChnNum = 2;
  EXPECT_EQ(QXR_ERR_SEND, ppf_RunCommand(frame, "INNER\tPARAGET\tZORTAPARA\t3\t1\t1\t6\t", dev.item));
  // The same with the count of 0 that never divides.
  dev.item->m_iChannelNum = 0;
  EXPECT_EQ(QXR_ERR_SEND, ppf_RunCommand(frame, "INNER\tPARAGET\tZORTAPARA\t3\t1\t1\t6\t", dev.item));
}

TEST_F(QxrDeviceMsgs, DeviceDescription) {
  // A device without records yet, its main stream of channel 0 linked.
  Device fresh(4, false);
  fresh.item->m_iRealVidChnNum = 0;
  fresh.Stream(0, NVS_STREAM_MAIN, {&h10});
  NvsItem *f = fresh.item;
  std::vector<Row> rows = {
      {"PARAGET\tDEVICEABSTRACT\t0\t2\t1\t00:11:22:33:44:55\t0\t0\t0\t0\t3", QXR_OK,
       {{1, QXR_MSG_SESSION_RESET, {10}, 1, {}}}, [&] {
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_iChannelNum);
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_iRealVidChnNum);
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_stIpcAttr.m_usChannelNum);
         EXPECT_EQ(2, f->m_iAlarmInNum);
         EXPECT_EQ(1, f->m_iAlarmOutNum);
         EXPECT_EQ(3, f->m_iDigitalChanNum);
         EXPECT_STREQ("00:11:22:33:44:55", f->m_cConnectMac);
         ASSERT_NE(nullptr, f->m_pstVidParam);
         for (int c : {0, 15}) EXPECT_EQ(-1, f->m_pstVidParam[c].m_stCap.m_iOnvifBits | (1 << 12)) << "all but bit 12";
       }},
      // Records held: the counts change, nothing is made or reported; the
      // real count never passes the records there are; no MAC empties it.
      {"PARAGET\tDEVICEABSTRACT\t40\t1\t1", QXR_OK, {}, [&] {
         EXPECT_EQ(40, f->m_iChannelNum);
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_iRealVidChnNum);
         EXPECT_STREQ("", f->m_cConnectMac);
       }},
      {"PARAGET\tDEVICEABSTRACT\t-3", QXR_OK, {}, [&] {
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_iChannelNum);
         EXPECT_EQ(NVS_DEFAULT_CHANNELS, f->m_iRealVidChnNum);
       }},
      {"PARAGET\tDEVICEABSTRACT\t2\t1\t1", QXR_OK, {}, [&] {
         EXPECT_EQ(2, f->m_iChannelNum);
         EXPECT_EQ(2, f->m_iRealVidChnNum);
       }},
  };
  RunRows(frame, f, rows);

  // A count beyond what any record set holds: the session ends with a
  // reason the host can show, and the count stored stays bounded.
  Device big(4, false);
  big.Stream(0, NVS_STREAM_MAIN, {&h11});
  std::vector<Row> refused = {
      {"PARAGET\tDEVICEABSTRACT\t600\t1\t1", QXR_CONNECTION_LOST, {{0, QXR_MSG_LOGON_FAILED, {11}, CONNECT_ERR_LACK_PERFORMANCE, {}}},
       [&] {
         EXPECT_EQ(nullptr, big.item->m_pstVidParam);
         EXPECT_EQ(CONNECT_ERR_LACK_PERFORMANCE, big.item->m_iLogonFailReason);
         EXPECT_GE(VIDEOPARAM_MAX_COUNT, big.item->m_iChannelNum);
       }},
  };
  RunRows(frame, big.item, refused);
}

// The serial-data record: its length field and port.
constexpr int kLenWord = offsetof(NvsComData, m_iLength) / 4;
constexpr int kPortWord = offsetof(NvsComData, m_iComId) / 4;

TEST_F(QxrDeviceMsgs, SerialData) {
  // Reported to the main stream of every channel; channels 2 and 3 have no
  // stream channel, so the last report's result is theirs.
  const std::vector<Want> both = {{4, 0x500, {10}, 0, {{kLenWord, 10}, {kPortWord, 2}}},
                                  {4, 0x500, {11}, 0, {{kLenWord, 10}, {kPortWord, 2}}}};
  std::vector<Row> rows = {
      {"COMRECV\t5\t0123456789ab\t2", QXR_ERR_OBJECT, both, nullptr},
      // The manager reads the length given: never past the text there is.
      {"COMRECV\t50\tabc\t1", QXR_ERR_OBJECT,
       {{4, 0x500, {10}, 0, {{kLenWord, 3}, {kPortWord, 1}}}, {4, 0x500, {11}, 0, {{kLenWord, 3}}}}, nullptr},
      {"COMRECV\t-4\tabc\t1", QXR_ERR_OBJECT,
       {{4, 0x500, {10}, 0, {{kLenWord, 0}}}, {4, 0x500, {11}, 0, {{kLenWord, 0}}}}, nullptr},
      {"COMRECV\t2147483647\tabcd\t1", QXR_ERR_OBJECT,
       {{4, 0x500, {10}, 0, {{kLenWord, 4}}}, {4, 0x500, {11}, 0, {{kLenWord, 4}}}}, nullptr},
      {"COMRECV\t5", QXR_ERR, {}, nullptr},
  };
  Run(rows);

  // The data text reaches the manager as the device sent it.
  struct Seen {
    static int Cb(TIpChan **, int, int, int code, void *value) {
      if (code == 0x500) text() = static_cast<const char *>(static_cast<NvsComData *>(value)->m_pData);
      return 0;
    }
    static std::string &text() {
      static std::string s;
      return s;
    }
  };
  gQxNvsModule.m_cbEvent = Seen::Cb;
  EXPECT_EQ(QXR_ERR_OBJECT, ppf_RunCommand(frame, "INNER\tCOMRECV\t2\tA1B2\t0\t", dev.item));
  EXPECT_EQ("A1B2", Seen::text());
  gQxNvsModule.m_cbEvent = Record;

  // Every channel linked: the result is the report's own.
  Device two(2);
  two.Stream(0, NVS_STREAM_MAIN, {&h10});
  two.Stream(1, NVS_STREAM_MAIN, {&h11});
  EXPECT_EQ(0, ppf_RunCommand(frame, "INNER\tCOMRECV\t1\tAB\t0\t", two.item));
  // No channels: reported to nobody.
  two.item->m_iChannelNum = 0;
  g_events.clear();
  EXPECT_EQ(QXR_ERR, ppf_RunCommand(frame, "INNER\tCOMRECV\t1\tAB\t0\t", two.item));
  EXPECT_TRUE(g_events.empty());
}

TEST_F(QxrDeviceMsgs, DhcpState) {
  std::snprintf(dev.item->m_cConnectMac, sizeof dev.item->m_cConnectMac, "%s", "00:11:22:33:44:55");
  struct Case {
    const char *args;
    const char *mac;
    int word;
  } cases[] = {
      {"\t0\t1", "00:11:22:33:44:55", 1},
      {"\t1\t0", "00:11:22:33:44:55", 256},
      {"\t1\t1", "00:11:22:33:44:55", 257},
      {"\t0\t0", "", 0},
      {"\t2\t2", "", 0},  // only 1 is on
      {"", "", 0},
      // A flag far out of range must not overflow the word.
      {"\t2147483647\t1", "00:11:22:33:44:55", static_cast<int>(0x7fffffffu * 256u + 1u)},
  };
  for (const Case &c : cases) {
    dev.item->m_stDevInfo.m_iDhcp = 77;
    g_events.clear();
    const std::string text = std::string("INNER\tPARAGET\tDHCP") + c.args + "\t";
    EXPECT_EQ(0, ppf_RunCommand(frame, text.c_str(), dev.item)) << text;
    ASSERT_EQ(1u, g_events.size()) << text;
    const Ev &e = g_events[0];
    EXPECT_EQ(NVS_EVENT_CONNECT, e.kind);
    EXPECT_EQ(0x305, e.code);
    EXPECT_EQ(std::vector<int>{10}, e.chans) << "channel 0's main stream only";
    EXPECT_STREQ(c.mac, reinterpret_cast<const char *>(e.value)) << text;
    EXPECT_EQ(c.word, dev.item->m_stDevInfo.m_iDhcp) << text;
  }
  // Nobody on channel 0's main stream: the report's failure is the result,
  // the word is still stored.
  Device lone(2);
  lone.Stream(1, NVS_STREAM_MAIN, {&h11});
  EXPECT_GT(0, ppf_RunCommand(frame, "INNER\tPARAGET\tDHCP\t1\t0\t", lone.item));
  EXPECT_EQ(256, lone.item->m_stDevInfo.m_iDhcp);
}

TEST_F(QxrDeviceMsgs, ActivationAnswer) {
  // The device's answer to the activation becomes 1, 0 or 2 for the host,
  // on the main streams.
  std::vector<Row> rows = {
      {"USER\tACTIVATION\t1", 0, {{0, 0x30d, {11, 10}, 1, {}}}, nullptr},
      {"USER\tACTIVATION\t0", 0, {{0, 0x30d, {11, 10}, 0, {}}}, nullptr},
      {"USER\tACTIVATION\t3", 0, {{0, 0x30d, {11, 10}, 0, {}}}, nullptr},
      {"USER\tACTIVATION\t7", 0, {{0, 0x30d, {11, 10}, 2, {}}}, nullptr},
      {"USER\tACTIVATION\t-1", 0, {{0, 0x30d, {11, 10}, 2, {}}}, nullptr},
  };
  Run(rows);
  // Only sub streams linked: they are told. None linked: the failure is
  // passed on.
  Device subOnly(2);
  subOnly.Stream(0, NVS_STREAM_SUB, {&h14});
  std::vector<Row> sub = {{"USER\tACTIVATION\t1", 0, {{0, 0x30d, {14}, 1, {}}}, nullptr}};
  RunRows(frame, subOnly.item, sub);
  Device none(2);
  std::vector<Row> nobody = {{"USER\tACTIVATION\t1", QXR_ERR_OBJECT, {}, nullptr}};
  RunRows(frame, none.item, nobody);
}

// Raw Ethernet frames.
struct Got {
  int calls = 0;
  std::vector<unsigned char> payload;
  std::vector<unsigned char> mac;
};
Got g_got;

int Keep(const unsigned char *payload, int len, const unsigned char *mac, void *) {
  ++g_got.calls;
  g_got.payload.assign(payload, payload + len);
  g_got.mac.assign(mac, mac + 6);
  return 0;
}

TEST(QxrRawFrames, SentFrameCutsThePayload) {
  const unsigned char dst[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const unsigned char src[6] = {2, 0, 0, 0, 0, 9};
  std::vector<unsigned char> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
  // One spare byte past the largest frame shows a write beyond it.
  std::vector<unsigned char> frame(QXRAW_HEAD + QXRAW_MAX_PAYLOAD + 1, 0xee);
  struct Case {
    int len, frameLen;
  } cases[] = {{3000, 2048}, {2034, 2048}, {2033, 2047}, {1, 15}, {0, 14}, {-1, -1}};
  for (const Case &c : cases) {
    std::fill(frame.begin(), frame.end(), 0xee);
    ASSERT_EQ(c.frameLen, qxraw_FillFrame(frame.data(), dst, src, QXRAW_ETHERTYPE, payload.data(), c.len)) << c.len;
    EXPECT_EQ(0xee, frame.back()) << c.len;
    if (c.frameLen < 0) continue;
    EXPECT_EQ(0, std::memcmp(frame.data(), dst, 6));
    EXPECT_EQ(0, std::memcmp(frame.data() + 6, src, 6));
    EXPECT_EQ(0x80, frame[12]);
    EXPECT_EQ(0x83, frame[13]);
    EXPECT_EQ(0, std::memcmp(frame.data() + QXRAW_HEAD, payload.data(), static_cast<size_t>(c.frameLen - QXRAW_HEAD)));
  }
}

TEST(QxrRawFrames, ReceivedFramesReachTheHandler) {
  // The largest frame a receive takes: the payload fills it to the end.
  std::vector<unsigned char> frame(QXRAW_HEAD + QXRAW_MAX_PAYLOAD);
  const unsigned char src[6] = {2, 1, 2, 3, 4, 5};
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>('a' + i % 26);
  std::memcpy(frame.data() + 6, src, 6);
  frame[12] = 0x80;
  frame[13] = 0x83;
  struct Case {
    int len;
    int ethertype;
    QxRawEvent handler;
    int payload;  // bytes handed over, -1 for none
  } cases[] = {
      {2048, QXRAW_ETHERTYPE, Keep, 2034},
      {15, QXRAW_ETHERTYPE, Keep, 1},
      {14, QXRAW_ETHERTYPE, Keep, -1},  // the head alone
      {6, QXRAW_ETHERTYPE, Keep, -1},
      {0, QXRAW_ETHERTYPE, Keep, -1},
      {2048, 0x0800, Keep, -1},  // another ethertype
      {2048, QXRAW_ETHERTYPE, nullptr, -1},
  };
  for (const Case &c : cases) {
    g_got = Got{};
    const int delivered = qxraw_Deliver(frame.data(), c.len, c.ethertype, c.handler, nullptr);
    EXPECT_EQ(c.payload >= 0 ? 1 : 0, delivered) << c.len << " " << c.ethertype;
    EXPECT_EQ(c.payload >= 0 ? 1 : 0, g_got.calls) << c.len << " " << c.ethertype;
    if (c.payload < 0) continue;
    ASSERT_EQ(static_cast<size_t>(c.payload), g_got.payload.size());
    EXPECT_EQ(0, std::memcmp(g_got.payload.data(), frame.data() + QXRAW_HEAD, g_got.payload.size()));
    EXPECT_EQ(std::vector<unsigned char>(src, src + 6), g_got.mac);
  }
  EXPECT_EQ(0, qxraw_Deliver(nullptr, 100, QXRAW_ETHERTYPE, Keep, nullptr));
}

TEST(QxrRawFrames, PluginHandlerReadsOnlyThePayload) {
  // Answers without an end: the plug-in's handler reads no byte past the
  // payload it is given (the frame buffer ends there; run under the
  // sanitizers), whatever the keyword.
  SetUpPlugin();
  for (const std::string tail : {"XCHGIP", "NVSS", "NVS", "XCHGI", "none"}) {
    std::vector<unsigned char> frame(QXRAW_HEAD + QXRAW_MAX_PAYLOAD, 'q');
    frame[12] = 0x80;
    frame[13] = 0x83;
    std::memcpy(frame.data() + frame.size() - tail.size(), tail.data(), tail.size());
    EXPECT_EQ(1, qxraw_Deliver(frame.data(), static_cast<int>(frame.size()), QXRAW_ETHERTYPE, nvs_RawMsgRecv, nullptr));
  }
  const unsigned char one = 'N';
  EXPECT_EQ(0, nvs_RawMsgRecv(&one, 1, nullptr, nullptr));
  EXPECT_EQ(0, nvs_RawMsgRecv(nullptr, 5, nullptr, nullptr));
}

}  // namespace
