// "gui FILE [OUT]": the GUI transport between two processes. This program
// opens a pipe as the application does; a forked client (standing where the
// GUI process stands) connects and sends FILE; the server writes what it
// received to OUT, answers with the byte count, and shows the status block.
// Keys come from the working directory (guibmp/main/alarmSetting_1.bmp).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostapp.h"
#include "panelbus.h"

namespace {

// Sends a file through one pipe of the GUI transport and checks it end to end. Gui opens the
// server end and then forks, so the pipe exists before Client looks for it. The client sends an
// eight-byte length and then the data, and the server returns the length once it holds every byte.
// Success needs the child's exit status, the written copy and a comparison with the original data
// to agree.
constexpr int kKey = 0x484f5354;  // "HOST"
constexpr int kPipe = 0;
// Passed to each wait, send and receive call, so it bounds one call and not the whole transfer.
constexpr int kWaitSeconds = 5;

// Loops because a call may take fewer bytes than offered; a result of 0 or less ends it as a
// failure. Pieces stop at 1 GiB because the length is passed as an int. With size 0 it succeeds
// without a call, so an empty file works.
bool SendAll(int h, const void *data, int64_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    int n = size > (1 << 30) ? (1 << 30) : static_cast<int>(size);
    int sent = GuiTxSend(h, p, n, kWaitSeconds);
    if (sent <= 0) return false;
    p += sent;
    size -= sent;
  }
  return true;
}

// Counterpart of SendAll with the same piece limit. On false the buffer may be partly filled.
bool ReceiveAll(int h, void *data, int64_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    int n = size > (1 << 30) ? (1 << 30) : static_cast<int>(size);
    int got = GuiTxRcv(h, p, n, kWaitSeconds);
    if (got <= 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

// The GUI side: connect, send the file with its length first, read the answer.
int Client(const std::vector<char> &data) {
  GuiTxWaitServerStart(kKey, kPipe, kWaitSeconds);
  int h = GuiTxConnect(kKey, kPipe);
  if (h < 0) return 1;
  int64_t size = static_cast<int64_t>(data.size());
  int64_t answer = -1;
  bool ok = SendAll(h, &size, sizeof size) && SendAll(h, data.data(), size) && ReceiveAll(h, &answer, sizeof answer);
  GuiTxClose(h);
  // Becomes the child's exit status, which Gui collects with waitpid.
  return ok && answer == size ? 0 : 1;
}

// Low byte first: bytes 0x01 and 0x80 give 0x8001.
uint16_t Bitmap(const unsigned char *sys) { return static_cast<uint16_t>(sys[GUITX_SYS_PIPE_BITMAP] | sys[GUITX_SYS_PIPE_BITMAP + 1] << 8); }

uint32_t Word(const unsigned char *block, int offset) {
  uint32_t v;
  std::memcpy(&v, block + offset, sizeof v);  // not aligned
  return v;
}

int Gui(const std::vector<std::string> &args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: qxhostapp gui FILE [OUT]\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out = args.size() > 1 ? args[1] : args[0] + ".received";

  if (GuiTxInit() != 0) {
    std::fprintf(stderr, "no GUI segment\n");
    return 1;
  }
  int server = GuiTxOpen(kKey, kPipe);
  if (server < 0) {
    std::fprintf(stderr, "pipe %d of key 0x%x is taken\n", kPipe, kKey);
    GuiTxUninit();
    return 1;
  }
  // Empties the stdio buffers before the fork; otherwise the child would hold a copy of any
  // pending output.
  std::fflush(nullptr);
  pid_t pid = fork();
  // The child works on its own copy of data. _exit skips the exit handlers and stdio flushing that
  // belong to the parent.
  if (pid == 0) _exit(Client(data));

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  GuiTxWaitConnector(server, kWaitSeconds);
  int64_t size = -1;
  std::vector<char> got;
  // The length is checked before it sizes the buffer, since a negative one would turn into a huge
  // size_t.
  bool ok = ReceiveAll(server, &size, sizeof size) && size >= 0;
  if (ok) {
    got.resize(static_cast<size_t>(size));
    ok = ReceiveAll(server, got.data(), size) && SendAll(server, &size, sizeof size);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so WIFEXITED is tested first.
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // OUT is opened only after a complete transfer, so a failed one leaves an existing file as it
  // was.
  if (ok) {
    std::ofstream o(out, std::ios::binary);
    o.write(got.data(), static_cast<std::streamsize>(got.size()));
    ok = static_cast<bool>(o);
  }
  double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  std::printf("pipe: server end %d, client end %d\n", server, server + GUITX_PIPES);
  std::printf("received %lld bytes into %s in %.1f ms (%.1f MB/s)%s\n", static_cast<long long>(size), out.c_str(), ms,
              ms > 0 ? size / ms / 1e3 : 0.0, ok && got == data ? "" : " - TRANSFER FAILED");

  auto *sys = static_cast<const unsigned char *>(g_ptGuiSysStatus);
  // The status pointer lies inside the shared segment; stepping back by its offset gives the
  // start, from which the rings can be reached.
  const auto *shm = reinterpret_cast<const GuiTxShm *>(sys - GUITX_OFF_SYS_STATUS);
  std::printf("status block: magic 0x%08x, pipe bitmap 0x%04x, copy-cancel word %u, word 12 %u\n", shm->m_u32Magic,
              Bitmap(sys), Word(sys, GUITX_SYS_COPY_CANCEL), Word(sys, GUITX_SYS_WORD12));
  // Read before GuiTxClose, while the server end is still open.
  for (int r : {server, server + GUITX_PIPES}) {
    const GuiTxRing &ring = shm->m_tRing[r];
    std::printf("ring %d: receiver %d, sender %d, read %d, write %d\n", r, ring.m_iRcvState, ring.m_iSndState,
                ring.m_iReadOff, ring.m_iWriteOff);
  }
  GuiTxClose(server);
  GuiTxUninit();
  return ok && got == data ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(gui, "gui", "FILE [OUT]: a forked GUI-side client sends FILE over the GUI transport; "
                              "the received copy goes to OUT (FILE.received); shows the status block", Gui);
