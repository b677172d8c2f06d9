// The frame a model module plugs into: its signature, the factory that makes
// its settings and its model, the model interface that the model canvas
// drives, and the module API through which a module defines and reads its
// settings.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "saver/settings.h"

namespace qm {

class ModelModuleBase;
class ModuleSettings;
class ModelModuleFactory;

// The record of one model module.
struct ModuleSignature {
  explicit ModuleSignature(std::string name) : moduleName(std::move(name)) {}

  // The module runs in a window the user sizes and places: its settings carry
  // "Floating", "WinSize" and "Speed" and its canvas is double-buffered.
  unsigned char windowed = 1;
  std::atomic<float> frameRate{0.0f};     // frames per second; 0 = unlimited
  std::atomic<float> maxTimeStep{0.375f}; // seconds
  // The newest settings set made for the module that still exists; not owned.
  std::atomic<ModuleSettings*> settings{nullptr};
  std::string signatureText = "qmraQuillmoor V2.2";
  std::string moduleName;

  // Used by ModuleSettings: the sets that exist, oldest first.
  std::mutex liveMutex;
  std::vector<ModuleSettings*> liveSettings;
};

class ModelModuleBase {
 public:
  // Makes the signature and the factory and registers a GLModelModule for the
  // module with the shell; the module becomes the current module.
  explicit ModelModuleBase(const std::string& name);
  ModelModuleBase(const ModelModuleBase&) = delete;
  ModelModuleBase& operator=(const ModelModuleBase&) = delete;
  virtual ~ModelModuleBase();

  ModuleSignature* signature() const { return signature_.get(); }

  // Render thread, when the module's model is activated.
  virtual void applySettings() {}
  // Where the model is deleted: the render thread when another model is
  // installed, the UI thread after the render thread has stopped.
  virtual void unloadModel() {}
  virtual void tick(float seconds) {}
  virtual void draw() {}
  virtual void reshape(int width, int height) {}
  // While a ModuleSettings of the module is being made (UI thread).
  virtual void defineSettings() {}

 private:
  std::unique_ptr<ModuleSignature> signature_;
  ModelModuleFactory* factory_ = nullptr;  // owned by the registered GLModelModule
};

class ModelModule : public ModelModuleBase {
 public:
  using ModelModuleBase::ModelModuleBase;
};

class GLModel;

class GLModelFactory {
 public:
  virtual ~GLModelFactory() = default;
  virtual std::string signature() const { return "qmraQuillmoor V2.2"; }
  virtual std::string moduleName() const = 0;
  virtual std::unique_ptr<SettingsSet> createSettings() = 0;
  virtual std::unique_ptr<GLModel> createModel() = 0;
};

class ModelModuleFactory : public GLModelFactory {
 public:
  explicit ModelModuleFactory(ModelModuleBase* module);
  std::string signature() const override;
  std::string moduleName() const override;
  // Null once the module is gone.
  std::unique_ptr<SettingsSet> createSettings() override;
  std::unique_ptr<GLModel> createModel() override;

  ModelModuleBase* module() const { return module_; }
  void moduleGone() { module_ = nullptr; }

 private:
  ModelModuleBase* module_;
  std::string name_;
};

// Makes the GLModelModule for the factory (which it then owns) and registers it.
void createAndRegisterModule(std::unique_ptr<GLModelFactory> factory);

// What the model canvas drives. Owns its settings set.
class GLModel {
 public:
  explicit GLModel(std::unique_ptr<SettingsSet> settings);
  GLModel(const GLModel&) = delete;
  GLModel& operator=(const GLModel&) = delete;
  virtual ~GLModel();

  virtual float windowSize();  // "WinSize" with window settings, else 10
  virtual void activate() {}
  virtual void deactivate() {}
  virtual void beginFrame() {}
  virtual void advance(float seconds) {}
  virtual void draw() {}
  // Viewport and a 40-degree perspective (near 0.01, far 2000).
  virtual void reshape(int width, int height);
  virtual bool hasWindowSettings();
  virtual float framesPerSecond() { return 0.0f; }
  virtual float maxTimeStep() { return 0.375f; }
  virtual bool canJump() { return false; }
  virtual bool isFloating();  // "Floating" with window settings, else false
  virtual bool redrawContinuously() { return false; }

  SettingsSet* settings() const { return settings_.get(); }

 private:
  std::unique_ptr<SettingsSet> settings_;
};

// The GLModel that forwards to a model module.
class GLModelAdapter : public GLModel {
 public:
  GLModelAdapter(std::unique_ptr<SettingsSet> settings, ModelModuleBase* module);
  ~GLModelAdapter() override;  // the module's unloadModel, then the settings go

  void activate() override;
  void advance(float seconds) override;
  void draw() override;
  void reshape(int width, int height) override;
  bool hasWindowSettings() override;
  float framesPerSecond() override;
  float maxTimeStep() override;

  ModelModuleBase* module() const { return module_; }

 private:
  ModuleSignature* signature() const { return module_ ? module_->signature() : nullptr; }
  ModelModuleBase* module_;
};

// The settings set of one model module: "QMR" + the module name (trimmed),
// the window items when the module is windowed, then the module's own items.
// Made current in the module's signature; defines and loads itself.
class ModuleSettings : public SettingsSet {
 public:
  explicit ModuleSettings(ModelModuleBase* module);
  ~ModuleSettings() override;  // the signature falls back to the newest set still alive

  ModelModuleBase* module() const { return module_; }

 private:
  ModelModuleBase* module_;
};

std::string moduleSettingsName(const std::string& moduleName);

// Module API: each acts on the module's current ModuleSettings; nothing (or 0)
// without a signature or a current set.
void setFrameRate(ModelModuleBase* module, float fps);          // 0, or 0.5 .. 100
void setMaxTimeStep(ModelModuleBase* module, float seconds);     // 0.01 .. 5.0
void setFloatingDefault(ModelModuleBase* module, bool floating);
void setWindowSizeDefault(ModelModuleBase* module, int size);    // 1 .. 10, else ignored
void setDescription(ModelModuleBase* module, const std::string& text);
void defineInt(ModelModuleBase* module, const std::string& name, const std::string& label,
               const std::string& description, std::int32_t defaultValue, std::int32_t minimum,
               std::int32_t maximum);
void defineDirectory(ModelModuleBase* module, const std::string& name, const std::string& path,
                     const std::string& filter, bool includeSubdirectories);
std::int32_t intSetting(ModelModuleBase* module, const std::string& name);
// false, writing nothing, unless the current set holds a directory item of that name.
bool directorySetting(ModelModuleBase* module, const std::string& name, std::string& path, std::string& filter,
                      bool& includeSubdirectories);

}  // namespace qm
