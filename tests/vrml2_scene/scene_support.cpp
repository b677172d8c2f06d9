#include "scene_support.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <zlib.h>

#include "platform/memfile.h"

std::string gzipped(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void installLibrary() {
  static const bool done = [] {
    std::ifstream in(QM_VRML2_INI, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    pf::putMemoryFile("vrml2.ini", std::move(bytes));
    return true;
  }();
  (void)done;
}

std::string memoryFileWith(const std::string& bytes) {
  static int counter = 0;
  std::string name = "scene-test-" + std::to_string(++counter) + ".wrl";
  pf::putMemoryFile(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  return name;
}

std::unique_ptr<VRScene> loadWorld(const std::string& text, bool* loaded) {
  std::string name = memoryFileWith(text);
  auto scene = std::make_unique<VRScene>();
  bool ok = scene->load(name, name);
  if (loaded) *loaded = ok;
  pf::removeFile(name.c_str());
  return scene;
}

VRNode* defNode(VRScene& scene, const std::string& name) {
  for (VRNode* n : scene.worldState()->defNodes)
    if (n->defName() == name) return n;
  return nullptr;
}

Recorder& recorder() {
  static Recorder r;
  return r;
}

namespace {

class RecordingProcess : public VRProcess {
 public:
  using VRProcess::VRProcess;
  void render(VRNode* node) override {
    recorder().renders.push_back(name() + ":" + node->defName());
    if (auto* t = dynamic_cast<SFVec3f*>(node->field("translation", false)))
      recorder().translations.push_back(t->value[0]);
    if (VRField* children = node->field("children", false)) children->renderNodes();
  }
  void update(VRNode* node, VRField* destination, VRField* source, long double time) override {
    std::string field = destination->declaration() ? destination->declaration()->fieldName : "?";
    recorder().events.push_back(node->defName() + "." + field);
    VRProcess::update(node, destination, source, time);
  }
};

class RecordingSensor : public RecordingProcess {
 public:
  using RecordingProcess::RecordingProcess;
  void tick(VRNode* node, long double time) override {
    ++recorder().ticks;
    if (auto* f = dynamic_cast<SFFloat*>(node->field("fraction_changed", true))) {
      f->value = static_cast<float>(time) * 0.25f;
      VRField::sendEvent(*f, time);
    }
  }
};

}  // namespace

void registerRecordingProcesses() {
  static const bool done = [] {
    for (const char* n : {"Group", "Transform", "Shape", "Viewpoint", "PositionInterpolator",
                          "ScalarInterpolator", "WorldInfo"})
      registerProcess(new RecordingProcess(n));
    registerProcess(new RecordingSensor("TimeSensor"));
    return true;
  }();
  (void)done;
}
