// Audio side of the library. Until the audio pipeline is in, its set-up has
// nothing to prepare and succeeds, and its status section is empty.
#include "media_internal.h"

int media_audio_init() { return 0; }

int media_audioGetDebugInfo(char *buf, int size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  return 0;
}
