// libFuzzer target of the ILBM reader.
#include <cstdint>

#include "platform/bitmap/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::Bitmap bitmap;
  if (pf::decodeIlbm(data, size, bitmap) == 0) pf::convertBitmapTo24(bitmap);
  return 0;
}
