// Registry files come from the user's disk: parse anything, and what parses
// must survive a write and a second read unchanged.
#include <cstdlib>
#include <string_view>

#include "platform/registry/keystore.h"

using namespace pf::registry;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Key root("");
  if (!parseRegistryText(text, root, nullptr)) return 0;
  std::string once = formatRegistryText(root);
  Key again("");
  if (!parseRegistryText(once, again, nullptr)) std::abort();
  if (formatRegistryText(again) != once) std::abort();
  return 0;
}
