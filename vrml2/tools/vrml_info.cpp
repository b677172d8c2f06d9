// vrml-info FILE [SECONDS]: loads a VRML 97 world (plain or gzip-compressed)
// the way the screen saver does, runs its clock and reports what it holds.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/memfile.h"
#include "platform/resources.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

namespace {

int usage() {
  std::cerr << "usage: vrml-info FILE [SECONDS]" << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  double seconds = 0.0;
  if (argc == 3) {
    const char* s = argv[2];
    auto [end, ec] = std::from_chars(s, s + std::strlen(s), seconds);
    if (ec != std::errc() || *end != '\0' || !(seconds >= 0.0) || seconds > 1e6) return usage();
  }

  // The start-up copies the library, still compressed, into its memory file.
  auto library = pf::findRcData(300);
  if (!library) {
    std::cerr << "vrml-info: the prototype library resource is missing" << std::endl;
    return 2;
  }
  pf::putMemoryFile("vrml2.ini",
                    std::vector<unsigned char>(library->data, library->data + library->size));

  // Relative urls resolve from the display name's directory, so a bare file
  // name must carry the directory it is in.
  std::string displayName = argv[1];
  if (!displayName.empty() && displayName[0] != '/') {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(displayName, ec);
    if (!ec) displayName = absolute.lexically_normal().string();
  }

  auto scene = std::make_unique<VRScene>();
  const std::size_t nodesBefore = liveNodeCount();
  const std::size_t protosBefore = liveProtoCount();
  const bool loaded = scene->load(argv[1], displayName);

  const long steps = static_cast<long>(seconds / 0.1 + 0.5);
  for (long i = 0; i < steps; ++i) scene->advanceTime(0.1);

  VRWorldState* ws = scene->worldState();
  std::cerr.flush();
  std::printf("%s\n", loaded ? "loaded" : "refused");
  std::printf("nodes %zu\n", liveNodeCount() - nodesBefore);
  std::printf("prototypes %zu\n", liveProtoCount() - protosBefore);
  std::printf("routes %zu\n", ws->routes.size());
  std::printf("defs %zu\n", ws->defNodes.size());
  std::fflush(stdout);
  return loaded ? 0 : 1;
}
