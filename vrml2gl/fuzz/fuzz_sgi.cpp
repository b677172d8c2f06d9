// libFuzzer target: the input as a memory file through the sgi reader.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2gl/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::putMemoryFile("fuzz.sgi", std::vector<unsigned char>(data, data + size));
  TextureLoadRequest request{"fuzz.sgi", 256, 256, true};
  auto image = readSgiImage(request.fileName);
  pf::removeMemoryFile("fuzz.sgi");
  return 0;
}
