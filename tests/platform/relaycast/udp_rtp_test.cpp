// UDP sockets on loopback (IPv4, IPv6, dual-stack) and the RTP packer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "relaycast.h"

namespace {

// Checks the UDP socket calls against plain BSD sockets on loopback, and the RTP packer against
// packets collected in memory. Addr builds the endpoints for the UDP tests. In the RTP tests the
// packer hands its output piece by piece to Writer, which joins the pieces into packets in a Sink;
// the tests then read the header fields back with Seq and Word. Seq1000 fixes the first sequence
// number, so the expected numbers are known. AAC input is put together from Bytes, Adts, Join and
// Cut, both well formed and broken.
sockaddr_storage Addr(const char *ip, int port, socklen_t *len) {
  sockaddr_storage s{};
  if (strchr(ip, ':')) {
    sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    *len = sizeof(sockaddr_in6);
  } else {
    sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a->sin_addr);
    *len = sizeof(sockaddr_in);
  }
  return s;
}

}  // namespace

TEST(RelaycastUdp, SendsAndReceivesOnLoopback) {
  struct Case {
    const char *local;  // what udpskt binds
    const char *peer;   // where the far end listens
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"::", "127.0.0.1"}};
  // In the third case the two families differ: the local socket is an IPv6 wildcard and the peer
  // is IPv4, so the send works only if the socket is dual-stack.
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.local) + " -> " + k.peer);
    socklen_t plen;
    sockaddr_storage pa = Addr(k.peer, 0, &plen);
    int far = socket(pa.ss_family, SOCK_DGRAM, 0);
    ASSERT_GE(far, 0);
    ASSERT_EQ(bind(far, reinterpret_cast<sockaddr *>(&pa), plen), 0);
    // Binding to port 0 let the kernel pick a free port, so the real number has to be read back
    // before anyone can send to it.
    getsockname(far, reinterpret_cast<sockaddr *>(&pa), &plen);
    int farPort = pa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&pa)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in *>(&pa)->sin_port);

    socklen_t llen;
    sockaddr_storage la = Addr(k.local, 0, &llen);
    // 28 is the size of sockaddr_in6, passed for IPv4 as well, whose own address takes 16 bytes.
    // The sockaddr_storage behind the pointer is large enough for both.
    udpskt *s = udpskt_open1(reinterpret_cast<sockaddr *>(&la), 28, 0, 0);
    ASSERT_NE(s, nullptr);
    // The peer's address with another port: the port argument counts.
    socklen_t tlen;
    sockaddr_storage ta = Addr(k.peer, 9, &tlen);
    // Success is nonzero and refusal is 0 here, the reverse of the BSD connect.
    ASSERT_NE(udpskt_connect1(s, reinterpret_cast<sockaddr *>(&ta), 28, farPort), 0);

    const char a[] = "head", b[] = "-body";
    // The lengths 4 and 5 leave out the terminating zeros, so both parts gather into one datagram
    // of 9 bytes.
    iovec iov[2] = {{const_cast<char *>(a), 4}, {const_cast<char *>(b), 5}};
    ASSERT_EQ(udpskt_writev(s, iov, 2), 9);
    char got[64];
    sockaddr_storage from{};
    socklen_t flen = sizeof(from);
    pollfd p{far, POLLIN, 0};
    // The wait is bounded, so a datagram that never arrives fails the test here and does not block
    // recvfrom for good.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ssize_t n = recvfrom(far, got, sizeof(got), 0, reinterpret_cast<sockaddr *>(&from), &flen);
    ASSERT_EQ(std::string(got, static_cast<size_t>(n)), "head-body");

    EXPECT_EQ(udpskt_recv(s, got, sizeof(got), 0), -1) << "nothing waiting";
    // The local socket was bound to port 0 too, so the far end knows where to answer only from the
    // sender address of the datagram it just received.
    ASSERT_EQ(sendto(far, "0123456789", 10, 0, reinterpret_cast<sockaddr *>(&from), flen), 10);
    // A datagram is read whole or cut: 4 of the 10 bytes are returned and the other 6 are lost,
    // not kept for the next call.
    EXPECT_EQ(udpskt_recv(s, got, 4, 5000), 4) << "cut to the buffer";
    EXPECT_EQ(std::string(got, 4), "0123");
    udpskt_close(s);
    close(far);
  }
}

TEST(RelaycastUdp, RefusesBadArguments) {
  socklen_t len;
  sockaddr_storage a = Addr("127.0.0.1", 0, &len);
  EXPECT_EQ(udpskt_open1(nullptr, 28, 0, 0), nullptr);
  EXPECT_EQ(udpskt_open1(reinterpret_cast<sockaddr *>(&a), 4, 0, 0), nullptr);
  EXPECT_EQ(udpskt_open1(reinterpret_cast<sockaddr *>(&a), 28, 1, 0), nullptr);
  udpskt *s = udpskt_open1(reinterpret_cast<sockaddr *>(&a), 28, 0, 65536);
  ASSERT_NE(s, nullptr);
  // Usable ports are 1 to 65535, so 0 and 70000 are both refused. The socket stays open after a
  // refusal and is used for the checks below.
  EXPECT_EQ(udpskt_connect1(s, reinterpret_cast<sockaddr *>(&a), 28, 0), 0);
  EXPECT_EQ(udpskt_connect1(s, reinterpret_cast<sockaddr *>(&a), 28, 70000), 0);
  socklen_t l6;
  sockaddr_storage v6 = Addr("::1", 0, &l6);
  EXPECT_EQ(udpskt_connect1(s, reinterpret_cast<sockaddr *>(&v6), 28, 5000), 0) << "IPv6 on an IPv4 socket";
  EXPECT_EQ(udpskt_writev(s, nullptr, 1), -1);
  udpskt_close(s);
  // Closing null must simply return, as nothing is left to check afterwards but that the test
  // survives.
  udpskt_close(nullptr);
}

namespace {

struct Packet {
  std::vector<unsigned char> bytes;
  int pieces = 0;
  bool headerCopied = false;
  bool lastSeen = false;
};

// Collects what Writer is given. The open flag is true from a packet's first piece until the piece
// flagged as last, so it decides whether a piece starts a new packet or extends the current one.
struct Sink {
  std::vector<Packet> packets;
  bool open = false;
  // Compared with the number of earlier calls, so it counts from zero: 2 fails the third call, and
  // -1 never matches.
  int failAt = -1;  // fail on this piece count
  int calls = 0;
};

// The packer's output callback; buffer is the Sink given to rtp_ctx_new. It copies each piece at
// once, so the packer may reuse its memory after the return. A result of -1 is expected to make
// rtp_pack_data fail.
int Writer(const void *piece, int length, int flags, void *buffer) {
  Sink *s = static_cast<Sink *>(buffer);
  // The failing call is counted too, but its piece is not stored.
  if (s->calls++ == s->failAt) return -1;
  if (!s->open) {
    s->packets.emplace_back();
    s->open = true;
    // Only the first piece of a packet, the one with the RTP header, is looked at for the copy
    // flag.
    s->packets.back().headerCopied = (flags & RTP_PIECE_COPY) != 0;
  }
  Packet &p = s->packets.back();
  const unsigned char *b = static_cast<const unsigned char *>(piece);
  p.bytes.insert(p.bytes.end(), b, b + length);
  ++p.pieces;
  if (flags & RTP_PIECE_LAST) {
    p.lastSeen = true;
    s->open = false;
  }
  return 0;
}

// Supplies the starting sequence number only; the packer counts on from it by itself, so the
// second packet carries 1001.
uint16_t Seq1000(void *) { return 1000; }

uint16_t Seq(const Packet &p) { return static_cast<uint16_t>(p.bytes[2] << 8 | p.bytes[3]); }
// Reads a big-endian 32-bit field: offset 4 is the RTP timestamp, offset 8 the SSRC. The first
// byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Word(const Packet &p, int at) {
  return static_cast<uint32_t>(p.bytes[at]) << 24 | p.bytes[at + 1] << 16 | p.bytes[at + 2] << 8 | p.bytes[at + 3];
}

}  // namespace

TEST(RelaycastRtp, SplitsAudioIntoRtpPackets) {
  struct Case {
    int encoder;
    // 0 leaves the limit to the packer, whose own choice must hold the 320 bytes of the second
    // case in one packet.
    int maxPayload;
    int length;
    std::vector<int> sizes;  // payload bytes per packet
    // Timestamps count samples, not bytes. PCMA has one byte per sample, so 100 bytes step by 100;
    // G.726-24 has 3 bits per sample, so 99 bytes are 99 * 8 / 3 = 264 samples; G.726-32 has 4
    // bits, so 160 bytes are 320.
    uint32_t tsStep;         // timestamp step of a full packet
    int pt;
  } cases[] = {
      {RTP_AUDIO_ENC_PCMA, 100, 250, {100, 100, 50}, 100, 8},
      {RTP_AUDIO_ENC_PCMU, 0, 320, {320}, 320, 0},
      // 3 bytes hold 8 samples of G.726-24: packets keep whole samples.
      {RTP_AUDIO_ENC_G726_24, 100, 200, {99, 99, 2}, 264, 97},
      {RTP_AUDIO_ENC_G726_32, 160, 160, {160}, 320, 98},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.encoder);
    Sink sink;
    rtp_ctx_config cfg{k.encoder, Seq1000, Writer, k.maxPayload};
    rtp_ctx *ctx = rtp_ctx_new(&cfg, &sink);
    ASSERT_NE(ctx, nullptr);
    std::vector<unsigned char> audio(static_cast<size_t>(k.length));
    // Neighbouring bytes differ and the pattern repeats only after 256, so a payload taken from a
    // wrong offset shows up in the comparison below.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(rtp_pack_data(ctx, audio.data(), k.length), 0);
    ASSERT_EQ(sink.packets.size(), k.sizes.size());
    size_t off = 0;
    for (size_t i = 0; i < sink.packets.size(); ++i) {
      const Packet &p = sink.packets[i];
      // 12 bytes is the fixed RTP header without CSRC entries.
      ASSERT_EQ(p.bytes.size(), 12u + k.sizes[i]);
      EXPECT_TRUE(p.lastSeen);
      EXPECT_TRUE(p.headerCopied);
      EXPECT_EQ(p.bytes[0], 0x80) << "version 2, no padding, extension or CSRC";
      EXPECT_EQ(p.bytes[1] & 0x7f, k.pt);
      EXPECT_EQ((p.bytes[1] & 0x80) != 0, i == 0) << "marker at the start of the talkspurt only";
      EXPECT_EQ(Seq(p), 1000 + i);
      // The first timestamp is not known, so only the distance from it is checked, and the 32-bit
      // subtraction stays right if the counter wraps. A short last packet still starts at a full
      // multiple: 250 bytes of PCMA give 0, 100 and 200.
      EXPECT_EQ(Word(p, 4) - Word(sink.packets[0], 4), k.tsStep * i);
      EXPECT_EQ(Word(p, 8), Word(sink.packets[0], 8)) << "one SSRC";
      EXPECT_TRUE(std::equal(p.bytes.begin() + 12, p.bytes.end(), audio.begin() + off));
      off += k.sizes[i];
    }
    rtp_ctx_free(ctx);
  }
}

TEST(RelaycastRtp, ContinuesAcrossCallsAndFollowsThePayloadType) {
  Sink sink;
  rtp_ctx_config cfg{RTP_AUDIO_ENC_PCMA, Seq1000, Writer, 160};
  rtp_ctx *ctx = rtp_ctx_new(&cfg, &sink);
  ASSERT_NE(ctx, nullptr);
  unsigned char audio[160] = {0};
  ASSERT_EQ(rtp_pack_data(ctx, audio, 160), 0);
  // The RTP payload type field has 7 bits, so only 0 to 127 can be set.
  EXPECT_EQ(rtp_set_pt(ctx, 128), -1);
  EXPECT_EQ(rtp_set_pt(ctx, -1), -1);
  ASSERT_EQ(rtp_set_pt(ctx, 101), 0);
  ASSERT_EQ(rtp_pack_data(ctx, audio, 160), 0);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(Seq(sink.packets[1]), 1001);
  // The context carries timestamp and sequence number from one call to the next: the first 160
  // PCMA bytes were 160 samples.
  EXPECT_EQ(Word(sink.packets[1], 4) - Word(sink.packets[0], 4), 160u);
  // Comparing the whole byte checks two things at once, since a set marker bit would make it 229.
  EXPECT_EQ(sink.packets[1].bytes[1], 101) << "new type, no marker";

  // A failing writer stops the packing.
  Sink failing;
  failing.failAt = 2;  // the header of the second packet
  rtp_ctx_config fcfg{RTP_AUDIO_ENC_PCMA, nullptr, Writer, 10};
  rtp_ctx *f = rtp_ctx_new(&fcfg, &failing);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(rtp_pack_data(f, audio, 100), -1);
  // Each packet is written as two pieces, header and payload. Calls 0 and 1 make up the first
  // packet, call 2 fails, and the other eight packets must not be tried.
  EXPECT_EQ(failing.calls, 3);
  EXPECT_EQ(rtp_pack_data(f, nullptr, 10), -1);
  EXPECT_EQ(rtp_pack_data(f, audio, 0), -1);
  rtp_ctx_free(f);
  rtp_ctx_free(ctx);

  // An unknown encoder or a missing writer gives no context, so nothing has to be freed. A missing
  // sequence callback is accepted, as with the failing writer above.
  rtp_ctx_config unknown{42, nullptr, Writer, 0};
  EXPECT_EQ(rtp_ctx_new(&unknown, &sink), nullptr);
  rtp_ctx_config noWriter{RTP_AUDIO_ENC_PCMA, nullptr, nullptr, 0};
  EXPECT_EQ(rtp_ctx_new(&noWriter, &sink), nullptr);
}

TEST(RelaycastRtp, DescribesItsEncoders) {
  rtp_audio_cap *caps = nullptr;
  int n = rtp_get_audio_encode_pkg_cap(&caps);
  ASSERT_GT(n, 0);
  bool pcma = false, pcmu = false;
  for (int i = 0; i < n; ++i) {
    int pt = -1;
    const char *name = nullptr;
    // This lookup returns nonzero when it finds the encoder and 0 when it does not, unlike
    // rtp_pack_data, where 0 is success.
    ASSERT_NE(rtp_get_pt_info(caps[i].encoder, &pt, &name), 0);
    EXPECT_STREQ(name, caps[i].name);
    EXPECT_TRUE(caps[i].clock_rate == -1 || caps[i].clock_rate > 0);
    if (std::string(name) == "PCMA") pcma = pt == 8 && caps[i].encoder == RTP_AUDIO_ENC_PCMA;
    if (std::string(name) == "PCMU") pcmu = pt == 0;
  }
  EXPECT_TRUE(pcma && pcmu);
  rtp_cap_free(caps);
  // The preset 5 shows that a failed lookup leaves the output alone. The name pointer may be null.
  int pt = 5;
  EXPECT_EQ(rtp_get_pt_info(0, &pt, nullptr), 0);
  EXPECT_EQ(pt, 5);
}

namespace {

// An ADTS frame (AAC LC, 16 kHz, mono) around `au`; `crc` adds the 2-byte
// check, `blocks` sets the raw-data-block count field, `length` (when not
// 0) overrides the frame length field.
std::vector<unsigned char> Adts(const std::vector<unsigned char> &au, bool crc = false, int blocks = 0,
                                int length = 0) {
  int head = crc ? 9 : 7;
  int frame = length ? length : head + static_cast<int>(au.size());
  // The 13-bit frame length, header included, is spread over three bytes. A 100-byte AU without
  // CRC gives 107: the top two bits are 0, the next byte is 107 >> 3 = 13, and the low three bits,
  // 3, make the byte after it 0x7F.
  std::vector<unsigned char> f = {0xFF,
                                  static_cast<unsigned char>(crc ? 0xF0 : 0xF1),
                                  static_cast<unsigned char>(0x40 | 8 << 2),
                                  static_cast<unsigned char>(0x40 | (frame >> 11 & 3)),
                                  static_cast<unsigned char>(frame >> 3),
                                  static_cast<unsigned char>((frame & 7) << 5 | 0x1F),
                                  static_cast<unsigned char>(0xFC | blocks)};
  if (crc) f.insert(f.end(), {0x12, 0x34});
  f.insert(f.end(), au.begin(), au.end());
  return f;
}

// The seed moves the pattern, so two units differ from their first byte. Seeds 1 to 5 start with
// 32, 63, 94, 125 and 156, never with the 0xFF of an ADTS sync word, so the data is not mistaken
// for an ADTS frame.
std::vector<unsigned char> Bytes(size_t n, int seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
  return v;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

std::vector<unsigned char> Cut(std::vector<unsigned char> v, size_t n) {
  v.resize(n);
  return v;
}

}  // namespace

TEST(RelaycastRtp, PacksAacAccessUnits) {
  const auto a = Bytes(100, 1), b = Bytes(200, 2), big = Bytes(8191, 3), fit = Bytes(96, 4);
  struct Case {
    const char *what;
    std::vector<unsigned char> input;
    int maxPayload;
    std::vector<std::vector<unsigned char>> units;  // AUs in the order sent
    // The payload limit includes 4 bytes of AU header section: a limit of 100 leaves 96, and 1400
    // leaves 1396. The largest AU, 8191 bytes, fills five packets with 6980 bytes and leaves 1211
    // for the sixth.
    std::vector<int> fragments;                     // payload bytes after the AU header, per packet
  } cases[] = {
      {"raw AU", a, 0, {a}, {100}},
      {"ADTS frames lose their headers", Join({Adts(a), Adts(b)}), 0, {a, b}, {100, 200}},
      {"ADTS with CRC", Join({Adts(a, true), Adts(b)}), 0, {a, b}, {100, 200}},
      {"AU that just fits", fit, 100, {fit}, {96}},
      {"one byte over", Bytes(97, 4), 100, {Bytes(97, 4)}, {96, 1}},
      {"largest AU in fragments", big, 1400, {big}, {1396, 1396, 1396, 1396, 1396, 1211}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sink sink;
    rtp_ctx_config cfg{RTP_AUDIO_ENC_AAC, Seq1000, Writer, k.maxPayload};
    rtp_ctx *ctx = rtp_ctx_new(&cfg, &sink);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(rtp_pack_data(ctx, k.input.data(), static_cast<int>(k.input.size())), 0);
    ASSERT_EQ(sink.packets.size(), k.fragments.size());
    size_t unit = 0, off = 0;
    uint32_t ts0 = Word(sink.packets[0], 4);
    for (size_t i = 0; i < sink.packets.size(); ++i) {
      const Packet &p = sink.packets[i];
      const std::vector<unsigned char> &au = k.units[unit];
      // 16 is the 12-byte RTP header, 2 bytes of AU-headers-length and one 2-byte AU header,
      // repeated in each fragment.
      ASSERT_EQ(p.bytes.size(), 16u + k.fragments[i]);
      EXPECT_EQ(p.bytes[1] & 0x7f, 100) << "the default dynamic type";
      EXPECT_EQ(Seq(p), 1000 + i);
      // The unit index moves on only after an AU's last fragment, so all fragments of one AU must
      // share a timestamp.
      EXPECT_EQ(Word(p, 4) - ts0, 1024 * unit) << "1024 samples per AU at the sample-rate clock";
      // AU-headers-length 16 bits; one header: 13-bit AU size, index 0.
      EXPECT_EQ(p.bytes[12], 0);
      EXPECT_EQ(p.bytes[13], 16);
      // For 100 bytes the two header bytes are 3 and 32: 3 << 5 is 96, and 32 >> 3 adds 4.
      EXPECT_EQ((p.bytes[14] << 5) | (p.bytes[15] >> 3), static_cast<int>(au.size())) << "the whole AU's size";
      EXPECT_EQ(p.bytes[15] & 7, 0);
      EXPECT_TRUE(std::equal(p.bytes.begin() + 16, p.bytes.end(), au.begin() + off));
      off += k.fragments[i];
      bool last = off == au.size();
      EXPECT_EQ((p.bytes[1] & 0x80) != 0, last) << "marker on the AU's last packet";
      if (last) {
        ++unit;
        off = 0;
      }
    }
    EXPECT_EQ(unit, k.units.size());
    rtp_ctx_free(ctx);
  }
}

TEST(RelaycastRtp, RefusesBadAacWithoutSendingAny) {
  const auto a = Bytes(100, 1);
  std::vector<unsigned char> layer = Adts(a);
  // 0xF3 is the normal 0xF1 with one of the two layer bits set; sync and the no-CRC bit stay
  // valid.
  layer[1] = 0xF3;
  // Most inputs miss by little: 8192 is one more than 13 bits hold, 7 is a header with no AU
  // behind it, and 106 is one byte short of the 107-byte frame.
  struct Case {
    const char *what;
    std::vector<unsigned char> input;
  } cases[] = {
      {"raw AU above 13 bits", Bytes(8192, 1)},
      {"frame longer than the data", Adts(a, false, 0, 120)},
      {"frame no longer than its header", Adts({}, false, 0, 7)},
      {"several raw data blocks", Adts(a, false, 1)},
      {"short header", Cut(Adts(a), 5)},
      {"layer not 0", layer},
      {"good frame, then a cut one", Join({Adts(a), Cut(Adts(a), 106)})},
      {"good frame, then no sync", Join({Adts(a), Bytes(20, 5)})},
  };
  Sink sink;
  rtp_ctx_config cfg{RTP_AUDIO_ENC_AAC, Seq1000, Writer, 0};
  rtp_ctx *ctx = rtp_ctx_new(&cfg, &sink);
  ASSERT_NE(ctx, nullptr);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(rtp_pack_data(ctx, k.input.data(), static_cast<int>(k.input.size())), -1);
    // The sink is shared by all cases, so the count must stay 0 throughout. For the last two
    // inputs this means the packer has to check the whole buffer before it sends the good first
    // frame.
    EXPECT_EQ(sink.calls, 0);
  }
  rtp_ctx_free(ctx);
  // An AU header leaves no room in a 4-byte payload.
  rtp_ctx_config tiny{RTP_AUDIO_ENC_AAC, nullptr, Writer, 4};
  EXPECT_EQ(rtp_ctx_new(&tiny, &sink), nullptr);
  rtp_audio_cap *caps = nullptr;
  int n = rtp_get_audio_encode_pkg_cap(&caps);
  bool aac = false;
  for (int i = 0; i < n; ++i)
    if (caps[i].encoder == RTP_AUDIO_ENC_AAC)
      aac = std::string(caps[i].name) == "MPEG4-GENERIC" && caps[i].clock_rate == -1 && caps[i].channels == -1;
  EXPECT_TRUE(aac) << "any sample rate and channel count";
  rtp_cap_free(caps);
}
