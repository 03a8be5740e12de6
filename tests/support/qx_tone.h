// Tones for the audio tests: a 16-bit sine, raw PCM files, and measures of
// what came back (frequency by zero crossings, SNR against the source).
#ifndef QX_TONE_H
#define QX_TONE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

inline std::vector<int16_t> Sine(int hz, int rate, int samples, int amplitude = 8000) {
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    v[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return v;
}

inline bool WriteBytes(const std::string &path, const void *data, size_t bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::vector<uint8_t> v;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return v;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

inline std::vector<int16_t> ReadPcm(const std::string &path) {
  std::vector<uint8_t> b = ReadBytes(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return v;
}

// Frequency of the dominant tone, from the rising zero crossings between
// the first and the last one (samples before `skip` are left out).
inline double ToneHz(const std::vector<int16_t> &pcm, int rate, size_t skip = 0) {
  long first = -1, last = -1, count = 0;
  for (size_t i = skip + 1; i < pcm.size(); ++i)
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  if (count < 2) return 0;
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

// Signal-to-noise ratio of `got` against `ref`, in dB.
inline double SnrDb(const std::vector<int16_t> &ref, const std::vector<int16_t> &got) {
  double s = 0, e = 0;
  size_t n = std::min(ref.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    s += static_cast<double>(ref[i]) * ref[i];
    double d = static_cast<double>(ref[i]) - got[i];
    e += d * d;
  }
  return e == 0 ? 200 : 10 * std::log10(s / e);
}

}  // namespace qxtest

#endif
