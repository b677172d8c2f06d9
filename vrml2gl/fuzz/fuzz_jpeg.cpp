// libFuzzer target: the input as a memory file through the jpeg reader.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2gl/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::putMemoryFile("fuzz.jpeg", std::vector<unsigned char>(data, data + size));
  TextureLoadRequest request{"fuzz.jpeg", 256, 256, true};
  auto image = readJpeg(request);
  pf::removeMemoryFile("fuzz.jpeg");
  return 0;
}
