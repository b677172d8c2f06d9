// Resources embedded into an executable at build time from a resource list
// (see tools/resgen). Lookups by id answer bytes and size, or nothing.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace pf {

enum class ResourceType { RcData, String, Icon };

struct ResourceEntry {
  ResourceType type;
  int id;
  const unsigned char* data;  // for strings: UTF-8 text, not NUL-terminated
  std::size_t size;
};

struct ResourceBlock {
  const unsigned char* data;
  std::size_t size;
};

// Called by generated code (and by tests) before main; later entries with the
// same type and id replace earlier ones.
void registerResources(const ResourceEntry* entries, std::size_t count);

std::optional<ResourceBlock> findResource(ResourceType type, int id);
inline std::optional<ResourceBlock> findRcData(int id) { return findResource(ResourceType::RcData, id); }
// The string of that id, or nothing.
std::optional<std::string> loadString(int id);

}  // namespace pf
