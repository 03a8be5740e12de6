// Base64 decoders that take outside text: the bounded decoder with the
// output size and input length the input picks, and the fixed-block one.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qx_md5.h"
#include "qx_dvrmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  int outSize = in.Byte();
  int lengthPick = in.Byte();
  std::vector<uint8_t> rest = in.Rest();
  // Not terminated: the decoder must stop at the length it is given.
  std::vector<char> text(rest.begin(), rest.end());
  int inLength = lengthPick == 255 ? static_cast<int>(text.size()) : lengthPick % (text.size() + 1);
  std::vector<uint8_t> out(outSize ? outSize : 1);
  int got = -1;
  base64_decode_s(out.data(), outSize, &got, text.data(), inLength);
  if (got >= outSize && outSize > 0) abort();  // output must fit with its NUL
  std::string terminated(rest.begin(), rest.end());
  std::vector<uint8_t> all(terminated.size() + 2);
  base64_decode_s(all.data(), static_cast<int>(all.size()), nullptr, terminated.c_str(), -1);
  if (unsigned char *block = DecodeBase64(terminated.c_str())) dvrFree(block);
  return 0;
}
