// "fetch URL FILE" and "put FILE URL": transfers through libqxcurl with live
// progress. A fetch continues a partial FILE; both run in slices and go on
// after a slice times out.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hostapp.h"
#include "qxcurl.h"

namespace {

constexpr int kSliceSeconds = 5;

struct Progress {
  unsigned (*done)(QxCurlHandle *);
  unsigned (*total)(QxCurlHandle *);
};

void Print(QxCurlHandle *h, const Progress &p, const char *end) {
  unsigned done = p.done(h), total = p.total(h);
  if (total == 0xFFFFFFFFu)
    std::printf("\r%u bytes%s", done, end);
  else
    std::printf("\r%u / %u bytes (%u%%)%s", done, total, total ? static_cast<unsigned>(done * 100ULL / total) : 100u,
                end);
  std::fflush(stdout);
}

// Runs slices until one ends otherwise than by its time limit, printing the
// lengths every 200 ms from this thread while a worker runs the transfer.
int Run(QxCurlHandle *h, int (*proc)(QxCurlHandle *, int), const Progress &p) {
  std::atomic<bool> finished{false};
  int result = QXCURL_FAILED;
  std::thread worker([&] {
    do {
      result = proc(h, kSliceSeconds);
    } while (result == QXCURL_TIMEDOUT);
    finished = true;
  });
  while (!finished) {
    Print(h, p, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  worker.join();
  Print(h, p, "\n");
  static const char *const kResults[] = {"finished", "failed", "timed out", "no connection"};
  std::printf("%s\n", kResults[result >= 0 && result <= 3 ? result : 1]);
  QxCurl_Destroy(h);
  return result == QXCURL_FINISHED ? 0 : 1;
}

int Fetch(const std::vector<std::string> &args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: qxhostapp fetch URL FILE\n");
    return 2;
  }
  if (QxCurl_Init() != 0) return 1;
  QxCurlHandle *h = QxCurl_CreateDownLoadFile(args[0].c_str(), args[1].c_str(), nullptr, 0);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", args[1].c_str());
    return 1;
  }
  if (QxCurl_GetDownLoadSaveFileLen(h) > 0)
    std::printf("continuing at %u bytes\n", QxCurl_GetDownLoadSaveFileLen(h));
  return Run(h, QxCurl_DownLoadProc, {QxCurl_GetDownLoadSaveFileLen, QxCurl_GetDownLoadFileLen});
}

int Put(const std::vector<std::string> &args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: qxhostapp put FILE URL\n");
    return 2;
  }
  if (QxCurl_Init() != 0) return 1;
  QxCurlHandle *h = QxCurl_CreateUpLoadFile(args[1].c_str(), args[0].c_str(), nullptr);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
    return 1;
  }
  return Run(h, QxCurl_UpLoadProc, {QxCurl_GetUpLoadSaveFileLen, QxCurl_GetUpLoadFileLen});
}

}  // namespace

QXHOSTAPP_COMMAND(fetch, "fetch", "URL FILE: downloads into FILE with live progress, continuing a partial FILE",
                  Fetch);
QXHOSTAPP_COMMAND(put, "put", "FILE URL: uploads FILE (HTTP PUT) with live progress", Put);
