// The host's display-information callback and memory hooks for the media
// library. Called from the host's thread and from the HDMI event thread.
#include <cstdlib>
#include <mutex>

#include "qxhost_media.h"
#include "qxhost_test.h"

namespace {
std::mutex g_lock;
QxHostDispInfo g_last;
int g_count = 0;
}  // namespace

void qxhost_media_display(QxHostDispInfo info) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_last = info;
    ++g_count;
  }
  qxhost_record("media_display", "%d %d %d %d", info.event, info.width, info.height, info.rate);
}

int qxhost_media_last_display(QxHostDispInfo *info) {
  std::lock_guard<std::mutex> g(g_lock);
  if (info == nullptr || g_count == 0) return -1;
  *info = g_last;
  return 0;
}

int qxhost_media_display_count(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_count;
}

void *qxhost_media_alloc(unsigned int size) { return std::malloc(size ? size : 1); }
void qxhost_media_free(void *block) { std::free(block); }
