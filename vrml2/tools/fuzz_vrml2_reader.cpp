// Fuzz target of the VRML 97 reader: parse, connect routes and, for a world
// the load accepts, run the clock and render through stand-in processes that
// walk every node-holding field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "platform/resources.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrprocess.h"
#include "vrml2/vrworld.h"

namespace {

class WalkingProcess : public VRProcess {
 public:
  using VRProcess::VRProcess;
  void render(VRNode* node) override {
    // Asked by name, so IS mappings resolve as a renderer would see them.
    for (std::size_t i = 0; i < node->fieldCount(); ++i) {
      VRField* own = node->fieldAt(i);
      if (!own->declaration()) continue;
      if (VRField* f = node->field(own->declaration()->fieldName, false)) f->renderNodes();
    }
  }
  void tick(VRNode* node, long double time) override {
    if (auto* f = dynamic_cast<SFFloat*>(node->field("fraction_changed", true))) {
      f->value = static_cast<float>(time);
      VRField::sendEvent(*f, time);
    }
    if (auto* t = dynamic_cast<SFTime*>(node->field("time", true))) {
      t->value = time;
      VRField::sendEvent(*t, time);
    }
  }
};

bool setUp() {
  if (auto lib = pf::findRcData(300))
    pf::putMemoryFile("vrml2.ini", std::vector<unsigned char>(lib->data, lib->data + lib->size));
  VRScene libraryOwner;  // reads the library
  if (VRProtoLibrary* lib = protoLibrary()) {
    for (const char* name :
         {"Anchor", "Appearance", "Billboard", "Collision", "Group", "Inline", "LOD", "Shape",
          "Switch", "Transform", "Text", "Sound", "TimeSensor", "ProximitySensor",
          "PositionInterpolator", "ScalarInterpolator", "Viewpoint", "Script", "WorldInfo"})
      if (lib->findProto(name)) registerProcess(new WalkingProcess(name));
  }
  // Every EXTERNPROTO reads the input itself; a url "WAIT" makes the hook wait.
  setExternProtoResolver([](const MFString* urls, VRWorldState*, std::string& file,
                            std::string& display) {
    if (urls && urls->count() > 0 && urls->values()[0] &&
        urls->string(0).find("WAIT") != std::string::npos)
      return true;
    file = display = "fuzz.wrl";
    return false;
  });
  setExternProtoSleep([](int) {});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = setUp();
  (void)ready;
  pf::putMemoryFile("fuzz.wrl", std::vector<unsigned char>(data, data + size));
  {
    VRScene scene;
    // The saver never draws a world its load refused: past that check a world
    // with a USE cycle or a frame too large would keep the walk for minutes.
    const bool loaded = scene.load("fuzz.wrl", "fuzz.wrl");
    for (int i = 0; loaded && i < 3; ++i) {
      scene.advanceTime(1.0);
      scene.render();
    }
  }
  pf::removeFile("fuzz.wrl");
  return 0;
}
