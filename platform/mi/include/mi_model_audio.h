/* Controls and state queries of the model's audio input and output, for
 * tests and the host program. Not part of the SoC's interface. */
#ifndef MI_MODEL_AUDIO_H
#define MI_MODEL_AUDIO_H

#include <stdint.h>
#include "mi_audio.h"

QX_BEGIN_DECLS

/* Clock of the audio devices. Real time (0, the default): the input delivers
 * a frame every frame period and the output plays its queue at the device
 * rate. Virtual (1): time follows the callers, so the input has its next
 * frame at once and the output's queue empties as soon as it is filled. */
QX_API void mimodel_audio_clock(int virtualClock);

/* Input source: fills `samples` samples of `channel`; returns how many it
 * gave (fewer: the source has ended and the input delivers nothing more). */
typedef int (*MimodelPcmSource)(void *user, int16_t *pcm, int samples, int channel);
QX_API void mimodel_ai_source(int dev, MimodelPcmSource source, void *user);
/* The given samples (copied), once, on every channel; then the source has
 * ended. */
QX_API void mimodel_ai_samples(int dev, const int16_t *pcm, int samples);
/* A sine of `hz` with peak `amplitude` on every channel (the default is
 * silence). */
QX_API void mimodel_ai_tone(int dev, int hz, int amplitude);
/* Paused: GetFrame waits its time-out and answers a time-out. */
QX_API void mimodel_ai_pause(int dev, int pause);
/* Stalled: GetFrame does not return, whatever its time-out, until the stall
 * ends. */
QX_API void mimodel_ai_stall(int dev, int stall);

typedef struct MimodelAi {
  int enabled;
  MiAudioPubAttr attr;
  uint32_t chnEnabled; /* bit per channel */
  uint32_t framesOut;  /* frames handed out, all channels */
  int held;            /* frames handed out and not yet released */
  int waiting;         /* callers inside GetFrame */
} MimodelAi;
QX_API int mimodel_ai_state(int dev, MimodelAi *state);

/* Output queue: at most `samples` device samples wait to be played (default
 * four device frames); a stopped drain plays nothing, so the queue fills. */
QX_API void mimodel_ao_queue(int dev, int samples);
QX_API void mimodel_ao_drain(int dev, int run);

typedef struct MimodelAo {
  int enabled;
  MiAudioPubAttr attr;
  uint32_t chnEnabled;
  int mute;
  int volumeDb;
  int resample;   /* channel 0 resamples */
  int resampleRate;
  int queued;     /* samples waiting */
  uint32_t framesSent;
  uint32_t muteChanges;
  uint64_t samplesPlayed;
} MimodelAo;
QX_API int mimodel_ao_state(int dev, MimodelAo *state);

/* What the device played at its own rate (silence while muted), oldest
 * first: takes at most `max` samples out of the record; returns how many. */
QX_API int mimodel_ao_take(int dev, int16_t *pcm, int max);
/* Samples in the record, not yet taken. */
QX_API int mimodel_ao_recorded(int dev);

QX_END_DECLS

#endif
