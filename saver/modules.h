// The two module classes behind the shell's ScreenSaverModule: a module with
// a name, one module window and a modal settings frame, and the module that a
// model module is registered as, which shows its model in a ModelCanvas.
#pragma once
#include <memory>
#include <string>

#include "saver/modelcanvas.h"
#include "saver/modelmodule.h"
#include "saver/shell.h"

namespace qm {

class ScreenSaverWindowModule : public ScreenSaverModule {
 public:
  explicit ScreenSaverWindowModule(std::string name);
  ~ScreenSaverWindowModule() override;

  const char* name() const override { return name_.c_str(); }
  // The modal frame "<name> Settings" with a notebook that doAddSettingsPages
  // fills; returns when the user closed it.
  void configure() override;
  void addSettingsPages(Gtk::Notebook& notebook) override { doAddSettingsPages(notebook); }
  pf::Window* createWindow(pf::Window* parent) override;
  void destroyWindow() override;
  void reserved1() override {}
  void reserved2() override {}
  int isActive() override { return 0; }

  virtual void doAddSettingsPages(Gtk::Notebook& notebook) {}
  virtual pf::Window* createModuleWindow(pf::Window* parent) = 0;

 protected:
  // Whether the module window made earlier still exists (a window goes, and
  // deletes its object, with its parent).
  virtual bool moduleWindowAlive() const;
  pf::Window* moduleWindow_ = nullptr;
  pf::WindowHandle moduleHandle_ = 0;

 private:
  std::string name_;
};

class GLModelModule;
// Builds the settings notebook's pages of a model module; installed by the
// settings dialogs. Without it the notebook stays empty.
using SettingsPagesHook = void (*)(GLModelModule& module, Gtk::Notebook& notebook);
void setSettingsPagesHook(SettingsPagesHook hook);

class GLModelModule : public ScreenSaverWindowModule {
 public:
  explicit GLModelModule(std::unique_ptr<GLModelFactory> factory);
  ~GLModelModule() override;

  const char* signature() const override { return signature_.c_str(); }
  void destroyWindow() override;
  // The "Active" setting, read once from a fresh settings set.
  int isActive() override;
  void doAddSettingsPages(Gtk::Notebook& notebook) override;
  // Makes the model and shows it in the canvas of its kind, placed and sized
  // by its window settings (UI thread).
  pf::Window* createModuleWindow(pf::Window* parent) override;

  GLModelFactory* factory() const { return factory_.get(); }
  // The canvas shown, or nullptr (also once its window has gone).
  ModelCanvas* canvas() const;
  void resetActiveCache() { active_ = -1; }

 protected:
  bool moduleWindowAlive() const override;

 private:
  std::unique_ptr<GLModelFactory> factory_;
  std::string signature_;
  ModelCanvas* canvas_ = nullptr;
  int active_ = -1;
};

}  // namespace qm
