// libFuzzer target: the input as a memory file through the snx reader.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2gl/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::putMemoryFile("fuzz.snx", std::vector<unsigned char>(data, data + size));
  TextureLoadRequest request{"fuzz.snx", 256, 256, true};
  auto image = readSnx(request);
  pf::removeMemoryFile("fuzz.snx");
  return 0;
}
