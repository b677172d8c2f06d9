// Small worlds and module set-ups shared by the VRML module tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/test_io.h"
#include "vrmlmodule/vrmlmodule.h"

namespace vmtest {

inline const std::string kBoxWorld = "#VRML V2.0 utf8\nShape { geometry Box {} }\n";
inline const std::string kViewpointWorld =
    "#VRML V2.0 utf8\nViewpoint { position 0 0 10 }\nShape { geometry Sphere {} }\n";
inline const std::string kVrml1World = "#VRML V1.0 ascii\nSeparator { Cube {} }\n";
inline const std::string kNoHeader = "Shape { geometry Box {} }\n";

// The prototype library every VRML 97 world is read with, as a memory file.
inline void loadPrototypeLibrary() {
  if (pf::memoryFileExists("vrml2.ini")) return;
  std::string text = qmtest::readText(QM_VRML2_INI);
  ASSERT_FALSE(text.empty());
  qmtest::putMemoryFile("vrml2.ini", text);
}

// A module whose draws and loads a test decides and records.
class ScriptedModule : public VrmlModule {
 public:
  ScriptedModule() { messageText_.clear(); }

  void setDescriptionText(const std::string& text) { description_ = SettingsDescription(text); }
  void setBuiltIn(bool on) { builtIn_ = on; }
  void setMessageText(const std::string& text) { messageText_ = text; }
  void setList(const std::vector<std::string>& names) {
    modelList_.reset();
    for (const auto& n : names) modelList_.add(n);
    count_ = modelList_.count();
  }
  void change() { loadNextModel(); }
  void setAngles(double x, double y) {
    xAngle_ = x;
    yAngle_ = y;
  }

  // Draws come from this queue while it lasts, then from the generator.
  std::vector<int> script;
  std::vector<std::string> loads;  // every entry loaded, in order

 protected:
  int drawIndex(int count) override {
    ++draws;
    if (!script.empty()) {
      int i = script.front();
      script.erase(script.begin());
      return i;
    }
    return VrmlModule::drawIndex(count);
  }
  std::unique_ptr<VrmlModel> loadWorld(const std::string& path) override {
    loads.push_back(path);
    if (made)
      if (auto model = made(path)) return model;
    return VrmlModule::loadWorld(path);
  }

 public:
  int draws = 0;
  // Models a test makes itself; null for the worlds the module reads.
  std::function<std::unique_ptr<VrmlModel>(const std::string& path)> made;
};

}  // namespace vmtest
