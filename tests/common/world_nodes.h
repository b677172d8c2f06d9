// Finding nodes of a loaded VRML 97 world, and counting the files its
// readers open. Header-only.
#pragma once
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

}  // namespace qmtest
