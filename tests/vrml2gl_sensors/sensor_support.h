// Worlds loaded with the renderer's processes, and direct access to fields.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/common/world_nodes.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

// Loads `body` (after the header line) into a new scene; fails the test when
// the world does not load.
std::unique_ptr<VRScene> loadSensorWorld(const std::string& body);

using qmtest::defNode;

template <class F>
F* fieldOf(VRNode* n, const char* name, bool create = false) {
  return n ? dynamic_cast<F*>(n->field(name, create)) : nullptr;
}

// Hands an SFFloat event to the node's field `name` as a route would.
void sendFloat(VRNode* node, const char* name, float value, long double time);
