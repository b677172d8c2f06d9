/*
 * Ties a model module to the shell. Constructing a ModelModuleBase creates its signature and a
 * ModelModuleFactory, which the registered GLModelModule then owns. The factory builds a
 * ModuleSettings and a GLModelAdapter on demand, and the adapter forwards the canvas's calls to
 * the module's virtual methods. Each ModuleSettings registers itself in the signature and becomes
 * the current set that the free module API functions read and write. Those functions therefore
 * only act while some set exists, most usefully from defineSettings while a set is being
 * constructed.
 */
#include "saver/modelmodule.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace qm {

// ---- modules ----

ModelModuleBase::ModelModuleBase(const std::string& name) : signature_(std::make_unique<ModuleSignature>(name)) {
  // The raw pointer is kept before ownership moves to the registered module, so the destructor can
  // still tell the factory that the module is gone.
  auto factory = std::make_unique<ModelModuleFactory>(this);
  factory_ = factory.get();
  createAndRegisterModule(std::move(factory));
}

ModelModuleBase::~ModelModuleBase() {
  // The registered module outlives us: its factory must not reach back.
  if (factory_) factory_->moduleGone();
}

// The name is copied here so moduleName still answers after the module has been destroyed and
// module_ has been cleared.
ModelModuleFactory::ModelModuleFactory(ModelModuleBase* module)
    : module_(module), name_(module->signature()->moduleName) {}

std::string ModelModuleFactory::signature() const {
  // Once the module is gone, the text comes from the GLModelFactory default instead of the
  // signature.
  return module_ ? module_->signature()->signatureText : GLModelFactory::signature();
}

std::string ModelModuleFactory::moduleName() const { return name_; }

std::unique_ptr<SettingsSet> ModelModuleFactory::createSettings() {
  if (!module_) return nullptr;
  return std::make_unique<ModuleSettings>(module_);
}

// createSettings runs first and makes the new set the module's current one before the adapter
// exists; without a module both calls yield nullptr.
std::unique_ptr<GLModel> ModelModuleFactory::createModel() {
  if (!module_) return nullptr;
  return std::make_unique<GLModelAdapter>(createSettings(), module_);
}

// ---- models ----

GLModel::GLModel(std::unique_ptr<SettingsSet> settings) : settings_(std::move(settings)) {}
GLModel::~GLModel() = default;

// A loaded "WinSize" IntSetting lies in 1..10; a model without window items or without a settings
// set reports 10, the largest size.
float GLModel::windowSize() {
  if (!hasWindowSettings() || !settings_) return 10.0f;
  return static_cast<float>(settings_->intValue("WinSize"));
}

bool GLModel::isFloating() { return hasWindowSettings() && settings_ && settings_->intValue("Floating") != 0; }

bool GLModel::hasWindowSettings() { return settings_ && settings_->hasWindowSettings(); }

// Builds a symmetric frustum with a 40-degree vertical field: top = 0.01 * tan(20°) ≈ 0.00364, and
// for an 800 x 600 window right = 0.00364 * 800 / 600 ≈ 0.00485. The model-view matrix is left
// selected for drawing.
void GLModel::reshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double zNear = 0.01, zFar = 2000.0;
  const double top = zNear * std::tan(40.0 * M_PI / 360.0);
  // A window with no height still gets a finite aspect.
  const double right = top * static_cast<double>(width) / static_cast<double>(height > 0 ? height : 1);
  glFrustum(-right, right, -top, top, zNear, zFar);
  glMatrixMode(GL_MODELVIEW);
}

GLModelAdapter::GLModelAdapter(std::unique_ptr<SettingsSet> settings, ModelModuleBase* module)
    : GLModel(std::move(settings)), module_(module) {
  // When the set handed in is a ModuleSettings, it is made the module's current set, so module API
  // calls made while this model runs act on the settings it owns.
  if (ModuleSignature* sig = signature())
    if (auto* ms = dynamic_cast<ModuleSettings*>(this->settings())) sig->settings = ms;
}

// This body runs before the base destructor frees the settings set, so unloadModel can still read
// the model's settings.
GLModelAdapter::~GLModelAdapter() {
  if (module_) module_->unloadModel();
}

void GLModelAdapter::activate() {
  if (module_) module_->applySettings();
}
void GLModelAdapter::advance(float seconds) {
  if (module_) module_->tick(seconds);
}
void GLModelAdapter::draw() {
  if (module_) module_->draw();
}
void GLModelAdapter::reshape(int width, int height) {
  if (module_) module_->reshape(width, height);
}
bool GLModelAdapter::hasWindowSettings() {
  ModuleSignature* sig = signature();
  return sig && sig->windowed;
}
float GLModelAdapter::framesPerSecond() {
  ModuleSignature* sig = signature();
  return sig ? sig->frameRate.load() : 0.0f;
}
// Without a signature, 0 and 0.375 are returned, the same values a fresh signature and the plain
// GLModel give.
float GLModelAdapter::maxTimeStep() {
  ModuleSignature* sig = signature();
  return sig ? sig->maxTimeStep.load() : 0.375f;
}

// ---- module settings ----

std::string moduleSettingsName(const std::string& moduleName) {
  // Because "QMR" is never whitespace, first is never npos and only trailing whitespace of the
  // module name can be trimmed: "Fish \t" gives "QMRFish".
  std::string name = "QMR" + moduleName;
  const char* space = " \t\n\v\f\r";
  std::size_t first = name.find_first_not_of(space);
  std::size_t last = name.find_last_not_of(space);
  return first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

namespace {
bool windowedModule(ModelModuleBase* module) { return module && module->signature() && module->signature()->windowed; }
}  // namespace

// The base constructor adds the window items when the module is windowed, so they precede anything
// defineSettings adds.
ModuleSettings::ModuleSettings(ModelModuleBase* module)
    : SettingsSet(moduleSettingsName(module && module->signature() ? module->signature()->moduleName : ""),
                  windowedModule(module)),
      module_(module) {
  ModuleSignature* sig = module_ ? module_->signature() : nullptr;
  // The set is registered and made current before defineSettings runs, so defineInt and the other
  // module API calls made from it land in this set.
  if (sig) {
    {
      std::lock_guard lock(sig->liveMutex);
      sig->liveSettings.push_back(this);
    }
    sig->settings = this;
  }
  if (module_) module_->defineSettings();
  // load runs last, after every item exists, so stored values replace the defaults just defined.
  load();
}

ModuleSettings::~ModuleSettings() {
  ModuleSignature* sig = module_ ? module_->signature() : nullptr;
  if (!sig) return;
  std::lock_guard lock(sig->liveMutex);
  auto& live = sig->liveSettings;
  // erase-remove drops every copy of this pointer from the list.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // Never leave the signature pointing at a set that is gone.
  ModuleSettings* self = this;
  // The current set is only replaced when it is this one. With sets A then B alive and B current,
  // destroying B makes A current, while destroying A leaves B current.
  sig->settings.compare_exchange_strong(self, live.empty() ? nullptr : live.back());
}

// ---- module API ----

namespace {

SettingsSet* currentSettings(ModelModuleBase* module) {
  if (!module || !module->signature()) return nullptr;
  return module->signature()->settings.load();
}

}  // namespace

void setFrameRate(ModelModuleBase* module, float fps) {
  if (!module || !module->signature()) return;
  // Zero stays 0 (unlimited) and any other value is clamped: 250 becomes 100, and 0.2 and -3
  // become 0.5. A NaN passes through std::clamp unchanged and is caught on the next line.
  if (fps != 0.0f) fps = std::clamp(fps, 0.5f, 100.0f);
  if (std::isnan(fps)) fps = 0.5f;
  module->signature()->frameRate = fps;
}

void setMaxTimeStep(ModelModuleBase* module, float seconds) {
  if (!module || !module->signature()) return;
  // NaN is replaced before clamping because std::clamp lets it through; 10 seconds becomes 5 and 0
  // becomes 0.01.
  if (std::isnan(seconds)) seconds = 0.01f;
  module->signature()->maxTimeStep = std::clamp(seconds, 0.01f, 5.0f);
}

void setFloatingDefault(ModelModuleBase* module, bool floating) {
  // Only windowed sets hold "Floating", so for other modules this does nothing.
  if (SettingsSet* s = currentSettings(module))
    if (s->find("Floating")) s->setIntDefault("Floating", floating ? 1 : 0);
}

void setWindowSizeDefault(ModelModuleBase* module, int size) {
  if (size < 1 || size > 10) return;
  if (SettingsSet* s = currentSettings(module))
    if (s->find("WinSize")) s->setIntDefault("WinSize", size);
}

void setDescription(ModelModuleBase* module, const std::string& text) {
  if (SettingsSet* s = currentSettings(module)) s->setDescription(text);
}

void defineInt(ModelModuleBase* module, const std::string& name, const std::string& label,
               const std::string& description, std::int32_t defaultValue, std::int32_t minimum,
               std::int32_t maximum) {
  SettingsSet* s = currentSettings(module);
  if (!s) return;
  // A repeated definition with the same name only changes the default; the current value, label
  // and limits stay as first defined.
  if (s->find(name)) {
    s->setIntDefault(name, defaultValue);
    return;
  }
  s->addItem(std::make_unique<IntSetting>(name, label, description, defaultValue, minimum, maximum));
}

void defineDirectory(ModelModuleBase* module, const std::string& name, const std::string& path,
                     const std::string& filter, bool includeSubdirectories) {
  if (SettingsSet* s = currentSettings(module))
    s->addItem(std::make_unique<DirectorySetting>(name, path, filter, includeSubdirectories ? 1 : 0));
}

std::int32_t intSetting(ModelModuleBase* module, const std::string& name) {
  SettingsSet* s = currentSettings(module);
  return s ? s->intValue(name) : 0;
}

bool directorySetting(ModelModuleBase* module, const std::string& name, std::string& path, std::string& filter,
                      bool& includeSubdirectories) {
  SettingsSet* s = currentSettings(module);
  SettingItem* item = s ? s->find(name) : nullptr;
  // The kind check is what makes the static_cast below valid; on false, the output arguments are
  // left untouched.
  if (!item || item->kind() != SettingItem::kDirectory) return false;
  auto* dir = static_cast<DirectorySetting*>(item);
  path = dir->path;
  filter = dir->filter;
  includeSubdirectories = dir->includeSubdirectories != 0;
  return true;
}

}  // namespace qm
