// A VRML 1.0 reader over a memory file opened by name, as the model opens
// its world file, and a whole-file read with its diagnostics.
#pragma once
#include <cstdio>
#include <string>

#include "tests/common/test_io.h"
#include "vrml1/qvnodes.h"

namespace vrml1test {

inline const std::string kHeader = "#VRML V1.0 ascii\n";

class Input {
 public:
  explicit Input(const std::string& bytes) : name_(qmtest::memoryFileWith(bytes)) {
    file_ = pf::openFile(name_.c_str(), "r");
    EXPECT_NE(file_, nullptr);
    reader.setFile(file_);
  }
  ~Input() {
    if (file_) std::fclose(file_);
    pf::removeFile(name_.c_str());
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  QvReader reader;

 private:
  std::string name_;
  FILE* file_ = nullptr;
};

struct Scene {
  bool ok = false;
  QvGroup* root = nullptr;
  std::string errors;
};

// Reads the bytes as a whole file; the nodes live until QvScene::reset.
inline Scene readScene(const std::string& bytes) {
  Scene s;
  Input in(bytes);
  qmtest::StderrCapture capture;
  s.ok = QvScene::read(in.reader, s.root);
  s.errors = capture.text();
  return s;
}

inline std::string readError(const std::string& message, int line) {
  char where[64];
  std::snprintf(where, sizeof where, "\tOccurred at line %3d", line);
  return "VRML read error: " + message + "\n" + where + "\n";
}

// Every test starts and ends without a scene.
class SceneTest : public testing::Test {
 protected:
  void SetUp() override {
    QvScene::init();
    QvScene::reset();
  }
  void TearDown() override { QvScene::reset(); }
};

}  // namespace vrml1test
