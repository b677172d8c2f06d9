// Running out of memory while a world is read refuses that world and keeps
// the process, with nothing of the world left behind. The allocator is made
// to fail instead of ending the process: under AddressSanitizer through its
// options (big malloc-family requests return null), elsewhere through a
// limit on the address space while the world loads.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "scene_support.h"
#include "tests/common/failing_allocator.h"

#ifdef QM_ASAN
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1";
}
#endif

namespace {

// A world whose index list needs `count` indices, with nodes, a prototype and
// a route read before it and nodes still open around it.
std::string worldAsking(std::size_t count) {
  std::string text =
      "#VRML V2.0 utf8\n"
      "DEF T TimeSensor {} DEF S ScalarInterpolator {}\n"
      "PROTO P [ field MFInt32 idx [ 1 2 3 ] ] { Group {} }\n"
      "ROUTE T.fraction_changed TO S.set_fraction\n"
      "DEF A Transform { children [ P {} Shape { geometry IndexedFaceSet { coordIndex [\n";
  const std::string line = [] {
    std::string l;
    for (int i = 0; i < 1000; ++i) l += "0 ";
    return l + "\n";
  }();
  // Exactly the room needed: under the sanitizer no allocation may pass 1 MB.
  text.reserve(text.size() + (count / 1000 + 1) * line.size() + 16);
  for (std::size_t n = 0; n < count; n += 1000) text += line;
  text += "] } } ] }\n";
  return text;
}

#ifndef QM_ASAN
std::size_t addressSpaceInUse() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST_F(SceneTest, RunningOutOfMemoryInAFieldRefusesTheWorldAndFreesIt) {
#ifdef QM_ASAN
  // 1.2 MB of indices, more than one allocation may take.
  const std::string name = memoryFileWith(gzipped(worldAsking(300000)));
#else
  const std::string name = memoryFileWith(worldAsking(20000000));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = addressSpaceInUse() + (std::size_t{48} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
#endif
  { VRScene libraryMade; }  // the first scene reads the library, which stays
  const std::size_t nodesBefore = liveNodeCount();
  const std::size_t protosBefore = liveProtoCount();
  bool ok = true;
  std::string err;
  {
    VRScene scene;
    err = stderrOf([&] { ok = scene.load(name, name); });
    EXPECT_EQ(scene.topLevel(), nullptr);
    EXPECT_TRUE(scene.worldState()->defNodes.empty());
    EXPECT_TRUE(scene.worldState()->routes.empty());
    EXPECT_TRUE(scene.worldState()->sensors.empty());
  }
#ifndef QM_ASAN
  setrlimit(RLIMIT_AS, &old);
#endif
  pf::removeFile(name.c_str());
  EXPECT_FALSE(ok);
  EXPECT_EQ(qmtest::withoutSanitizerNotes(err), name + ": out of memory while reading; file refused\n");
  EXPECT_EQ(liveNodeCount(), nodesBefore);
  EXPECT_EQ(liveProtoCount(), protosBefore);

  // The next world loads as usual.
  bool next = false;
  auto scene = loadWorld(worldAsking(1000), &next);
  EXPECT_TRUE(next);
}

}  // namespace
