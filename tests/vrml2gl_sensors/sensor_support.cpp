/*
 * Sets up the OpenGL processes and the prototype library once, then loads a VRML body written to a
 * memory file after the version header, removing that file afterwards. sendFloat delivers an
 * SFFloat event to a node's named field at a given time.
 */
#include "sensor_support.h"

#include "platform/memfile.h"
#include "tests/common/test_io.h"
#include "vrml2gl/glprocesses.h"

namespace {

void installLibrary() {
  // The static initialiser runs its lambda only once, so repeated loads do not register processes
  // or write the library again.
  static const bool done = [] {
    registerOpenGLProcesses();
    qmtest::putPrototypeLibrary(QM_VRML2_INI);
    return true;
  }();
  (void)done;
}

}  // namespace

std::unique_ptr<VRScene> loadSensorWorld(const std::string& body) {
  installLibrary();
  std::string name = qmtest::memoryFileWith("#VRML V2.0 utf8\n" + body);
  auto scene = std::make_unique<VRScene>();
  EXPECT_TRUE(scene->load(name, name)) << body;
  pf::removeFile(name.c_str());
  return scene;
}

// The asserts end the helper early when the node or field is missing, so no event is sent.
void sendFloat(VRNode* node, const char* name, float value, long double time) {
  ASSERT_NE(node, nullptr);
  VRField* destination = node->field(name, true);
  ASSERT_NE(destination, nullptr) << name;
  SFFloat source;
  source.value = value;
  node->receiveEvent(destination, &source, time);
}
