// Finding nodes of a loaded VRML 97 world. Header-only.
#pragma once
#include <string>

#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

namespace qmtest {

// The first DEF'd node of that name.
inline VRNode* defNode(VRScene& scene, const std::string& name) {
  for (VRNode* n : scene.worldState()->defNodes)
    if (n->defName() == name) return n;
  return nullptr;
}

}  // namespace qmtest
