// ROUTE statements: kept as text while a world is read, connected into
// listener links between fields once the whole file is read.
#pragma once
#include <string>

class VRInput;
class VRWorldState;

class VRRoute {
 public:
  VRRoute() = default;
  VRRoute(std::string from, std::string to) : from(std::move(from)), to(std::move(to)) {}
  VRRoute(const VRRoute&) = delete;
  VRRoute& operator=(const VRRoute&) = delete;
  virtual ~VRRoute() = default;

  std::string from;  // "node.field" as written
  std::string to;
};

// Reads "ROUTE a.b TO c.d"; null (nothing consumed) when the token is not
// ROUTE, null after consuming what was read when the statement is malformed.
VRRoute* parseRoute(VRInput& in);

// Connects every route of the world state's list. Routes whose ends cannot be
// found are ignored; routes between fields of different types are skipped
// with a line on the error stream.
void connectRoutes(VRWorldState* ws);
