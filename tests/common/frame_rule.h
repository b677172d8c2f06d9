// Changes what a frame may draw (vrml2/vrframecost.h) for a test, so that
// small worlds show what big ones would, and puts the rule back after it.
#pragma once
#include <cstdint>

#include "vrml2/vrframecost.h"

namespace qmtest {

class FrameRule {
 public:
  explicit FrameRule(std::uint64_t least, std::uint64_t perNode = kTrianglesPerNodeRead,
                     std::uint64_t most = kMostFrameTriangles) {
    leastFrameTriangles = least;
    trianglesPerNodeRead = perNode;
    mostFrameTriangles = most;
  }
  ~FrameRule() {
    leastFrameTriangles = kLeastFrameTriangles;
    trianglesPerNodeRead = kTrianglesPerNodeRead;
    mostFrameTriangles = kMostFrameTriangles;
  }
  FrameRule(const FrameRule&) = delete;
  FrameRule& operator=(const FrameRule&) = delete;
};

}  // namespace qmtest
