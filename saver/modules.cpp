/*
 * Implements the shell's module interface. ScreenSaverWindowModule keeps one module window,
 * reusing it across createWindow calls while it is alive and deleting it in destroyWindow.
 * GLModelModule builds that window as a ModelCanvas holding a fresh model from its factory, and
 * clears rather than deletes it on destroyWindow. Settings pages come from the base class plus the
 * optional hook installed through setSettingsPagesHook.
 */
#include "saver/modules.h"

#include "platform/ticks.h"
#include "saver/overlay.h"
#include "saver/settingsframe.h"

namespace qm {

// ---- ScreenSaverWindowModule ----

ScreenSaverWindowModule::ScreenSaverWindowModule(std::string name) : name_(std::move(name)) {}
ScreenSaverWindowModule::~ScreenSaverWindowModule() = default;

void ScreenSaverWindowModule::configure() {
  runSettingsFrame(std::string(name()) + " Settings", [this](Gtk::Notebook& notebook) { doAddSettingsPages(notebook); });
}

bool ScreenSaverWindowModule::moduleWindowAlive() const {
  // The handle is checked as well, because the window object may already have been deleted with
  // its parent while moduleWindow_ still points at it.
  return moduleWindow_ && moduleHandle_ && pf::isOwnWindow(moduleHandle_);
}

pf::Window* ScreenSaverWindowModule::createWindow(pf::Window* parent) {
  // A live window is reparented to the new parent instead of being rebuilt.
  if (moduleWindowAlive()) {
    moduleWindow_->setParent(parent);
    moduleWindow_->setOwner(parent);
    return moduleWindow_;
  }
  moduleWindow_ = createModuleWindow(parent);
  moduleHandle_ = moduleWindow_ ? moduleWindow_->handle() : 0;
  return moduleWindow_;
}

void ScreenSaverWindowModule::destroyWindow() {
  if (moduleWindowAlive()) {
    moduleWindow_->hide();
    pf::sleepMilliseconds(1000);
    delete moduleWindow_;
  }
  moduleWindow_ = nullptr;
  moduleHandle_ = 0;
}

// ---- GLModelModule ----

namespace {
SettingsPagesHook g_settingsPagesHook = nullptr;
}

void setSettingsPagesHook(SettingsPagesHook hook) { g_settingsPagesHook = hook; }

void createAndRegisterModule(std::unique_ptr<GLModelFactory> factory) {
  registerModule(new GLModelModule(std::move(factory)));
}

GLModelModule::GLModelModule(std::unique_ptr<GLModelFactory> factory)
    : ScreenSaverWindowModule(factory->moduleName()), factory_(std::move(factory)), signature_(factory_->signature()) {}

GLModelModule::~GLModelModule() = default;

// A canvas that isLiveModelCanvas no longer accepts is treated as gone.
ModelCanvas* GLModelModule::canvas() const { return isLiveModelCanvas(canvas_) ? canvas_ : nullptr; }

bool GLModelModule::moduleWindowAlive() const {
  // The module window is the canvas, which the holders know about.
  return moduleWindow_ && moduleWindow_ == canvas() && canvas_->isValid();
}

void GLModelModule::destroyWindow() {
  // The canvas itself is not deleted: it loses its model, is hidden and deactivated, and all three
  // pointers are cleared either way.
  if (ModelCanvas* c = canvas(); c && c->isValid()) {
    c->setModel(nullptr);  // the render thread deletes the model at its next start
    pf::sleepMilliseconds(500);
    c->hide();
    c->setActive(false);
  }
  canvas_ = nullptr;
  moduleWindow_ = nullptr;
  moduleHandle_ = 0;
}

int GLModelModule::isActive() {
  // -1 means unread, so a settings set is built and loaded only on the first call, and
  // resetActiveCache forces a re-read. Once the module is gone, the factory gives nullptr and 0 is
  // cached.
  if (active_ == -1) {
    std::unique_ptr<SettingsSet> set = factory_->createSettings();
    active_ = set ? set->intValue("Active") : 0;
  }
  return active_;
}

void GLModelModule::doAddSettingsPages(Gtk::Notebook& notebook) {
  ScreenSaverWindowModule::doAddSettingsPages(notebook);
  if (g_settingsPagesHook) g_settingsPagesHook(*this, notebook);
}

pf::Window* GLModelModule::createModuleWindow(pf::Window* parent) {
  std::unique_ptr<GLModel> model = factory_->createModel();
  if (!model) return nullptr;
  {
    CommonSettings common;
    // A "Performance" of 10, the default, gives 0 frame sleeps; a value of 1 gives 9.
    setFrameSleeps(10 - common.intValue("Performance"));
    setShowTime(common.intValue("Time") != 0);

    ModelCanvas* c = model->hasWindowSettings() ? doubleBufferedCanvas(parent) : singleBufferedCanvas(parent);
    c->setIdlePriority(common.intValue("Idle") != 0);
    if (c->parent() != parent) c->setParent(parent);
    c->setOwner(parent);
    c->setJumping(false);
    // A floating window is always sized as if its window size were 10.
    const pf::Rect rect = windowRectForSize(parent, model->isFloating() ? 10.0f : model->windowSize());
    c->setRect(rect);
    // The canvas takes ownership of the model only after it has been parented and placed.
    c->setModel(std::move(model));
    c->show();
    canvas_ = c;
  }
  return canvas_;
}

}  // namespace qm
