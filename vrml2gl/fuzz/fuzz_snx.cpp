// libFuzzer target: the input as a memory file through the snx reader.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2gl/texture.h"

// The extractor writes its temporary copy into the current directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz_snxXXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::perror("fuzz_snx: no scratch directory");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::putMemoryFile("fuzz.snx", std::vector<unsigned char>(data, data + size));
  TextureLoadRequest request{"fuzz.snx", 256, 256, true};
  auto image = readSnx(request);
  pf::removeMemoryFile("fuzz.snx");
  return 0;
}
