// The plug-ins' helper kit: bounded field reading, base64 of wire texts,
// named worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "plugkit/base64.h"
#include "plugkit/byte_reader.h"
#include "plugkit/report_gate.h"
#include "plugkit/resolve.h"
#include "plugkit/thread_start.h"
#include "plugkit/worker_thread.h"
#include "qx_test.h"
#include "thread_info.h"

namespace {

// Cameras pad their base64 texts or not; both decode, bad texts and output
// that does not fit are refused.
TEST(PlugkitBase64, DecodesWithAndWithoutPaddingWithinTheBuffer) {
  struct Case {
    const char *text;
    int outSize;
    int want;  // bytes, or -1
    const char *bytes;
  } cases[] = {
      {"aMuDyyA=", 16, 5, "\x68\xcb\x83\xcb\x20"},
      {"aMuDyyA", 16, 5, "\x68\xcb\x83\xcb\x20"},
      {"QUI", 16, 2, "AB"},
      {"QUJD", 4, 3, "ABC"},
      {"QUJD", 3, -1, nullptr},  // no room for the decoder's NUL
      {"QUJDR", 16, -1, nullptr},  // a last group of one character
      {"QU*D", 16, -1, nullptr},
      {"", 4, 0, ""},
  };
  for (const Case &c : cases) {
    unsigned char out[16];
    int n = plugkit::Base64Decode(c.text, std::strlen(c.text), out, c.outSize);
    EXPECT_EQ(c.want, n) << c.text;
    if (n > 0) {
      EXPECT_EQ(0, std::memcmp(out, c.bytes, static_cast<size_t>(n))) << c.text;
    }
  }
  char text[9];
  EXPECT_EQ(8, plugkit::Base64Encode("\x68\xcb\x83\xcb\x20", 5, text, sizeof text));
  EXPECT_STREQ("aMuDyyA=", text);
  EXPECT_EQ(-1, plugkit::Base64Encode("ABCDEFG", 7, text, sizeof text));  // 12 characters do not fit
}

TEST(PlugkitReader, ReadsInsideTheDataOnly) {
  const unsigned char data[] = {0xF1, 0xF5, 0xEA, 0xF5, 0x14, 0x00, 0x12, 0x34, 0xAA};
  plugkit::ByteReader r(data, sizeof data);
  EXPECT_EQ(0xF5EAF5F1u, r.u32le());
  EXPECT_EQ(20, r.u16le());
  EXPECT_EQ(0x1234, r.u16be());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(1u, r.remaining());
  EXPECT_EQ(0u, r.u32le()) << "a read past the end gives 0";
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(0, r.u8()) << "and the reader stays failed";
  EXPECT_EQ(8u, r.pos());

  plugkit::ByteReader s(data, sizeof data);
  unsigned char out[4] = {};
  EXPECT_FALSE(s.skip(10));
  EXPECT_FALSE(s.ok());
  plugkit::ByteReader t(data, sizeof data);
  EXPECT_TRUE(t.seek(8));
  EXPECT_EQ(0xAA, t.u8());
  EXPECT_FALSE(t.bytes(out, 1));
  EXPECT_EQ(0, out[0]) << "a short copy writes nothing";
  plugkit::ByteReader u(nullptr, 100);
  EXPECT_EQ(0u, u.size());
  EXPECT_EQ(0u, u.u8());
  EXPECT_FALSE(u.ok());
  plugkit::ByteReader v(data, sizeof data);
  EXPECT_EQ(0xF1F5EAF5u, v.u32be());
  EXPECT_FALSE(v.seek(10));

  unsigned char w[6];
  plugkit::StoreU32le(w, 0x000000E1u);
  plugkit::StoreU16le(w + 4, 176);
  EXPECT_EQ(0, std::memcmp(w, "\xE1\x00\x00\x00\xB0\x00", 6));
  EXPECT_EQ(176, plugkit::LoadU16le(w + 4));
}

TEST(PlugkitThread, RunsRecordsItselfAndStops) {
  plugkit::WorkerThread t;
  std::atomic<int> passes{0};
  std::atomic<bool> recorded{false};
  ASSERT_TRUE(t.Start("plugkit_test", [&](const std::atomic<bool> &stop) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    recorded = std::strcmp(name, "plugkit_test") == 0;
    while (!stop.load()) {
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));
  EXPECT_FALSE(t.Start("again", [](const std::atomic<bool> &) {})) << "one thread at a time";
  while (passes.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(t.running());
  t.Stop();
  EXPECT_FALSE(t.running());
  EXPECT_TRUE(recorded.load());
  int after = passes.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(after, passes.load());
  t.Stop();  // nothing to stop
  EXPECT_TRUE(t.Start("plugkit_test", [](const std::atomic<bool> &) {})) << "startable again";
}

TEST(PlugkitThread, StartsDetachedOrJoinableWithTheStackAsked) {
  struct Run {
    std::atomic<bool> done{false};
    size_t stack = 0;
  };
  auto body = [](void *p) -> void * {
    Run *r = static_cast<Run *>(p);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &r->stack);
      pthread_attr_destroy(&attr);
    }
    r->done = true;
    return nullptr;
  };
  Run joined;
  pthread_t id;
  ASSERT_EQ(0, plugkit::StartThread(body, &joined, 1 << 20, &id));
  ASSERT_EQ(0, pthread_join(id, nullptr)) << "a thread given an id slot is joinable";
  EXPECT_TRUE(joined.done.load());
  EXPECT_GE(joined.stack, static_cast<size_t>(1 << 20));

  Run detached;
  ASSERT_EQ(0, plugkit::StartThread(body, &detached));
  while (!detached.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_NE(0, plugkit::StartThread(body, &joined, 1, &id)) << "a stack below the minimum starts nothing";
  EXPECT_NE(0, plugkit::StartThread(nullptr, nullptr));
}

TEST(PlugkitResolve, GivesTheNumericAddressOrTheResolverError) {
  char out[64];
  const char *numeric[] = {"127.0.0.2", "::1"};
  for (const char *host : numeric) {
    ASSERT_EQ(0, plugkit::ResolveHost(host, out, sizeof out)) << host;
    EXPECT_STREQ(host, out);
  }
  ASSERT_EQ(0, plugkit::ResolveHost("localhost", out, sizeof out));
  EXPECT_TRUE(std::strcmp(out, "127.0.0.1") == 0 || std::strcmp(out, "::1") == 0) << out;
  char small[4];
  ASSERT_EQ(0, plugkit::ResolveHost("127.0.0.2", small, sizeof small));
  EXPECT_STREQ("127", small) << "cut to the room given";
  EXPECT_NE(0, plugkit::ResolveHost("", out, sizeof out));
  EXPECT_NE(0, plugkit::ResolveHost(nullptr, out, sizeof out));
  EXPECT_NE(0, plugkit::ResolveHost("127.0.0.2", out, 0));
}


// A removal drains the gate: it waits for another thread's report in flight,
// and not for one of its own thread's (the manager called it from inside).
// Looked at once the removal is asleep in Drain.
TEST(PlugkitReportGate, DrainWaitsForOtherThreadsOnly) {
  plugkit::ReportGate gate;
  std::atomic<bool> inside{false}, release{false}, drained{false};
  std::atomic<long> removerTid{0};
  std::thread reporter([&] {
    plugkit::ReportGate::Pass pass(gate);
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return inside.load(); }));
  std::thread remover([&] {
    removerTid = qxtest::ThisThread();
    plugkit::ReportGate::Pass own(gate);  // its own report, outer
    EXPECT_EQ(1, gate.Mine());
    gate.Drain();
    drained = true;
  });
  EXPECT_TRUE(qxtest::WaitFor([&] {
    return drained.load() || (removerTid.load() != 0 && qxtest::FutexWord(removerTid.load()) != 0);
  }));
  EXPECT_FALSE(drained.load());
  release = true;
  reporter.join();
  remover.join();
  EXPECT_TRUE(drained.load());
  EXPECT_EQ(0, gate.InFlight());
  EXPECT_EQ(0, gate.Mine());
  gate.Drain();  // nothing in flight: at once
}

// A call that leaves is done with the gate once it no longer counts: a
// removal that drained the gate may free it at that moment. The leaving
// thread is held right after its call stopped counting, while the gate is
// drained and freed (under AddressSanitizer a later touch is reported).
TEST(PlugkitReportGate, ALeavingCallIsDoneWithTheGateOnceItNoLongerCounts) {
  static std::atomic<bool> left{false}, freed{false};  // the hook takes no argument
  auto *gate = new plugkit::ReportGate;
  plugkit::ReportGate::SetLeftHookForTest([] {
    left = true;
    while (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread reporter([gate] {
    gate->Enter();
    gate->Leave();
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return left.load(); }));
  gate->Drain();  // nothing in flight: at once
  delete gate;
  freed = true;
  reporter.join();
  plugkit::ReportGate::SetLeftHookForTest(nullptr);
}

}  // namespace
