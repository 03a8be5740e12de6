// Board configuration of the audio devices, the codec plug-in, the audio type
// codes and sample-rate rules, and the converter's volume.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_internal.h"

namespace {

// Builds one shared audio configuration on demand and answers questions about audio types, rates
// and volume. The first successful usecase_cfg_audio fills g_cfg with the device rows, asks for a
// private pool for each output and loads the codec library named by g_codecPath; later calls
// return the same record. A path set through media_SetAudioCodecPath therefore counts only before
// that success. The codec functions land in a table of pairs, which media_audioPair later indexes
// by type code.
constexpr char kDefaultCodecPath[] = "./lib/libqxacodec.so";
char g_codecPath[256] = "./lib/libqxacodec.so";
AudioUsecaseCfg g_cfg;

const AudioDevCfg kAiRow = {0, 2, 1, 0, 0, 1, 8000};
const AudioDevCfg kAoRow = {3, 1, 1, 0, 0, 3, 48000};

// Plug-in types in the order they are asked for, and their table pair.
struct CodecType {
  int pluginType;
  int pair;
};
// The request order differs from the table order: ADPCM is asked for first but stored in pair 1.
// The pair numbers must agree with those in media_audioPair.
const CodecType kCodecTypes[3] = {{QX_ACODEC_ADPCM, 1}, {QX_ACODEC_G711, 0}, {QX_ACODEC_AAC, 2}};

// Fills the codec table from the plug-in library. It fails only when the library or one of its two
// entry points can't be found, and both are looked up before cfg is touched.
int usecase_audioCoder_init(AudioUsecaseCfg *cfg) {
  void *lib = dlopen(g_codecPath, RTLD_LAZY);
  if (lib == nullptr) {
    int e = errno;
    MEDIA_ERR("%s(%d): dlopen [%s] err! errno[%d: %s]", __func__, __LINE__, g_codecPath, e,
              dlerror());
    return -1;
  }
  auto enc = reinterpret_cast<int (*)(AudioEncoderRec *)>(dlsym(lib, "qx_audio_encoder_init"));
  if (enc == nullptr) {
    MEDIA_ERR("%s(%d): qx_audio_encoder_init dlsym error with %s", __func__, __LINE__, dlerror());
    dlclose(lib);
    return -1;
  }
  auto dec = reinterpret_cast<int (*)(AudioDecoderRec *)>(dlsym(lib, "qx_audio_decoder_init"));
  if (dec == nullptr) {
    MEDIA_ERR("%s(%d): qx_audio_decoder_init dlsym error with %s", __func__, __LINE__, dlerror());
    dlclose(lib);
    return -1;
  }
  // The handle stays open on success because the function pointers stored in cfg point into the
  // library.
  cfg->library = lib;
  cfg->encoderInit = enc;
  cfg->decoderInit = dec;
  for (const CodecType &t : kCodecTypes) {
    AudioCodecPair &pair = cfg->codec.pair[t.pair];
    // Each request starts from a zeroed record with only the type set. A refused type is logged
    // and the loop goes on, so whatever the record then holds is copied, null pointers if the
    // plug-in left it alone.
    AudioEncoderRec e;
    std::memset(&e, 0, sizeof e);
    e.type = t.pluginType;
    int r = enc(&e);
    if (r != 0)
      MEDIA_ERR("%s(%d): audioEncoderInit err! type[%d] ret[0x%x]", __func__, __LINE__,
                t.pluginType, static_cast<unsigned>(r));
    pair.openEncoder = e.openEncoder;
    pair.closeEncoder = e.closeEncoder;
    pair.frameEncode = e.frameEncode;
    AudioDecoderRec d;
    std::memset(&d, 0, sizeof d);
    d.type = t.pluginType;
    r = dec(&d);
    if (r != 0)
      MEDIA_ERR("%s(%d): audioDecoderInit err! type[%d] ret[0x%x]", __func__, __LINE__,
                t.pluginType, static_cast<unsigned>(r));
    pair.openDecoder = d.openDecoder;
    pair.closeDecoder = d.closeDecoder;
    pair.frameDecode = d.frameDecode;
  }
  return 0;
}

}  // namespace

int usecase_cfg_audio(AudioUsecaseCfg **out) {
  if (out == nullptr) return -1;
  if (g_cfg.setUp) {
    *out = &g_cfg;
    return 0;
  }
  // Clears what an earlier failed attempt may have left behind.
  std::memset(&g_cfg, 0, sizeof g_cfg);
  g_cfg.aiCnt = 1;
  g_cfg.ai[0] = kAiRow;
  g_cfg.aoCnt = 1;
  g_cfg.ao[0] = kAoRow;
  for (int i = 0; i < g_cfg.aoCnt; ++i) {
    MiPrivPoolCfg pool{2, 1, MI_MOD_AO, g_cfg.ao[i].devId, 0x20000};
    MEDIA_INFO("%s(%d): ao dev heapSize[%d]", __func__, __LINE__, static_cast<int>(pool.heapSize));
    // A refused pool is logged but does not stop the setup.
    int r = MI_SYS_ConfigPrivateMMAPool(&pool);
    if (r != 0)
      MEDIA_ERR("%s(%d): ao dev MI_SYS_ConfigPrivateMMAPool err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(r));
  }
  int r = usecase_audioCoder_init(&g_cfg);
  if (r != 0) {
    MEDIA_ERR("%s(%d): usecase_audioCoder_init err! ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return -1;
  }
  // Set last, so that after a failure the next call builds everything again.
  g_cfg.setUp = 1;
  *out = &g_cfg;
  return 0;
}

// Type code -> plug-in format and law; -1 for a code that is not served.
int media_audioFormat(int audioType, int *format, int *law) {
  switch (audioType) {
    case MEDIA_AUDIO_G711A: *format = QX_ACODEC_G711; *law = 0; return 0;
    // Both G711 types share one plug-in format, and law alone tells them apart. For an unknown
    // code neither output is written.
    case MEDIA_AUDIO_G711U: *format = QX_ACODEC_G711; *law = 1; return 0;
    case MEDIA_AUDIO_ADPCM: *format = QX_ACODEC_ADPCM; *law = 0; return 0;
    case MEDIA_AUDIO_AAC: *format = QX_ACODEC_AAC; *law = 0; return 0;
    default: return -1;
  }
}

// The result points into ops and is valid only as long as ops is; an unknown code gives null.
const AudioCodecPair *media_audioPair(const AudioCodecOps &ops, int audioType) {
  switch (audioType) {
    case MEDIA_AUDIO_G711A:
    case MEDIA_AUDIO_G711U: return &ops.pair[0];
    case MEDIA_AUDIO_ADPCM: return &ops.pair[1];
    case MEDIA_AUDIO_AAC: return &ops.pair[2];
    default: return nullptr;
  }
}

const char *media_audioTypeName(int audioType) {
  switch (audioType) {
    case MEDIA_AUDIO_G711A: return "g711a";
    case MEDIA_AUDIO_G711U: return "g711u";
    case MEDIA_AUDIO_ADPCM: return "adpcm";
    case MEDIA_AUDIO_AAC: return "aac";
    default: return "unknow";
  }
}

int Acodec_ConfigDaVolume(int acodecType, int, int devId, int volume) {
  if (acodecType < 1 || acodecType > 3) {
    MEDIA_ERR("%s(%d): acodecType[%d] unknow!\n", __func__, __LINE__, acodecType);
    return -1;
  }
  int mute = volume == 0 ? 1 : 0;
  // Five volume steps make one dB: 100 gives 20 - 28 = -8, and 255 gives 23, the upper limit.
  // Volumes 1 to 4 give -28 unmuted, while 0 mutes.
  int gain = volume / 5 - 28;
  if (gain < -60) gain = -60;
  if (gain > 23) gain = 23;
  MEDIA_INFO("%s(%d): AoDev[%d] Volume[%d %dDb] mute[%d]", __func__, __LINE__, devId, volume, gain,
             mute);
  int r = MI_AO_SetMute(devId, mute);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_AO_SetMute err! dev[%d] mute[%d] ret[0x%x]\n", __func__, __LINE__, devId,
              mute, static_cast<unsigned>(r));
  } else if (!mute) {
    // The gain is sent only after a successful unmute; a muted device keeps its previous one.
    r = MI_AO_SetVolume(devId, gain);
    if (r != 0)
      MEDIA_ERR("%s(%d): MI_AO_SetVolume err! dev[%d] volume[%d]Db ret[0x%x]\n", __func__,
                __LINE__, devId, gain, static_cast<unsigned>(r));
  }
  MEDIA_INFO("%s(%d): aoDev[%d] volume[%d] ret[%d]\n", __func__, __LINE__, devId, volume, r);
  return r;
}

extern "C" {

int media_SetAudioCodecPath(const char *path) {
  if (path == nullptr || path[0] == '\0') path = kDefaultCodecPath;
  // The terminator needs a byte, so 255 characters is the longest path accepted. A longer one
  // leaves the current path in place.
  if (std::strlen(path) >= sizeof g_codecPath) {
    MEDIA_ERR("%s(%d): path too long", __func__, __LINE__);
    return -1;
  }
  std::snprintf(g_codecPath, sizeof g_codecPath, "%s", path);
  return 0;
}

int media_checkSampleRate(int audioType, int sampleRate) {
  int r = -1;
  // AAC takes two rates; any other code, even an unknown one, is checked against the four-rate
  // list.
  if (audioType == MEDIA_AUDIO_AAC)
    r = sampleRate == 32000 || sampleRate == 48000 ? 0 : -1;
  else
    r = sampleRate == 8000 || sampleRate == 16000 || sampleRate == 32000 || sampleRate == 48000
            ? 0
            : -1;
  MEDIA_INFO("%s(%d): type[%d] samplerate[%d] ret[0x%x]", __func__, __LINE__, audioType,
             sampleRate, static_cast<unsigned>(r));
  return r;
}

// Replaces an unsupported rate instead of rejecting it: 44100 becomes 8000 for type 1 and 48000
// for types 2 and 3. An unknown type is logged and gets its rate back unchanged.
int Acodec_CheckSampleRate(int converterType, int sampleRate) {
  int out = sampleRate;
  switch (converterType) {
    case 1:
      out = sampleRate == 8000 || sampleRate == 16000 || sampleRate == 32000 || sampleRate == 48000
                ? sampleRate
                : 8000;
      break;
    case 2:
    case 3: out = sampleRate == 32000 ? 32000 : 48000; break;
    default: MEDIA_ERR("%s(%d): acodecType[%d] unknow!\n", __func__, __LINE__, converterType);
  }
  MEDIA_INFO("%s(%d): inSamplerate[%d] outSamplerate[%d]\n", __func__, __LINE__, sampleRate, out);
  return out;
}

// Any rate other than 8000 or 16000 takes the larger size. AAC gives 0 at every rate, and unknown
// codes get the ADPCM sizes rather than an error.
int qxmedia_GetFrameSize(int sampleRate, int audioType) {
  bool narrow = sampleRate == 8000 || sampleRate == 16000;
  switch (audioType) {
    case MEDIA_AUDIO_G711A:
    case MEDIA_AUDIO_G711U: return narrow ? 324 : 484;
    case MEDIA_AUDIO_AAC: return 0;
    default: return narrow ? 168 : 248;
  }
}

}  // extern "C"
