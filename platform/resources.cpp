/*
 * Keeps a process-wide table of embedded resources, keyed by type and id, which registerResources
 * fills and findResource and loadString read. One mutex guards the table, so registration and
 * lookups may come from any thread. A lookup answers the stored pointer and size, or nothing when
 * no entry has that type and id.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace pf {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::pair<ResourceType, int>, ResourceBlock> blocks;
};

// Created on first use: generated registration code runs from static
// initializers in whatever order the linker chose.
Registry& registry() {
  // The table is never deleted, so a lookup made during static destruction still finds it.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void registerResources(const ResourceEntry* entries, std::size_t count) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < count; ++i)
    r.blocks[{entries[i].type, entries[i].id}] = ResourceBlock{entries[i].data, entries[i].size};
}

std::optional<ResourceBlock> findResource(ResourceType type, int id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.blocks.find({type, id});
  if (it == r.blocks.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> loadString(int id) {
  auto block = findResource(ResourceType::String, id);
  if (!block) return std::nullopt;
  // The string is built from exactly size bytes, so the text needs no terminating NUL.
  return std::string(reinterpret_cast<const char*>(block->data), block->size);
}

}  // namespace pf
