/* Audio codec plug-in interface: the two entry points fill an encoder or a
 * decoder record with the three calls of one codec type. Types: 0 IMA ADPCM,
 * 1 G.711 (A-law or mu-law by the open record's law), 3 AAC. */
#ifndef QX_ACODEC_H
#define QX_ACODEC_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_ACODEC_ADPCM 0
#define QX_ACODEC_G711 1
#define QX_ACODEC_AAC 3

/* frameDecode's answer for a call that produced no output (not an error). */
#define QX_ACODEC_NO_OUTPUT ((int)0xA0188041u)

/* Open record of every encoder and decoder. */
typedef struct AudioCoderOpenParam {
  int channels;
  int format;          /* plug-in type */
  int law;             /* G.711: 0 A-law, 1 mu-law */
  int samplesPerFrame; /* encoders */
  int sampleRate;      /* AAC */
  int bitRate;         /* AAC */
  int flag;
  int reserved;
} AudioCoderOpenParam;

typedef int (*AudioCoderOpenFn)(const AudioCoderOpenParam *param, void **handle);
typedef int (*AudioCoderCloseFn)(void *handle);
/* Encodes *pcmBytes bytes of 16-bit PCM into out (12,288 bytes); writes the
 * encoded length to *encodedBytes. */
typedef int (*AudioFrameEncodeFn)(void *handle, const uint8_t *pcm, int *pcmBytes, uint8_t *out,
                                  int *encodedBytes);
/* Decodes from *in (*inBytes bytes), advancing both by what it consumed;
 * *outBytes holds the capacity on entry and the PCM bytes written on return. */
typedef int (*AudioFrameDecodeFn)(void *handle, const uint8_t **in, int *inBytes, uint8_t *pcm,
                                  int *outBytes, int *aux);

typedef struct AudioEncoderRec {
  int type; /* set by the caller */
  int reserved[5];
  AudioCoderOpenFn openEncoder;
  AudioFrameEncodeFn frameEncode;
  AudioCoderCloseFn closeEncoder;
} AudioEncoderRec;

typedef struct AudioDecoderRec {
  int type; /* set by the caller */
  int reserved[4];
  AudioCoderOpenFn openDecoder;
  AudioFrameDecodeFn frameDecode;
  AudioCoderCloseFn closeDecoder;
} AudioDecoderRec;

QX_ASSERT_SIZE32(AudioCoderOpenParam, 32);
QX_ASSERT_SIZE32(AudioEncoderRec, 36);
QX_ASSERT_SIZE32(AudioDecoderRec, 32);

/* 0 when the record's type is served, -1 otherwise (pointers left NULL). */
QX_API int qx_audio_encoder_init(AudioEncoderRec *rec);
QX_API int qx_audio_decoder_init(AudioDecoderRec *rec);

/* Frame layouts of the plug-in's own codecs:
 * G.711: 4-byte head {0x01, law, samples (u16 little-endian)}, one byte per sample.
 * ADPCM: 8-byte head {0x01, 0x02, samples (u16 LE), predictor (s16 LE),
 *        step index, 0}, then two samples per byte, high nibble first. The
 *        head holds the coder state before the frame's first sample; the
 *        encoder carries its state from frame to frame, so the frames
 *        without their heads form one IMA ADPCM stream.
 * AAC:   ADTS frames (AAC-LC) of 1024 samples per channel. */
#define QX_ACODEC_G711_HEAD 4
#define QX_ACODEC_ADPCM_HEAD 8

QX_END_DECLS

#endif
