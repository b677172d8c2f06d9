// Finding nodes of a loaded VRML 97 world, counting the files its readers
// open, and lowering the memory it may take. Header-only.
#pragma once
#include <cstddef>
#include <string>

#include "vrml2/vrinput.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

namespace qmtest {

// The first DEF'd node of that name.
inline VRNode* defNode(VRScene& scene, const std::string& name) {
  for (VRNode* n : scene.worldState()->defNodes)
    if (n->defName() == name) return n;
  return nullptr;
}

// Files opened by the VRML 97 reader while f runs (worlds, Inline worlds,
// prototype files): every input takes one name of the temporary-file
// counter, so the difference of two fresh names counts them.
template <class F>
int opensDuring(F&& f) {
  auto number = [] { return std::stoi(VRInput::makeTempWorldName().substr(3)); };
  const int before = number();
  f();
  return number() - before - 1;
}

// Lowers a budget (a world's, by default) for the time of a test, so that
// small fixtures pass it; put back when it goes.
class LoweredBudget {
 public:
  explicit LoweredBudget(std::size_t bytes, std::size_t& limit = VRLoadBudget::bytesPerWorld)
      : limit_(limit), before_(limit) {
    limit = bytes;
  }
  ~LoweredBudget() { limit_ = before_; }
  LoweredBudget(const LoweredBudget&) = delete;
  LoweredBudget& operator=(const LoweredBudget&) = delete;

 private:
  std::size_t& limit_;
  std::size_t before_;
};

// The text of `count` PROTOs, Unused0 to Unused<count - 1>, of about 2.5 KB
// of tokens each: what a prototype file holds beside the PROTOs asked for.
inline std::string unusedProtos(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "PROTO Unused" + std::to_string(i) + " [ field SFInt32 a 0 ] {\n  Group { children [\n";
    for (int k = 0; k < 30; ++k)
      text += "    Transform { translation 1 2 3 children Shape { geometry Box { size 1 2 3 } } }\n";
    text += "  ] }\n}\n";
  }
  return text;
}

}  // namespace qmtest
