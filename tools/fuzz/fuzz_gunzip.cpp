// Any bytes, as a memory file, through the unpacker: it either succeeds and
// leaves the output, or fails and leaves none.
#include <cstdint>
#include <cstdlib>

#include "platform/memfile.h"
#include "vrml2/gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pf::putMemoryFile("fuzz.wrl.gz", std::vector<unsigned char>(data, data + size));
  int rc = gunzipToMemoryFile("fuzz.wrl.gz", "fuzz.wrl");
  bool made = pf::memoryFileExists("fuzz.wrl");
  if ((rc == 0) != made) std::abort();
  pf::removeMemoryFile("fuzz.wrl");
  pf::removeMemoryFile("fuzz.wrl.gz");
  return 0;
}
