// Running out of memory while a world is drawn leaves the piece being drawn
// out, with one line, and the frames go on. The allocator is made to fail
// big requests instead of ending the process: under AddressSanitizer through
// its options; other builds skip these tests.
#include <GL/gl.h>

#include "render_support.h"
#include "tests/common/failing_allocator.h"

#ifdef QM_ASAN
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=16";
}
#endif

namespace {

using qmtest::repeated;

// A red box on the left, and on the right a face set whose drawing needs one
// block of more than the 16 MB the allocator gives.
TEST_F(RenderTest, AnAllocationThatFailsWhileDrawingLeavesThePieceOut) {
#ifndef QM_ASAN
  GTEST_SKIP() << "needs AddressSanitizer to make allocations fail";
#endif
  const std::string square = "coord Coordinate { point [ 1 -1 0, 3 -1 0, 3 1 0, 1 1 0 ] } coordIndex [" +
                             repeated("0 1 2 3 -1\n", 400000) + "]";
  struct Case {
    const char* what;
    const char* fields;
  } cases[] = {
      {"the triangles of a face set that is not convex", "convex FALSE"},  // 38 MB of corners
      {"smooth normals", "creaseAngle 1"},                                  // 19 MB of normals
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scene = loadWorld(
        "Viewpoint { position 0 0 10 }\n"
        "Transform { translation -2 0 0 children Shape { appearance Appearance { material "
        "Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } } geometry Box { } } }\n"
        "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 1 0 } }\n"
        " geometry IndexedFaceSet { solid FALSE " +
        std::string(c.fields) + " " + square + " } }\n");
    ASSERT_NE(scene, nullptr);
    const std::string name = scene->worldState()->displayName;
    std::string err = qmtest::stderrOf([&] {
      for (int f = 0; f < 3; ++f) frame(*scene);
    });
    EXPECT_EQ(qmtest::withoutSanitizerNotes(err),
              name + ": out of memory while drawing; IndexedFaceSet left out, and whatever else does not fit\n");
    EXPECT_TRUE(colorNear(pixel(16, 32), 0xff0000));
    EXPECT_TRUE(colorNear(pixel(48, 32), 0x000000));
  }
}

}  // namespace
