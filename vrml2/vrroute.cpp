/*
 * Turns ROUTE text into field links. parseRoute reads the two dotted ends and charges their memory
 * to the load budget. connectRoutes runs once the file is read, finds each end by DEF name and
 * field name, and adds a listener from the source field to each matching target field.
 */
#include "vrml2/vrroute.h"

#include <iostream>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "vrml2/vrfield.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"

VRRoute* parseRoute(VRInput& in) {
  if (!in.tokenIs("ROUTE")) return nullptr;
  in.nextToken();
  auto route = std::make_unique<VRRoute>();
  if (!readVRName(in, route->from)) return nullptr;
  if (!in.tokenIs("TO")) return nullptr;
  in.nextToken();
  if (!readVRName(in, route->to)) return nullptr;
  // The route, its places in the node's and the world's lists, its texts.
  VRLoadBudget::charge(sizeof(VRRoute) + 48 + VRLoadBudget::heapBytes(route->from) +
                       VRLoadBudget::heapBytes(route->to));
  return route.release();
}

namespace {

// node is a view into text, so text must outlive it. "T.fraction" gives node "T" and field
// "fraction", and text with no dot gives an empty field.
void splitEnd(const std::string& text, std::string_view& node, std::string& field) {
  std::size_t dot = text.find('.');
  if (dot == std::string::npos) {
    node = text;
    field.clear();
  } else {
    node = std::string_view(text).substr(0, dot);
    field = text.substr(dot + 1);
  }
}

}  // namespace

void connectRoutes(VRWorldState* ws) {
  if (!ws || ws->routes.empty()) return;
  // DEF name -> DEF'd nodes in the order read, so each route costs one lookup.
  std::unordered_map<std::string_view, std::vector<VRNode*>> byName;
  byName.reserve(ws->defNodes.size());
  for (VRNode* n : ws->defNodes) byName[n->defName()].push_back(n);

  std::string fromField, toField;
  std::string_view fromNode, toNode;
  for (std::size_t r = 0; r < ws->routes.size(); ++r) {
    const VRRoute* route = ws->routes[r];
    splitEnd(route->from, fromNode, fromField);
    splitEnd(route->to, toNode, toField);

    auto src = byName.find(fromNode);
    if (src == byName.end()) continue;
    // A source name DEF'd more than once uses the first node read, while a target name links every
    // node of that name.
    VRNode* source = src->second.front();
    VRField* out = source->field(fromField, true);
    if (!out) {
      // Tries the name as written, then without a trailing "_changed", then with "_changed" added
      // back or appended. So "value_changed" falls back to "value", and "value" falls back to
      // "value_changed".
      std::size_t at = fromField.rfind("_changed");
      if (at != std::string::npos) {
        fromField.resize(at);
        out = source->field(fromField, true);
      }
    }
    if (!out) {
      fromField += "_changed";
      out = source->field(fromField, true);
    }
    if (!out) continue;

    auto dst = byName.find(toNode);
    if (dst == byName.end()) continue;
    for (VRNode* target : dst->second) {
      // Each target starts from the name without "set_" and then tries the prefixed form, because
      // toField may still carry the prefix from the previous target.
      if (toField.compare(0, 4, "set_") == 0) toField.erase(0, 4);
      VRField* in = target->field(toField, true);
      if (!in) {
        toField.insert(0, "set_");
        in = target->field(toField, true);
      }
      if (!in) continue;
      // A listener of another type would read the event as its own type.
      if (typeid(*in) != typeid(*out)) {
        std::cerr << "ROUTE " << route->from << " TO " << route->to
                  << " connects fields of different types; ignored" << std::endl;
        continue;
      }
      VRField::addListener(*out, *in);
    }
  }
}
