// The model module that plays VRML worlds: built-in world files from the
// program's resources, the module's settings as the settings description
// shapes them, the list of worlds and the random change between them.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "saver/filelist.h"
#include "saver/modelmodule.h"
#include "vrmlmodule/settingsdesc.h"
#include "vrmlmodule/vrmlmodel.h"

class VrmlModule : public qm::ModelModule {
 public:
  // Resource ids: built-in files are RCDATA from kFirstFileId (named by the
  // string of the same id) up to the first id missing, below kFileIdLimit.
  static constexpr int kFirstFileId = 5000;
  static constexpr int kFileIdLimit = 5500;
  static constexpr int kMessageId = 8888;
  static constexpr int kDescriptionId = 7777;
  static constexpr int kMaxDraws = 50;

  VrmlModule();
  ~VrmlModule() override;

  void applySettings() override;
  void unloadModel() override;
  void tick(float seconds) override;
  void draw() override;
  void reshape(int width, int height) override;
  void defineSettings() override;

  // The value the module acts on: the description's "value" when it has one,
  // else the stored integer of the current settings.
  int settingValue(const std::string& name);

  const SettingsDescription& description() const { return description_; }
  const FileList& modelList() const { return modelList_; }
  int count() const { return count_; }
  int currentIndex() const { return currentIndex_; }
  VrmlModel* currentModel() const { return model_.get(); }
  bool hasBuiltInFiles() const { return builtIn_; }
  bool loading() const { return loading_; }
  double delay() const { return delay_; }
  double elapsed() const { return elapsed_; }
  double xAngle() const { return xAngle_; }
  double yAngle() const { return yAngle_; }
  double aspect() const { return aspect_; }
  int quality() const { return quality_; }
  const std::string& messageText() const { return messageText_; }

 protected:
  void loadNextModel();
  void setupGLState();
  // The next random index below count (count > 1).
  virtual int drawIndex(int count);
  // Builds the world of a list entry.
  virtual std::unique_ptr<VrmlModel> loadWorld(const std::string& path) { return loadWorldFile(path); }

  double xAngle_ = 0.0, yAngle_ = 0.0;
  double xRate_ = 0.0, yRate_ = 0.0;
  double elapsed_ = 0.0;
  double delay_ = 0.0;
  int defaultViewDistance_ = 10;
  int quality_ = 3;
  double aspect_ = 1.0;
  bool loading_ = false;
  bool builtIn_ = false;
  std::unique_ptr<VrmlModel> model_;
  FileList modelList_;
  int currentIndex_ = -1;
  int count_ = 0;
  std::string messageText_;
  SettingsDescription description_;
  // The OpenGL stacks as the saver set them, taken when a run starts.
  std::optional<GLFrameStacks> saverStacks_;

 private:
  void copyBuiltInFiles();
  void setModelOptions();
  // Ends the world shown after it ran out of memory in a frame or a step:
  // the entry and `line` (refusalOfStep's), the OpenGL stacks as the saver
  // set them, the entry removed; the next tick changes to another world.
  void dropWorld(const std::string& line);
};
