/*
 * Runs the VRML model module. The constructor copies built-in world files from the resources into
 * memory files and loads the settings description, which defineSettings and settingValue consult
 * before the stored settings. applySettings must run before ticks: it resets the angles and
 * timers, builds the world list and records the saver's OpenGL stacks. tick turns the angles and
 * changes world every delay seconds through loadNextModel, and draw renders the world shown. A
 * world that fails in a step is dropped by dropWorld. model_, modelList_, count_ and currentIndex_
 * are kept in step by every path that removes an entry.
 */
#include "vrmlmodule/vrmlmodule.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <new>

#include "platform/glguard.h"
#include "platform/memfile.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "saver/overlay.h"

namespace {

// Resource strings longer than this are cut to this many characters.
constexpr std::size_t kMaxResourceText = 255;
// Shown at a change that has no world to show.
constexpr const char kBadModel[] = "ERROR, Bad Model";

const char kModuleText[] =
    "The VRML module reads and animates VRML 1.0 and VRML 2.0 (VRML 97) models. "
    "Worlds that define their own cameras (viewpoints) and lights look best; a world "
    "without them is framed automatically and spun by the rotation settings.";

// Runs on the model's clock only; nothing resets it, so a new run shows the
// message at its first tick.
double gMessageTimer = 5.0;

// builtInDefault applies only when the description gives no value; minimum and maximum bound the
// settings dialog only, not description values.
struct IntDefinition {
  const char* name;
  const char* label;
  int builtInDefault;
  int minimum;
  int maximum;
  const char* help;
};

const IntDefinition kIntSettings[] = {
    {"XRotateInit", "X Axis Initial Rotation", 20, -180, 180,
     "X Axis Initial Rotation:  initial X axis rotation."},
    {"YRotate", "Y Axis Rotation", 45, 0, 180,
     "Y Axis Rotation:  this controls the rate of spin in around the Y axis, zero will result in no rotation."},
    {"XRotate", "X Axis Rotation", 0, 0, 180,
     "X Axis Rotation:  this controls the rate of spin in around the X axis, zero will result in no rotation."},
    {"Texturing", "Texturing (0 no, 1 yes)", 1, 0, 1,
     "Texturing:  Enables texturing within the model, texturing looks nicer, however is slower."},
    {"Events", "Enable Events (0 no, 1 yes)", 1, 0, 1,
     "Enable Events:  Allows the VRML V2.0 model to process time and sensor events for animations."},
    {"Viewpoints", "Enable Viewpoints (0 no, 1 yes)", 1, 0, 1,
     "Enable Viewpoints:  Allows the VRML V2.0 model to use the defined viewpoints, if any."},
    {"Cycle", "Cycle Time (seconds)", 15, 2, 120,
     "Cycle Time:  Time between viewpoints of the model. The longer the cycle, the slower the viewpoint "
     "animations."},
    {"Delay", "Model Delay (seconds)", 30, 10, 1800, "Model Delay:  time delay between models."},
    {"Quality", "Quality (1 lowest, 3 highest)", 3, 1, 3,
     "Quality:  this setting affects how the model is drawn, 1 will draw in points mode, 2 in wire frame mode, "
     "and 3 in filled solid mode."},
};

std::string resourceString(int id) {
  // A missing string gives an empty text, which leaves messageText_ empty and turns the repeated
  // message off.
  std::string text = pf::loadString(id).value_or(std::string());
  if (text.size() > kMaxResourceText) text.resize(kMaxResourceText);
  return text;
}

// The integer part modulo 360, keeping the angle's sign (725.7 -> 5,
// -370.2 -> -10); fmod keeps angles of any size defined.
double wrapAngle(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  return std::fmod(std::trunc(degrees), 360.0);
}

// Only the low byte counts: 256 is off and 257 is on.
bool flag(int value) { return (value & 0xff) != 0; }

// The text after the entry's last backslash.
std::string shownName(const std::string& entry) {
  // With no backslash the whole entry is shown; "a\b.wrl" shows "b.wrl".
  std::size_t slash = entry.rfind('\\');
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

}  // namespace

VrmlModule::VrmlModule() : qm::ModelModule("VRML") {
  qm::setFrameRate(this, 0.0f);
  qm::setMaxTimeStep(this, 2.0f);
  // False until copyBuiltInFiles finds at least one RCDATA block.
  builtIn_ = false;
  modelList_.reset();
  copyBuiltInFiles();
  messageText_ = resourceString(kMessageId);
  // Without a non-empty block the description stays empty, so every setting is visible and takes
  // its stored value.
  if (auto block = pf::findRcData(kDescriptionId); block && block->size > 0)
    description_ = SettingsDescription(std::string(reinterpret_cast<const char*>(block->data), block->size));
}

VrmlModule::~VrmlModule() = default;

void VrmlModule::copyBuiltInFiles() {
  for (int id = kFirstFileId; id < kFileIdLimit; ++id) {
    auto block = pf::findRcData(id);
    // The first missing id ends the search, so ids past a gap are never read.
    if (!block) break;
    // Set once a block exists, even if writing it fails below.
    builtIn_ = true;
    const std::string name = resourceString(id);
    FILE* f = pf::openFile(name.c_str(), "wb, type=memory");
    if (!f) continue;
    // An empty block counts as written.
    const bool written = block->size == 0 || std::fwrite(block->data, 1, block->size, f) == block->size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      // A half-written world would only fail later, and a texture draw wrong.
      pf::removeMemoryFile(name);
      continue;
    }
    // Only names containing ".wr" join the list; other files, such as textures, stay as memory
    // files for the worlds to read.
    if (name.find(".wr") != std::string::npos) modelList_.add(name);
  }
}

void VrmlModule::defineSettings() {
  for (const IntDefinition& d : kIntSettings) {
    // A hidden setting is not defined at all; settingValue then needs the description's value for
    // it.
    if (!description_.isVisible(d.name)) continue;
    qm::defineInt(this, d.name, d.label, d.help, description_.valueFor(d.name, d.builtInDefault), d.minimum,
                  d.maximum);
  }
  if (description_.isVisible("VRMLDir")) qm::defineDirectory(this, "VRMLDir", "vrml", "*wr*", false);
  qm::setWindowSizeDefault(this, description_.valueFor("WinSize", 3));
  qm::setFloatingDefault(this, description_.valueFor("Floating", 1) != 0);
  qm::setDescription(this, description_.stringFor("Description", kModuleText));
}

int VrmlModule::settingValue(const std::string& name) {
  // The stored setting is read even when the description's value wins.
  return description_.valueFor(name, qm::intSetting(this, name));
}

void VrmlModule::applySettings() {
  xAngle_ = 0.0;
  yAngle_ = 0.0;
  xRate_ = settingValue("XRotate");
  xAngle_ = settingValue("XRotateInit");
  yRate_ = settingValue("YRotate");
  delay_ = settingValue("Delay");
  // The description's value is not bounded by the dialog's minimum of 10, so a value of 5 means 5
  // minutes, that is 300 seconds.
  if (delay_ < 10.0) delay_ *= 60.0;  // minutes
  // Past the delay: the first tick shows "Loading ..." and the second loads a world.
  elapsed_ = delay_ + 5.0;
  defaultViewDistance_ = 10;
  quality_ = settingValue("Quality");
  currentIndex_ = -1;
  count_ = 0;
  model_.reset();
  loading_ = true;
  // Between frames the stacks stay as the saver holds them now.
  saverStacks_.emplace();
  // A visible directory setting replaces the list, dropping any built-in entries; an empty path
  // means the current directory.
  if (description_.isVisible("VRMLDir")) {
    std::string path = "vrml", filter = "*wr*";
    bool subdirectories = false;
    qm::directorySetting(this, "VRMLDir", path, filter, subdirectories);
    modelList_.reset();
    modelList_.addMatching(path.empty() ? "." : path, filter, subdirectories);
  }
  count_ = modelList_.count();
  setupGLState();
}

void VrmlModule::tick(float seconds) {
  const double dt = seconds;
  elapsed_ += dt;
  // Rates are degrees per second, so 45 over 0.5 s turns 22.5 degrees.
  xAngle_ += dt * xRate_;
  yAngle_ += dt * yRate_;
  if (loading_) {
    loading_ = false;
    qm::showMessage("Loading ...");
  } else if (elapsed_ >= delay_) {
    qm::clearMessage();
    // Angles are wrapped only when the world changes, so they grow freely while one world runs.
    xAngle_ = wrapAngle(xAngle_);
    yAngle_ = wrapAngle(yAngle_);
    elapsed_ = 0.0;
    // Whatever the world shown left, the next one starts where the saver
    // set the stacks.
    if (saverStacks_) saverStacks_->restore();
    loadNextModel();
    // The new world starts from a fresh projection built from the last window aspect.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, aspect_, 0.1, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    setupGLState();
    if (model_ && model_->isLoaded()) {
      setModelOptions();
      if (!messageText_.empty()) qm::showMessage(messageText_);
    }
  }
  if (!messageText_.empty()) {
    gMessageTimer += dt;
    // Repeats the message every three seconds of model time.
    if (gMessageTimer > 3.0) {
      qm::showMessage(messageText_);
      gMessageTimer = 0.0;
    }
  }
  if (model_ && model_->isLoaded()) {
    // A world loaded this tick is also advanced by this tick's seconds.
    const std::string refused = refusalOfStep([&] { model_->advance(seconds); }, "playing");
    if (!refused.empty()) dropWorld(refused);
  }
}

void VrmlModule::dropWorld(const std::string& line) {
  if (saverStacks_) saverStacks_->restore();
  // The entry is read before it leaves the list, for the report.
  const char* entry = currentIndex_ >= 0 ? modelList_.at(currentIndex_) : nullptr;
  std::cerr << (entry ? entry : "") << ": " << line << std::endl;
  model_.reset();
  // The world leaves the list as one that failed to load does, and the next
  // tick changes to another.
  if (currentIndex_ >= 0) {
    modelList_.remove(currentIndex_);
    count_ = modelList_.count();
  }
  currentIndex_ = -1;
  // At the delay, the next tick changes world.
  elapsed_ = delay_;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void VrmlModule::setModelOptions() {
  model_->setRotation(static_cast<float>(xAngle_), static_cast<float>(yAngle_));
  model_->setAspect(static_cast<float>(aspect_));
  model_->setActive(true);
  // Read at each change, so a value from the description overrides the stored one every time.
  model_->setViewpointsEnabled(flag(settingValue("Viewpoints")));
  model_->setDefaultViewDistance(static_cast<float>(defaultViewDistance_));
  model_->setTexturing(flag(settingValue("Texturing")));
  model_->setCycleTime(static_cast<float>(settingValue("Cycle")));
  model_->setEventsEnabled(flag(settingValue("Events")));
}

int VrmlModule::drawIndex(int count) { return pf::nextRandom() % count; }

void VrmlModule::loadNextModel() {
  if (count_ <= 0) {
    qm::showMessage(kBadModel);
    return;
  }
  // Reseeded at each change from wall time plus processor time.
  pf::seedRandom(static_cast<unsigned>(std::time(nullptr)) + static_cast<unsigned>(std::clock()));
  // At most kMaxDraws draws; with 3 entries, 3 draws. Each failed entry leaves the list, so count_
  // shrinks as it goes.
  int tries = count_ < kMaxDraws ? count_ : kMaxDraws;
  while (tries > 0) {
    int index = 0;
    if (count_ > 1) {
      index = drawIndex(count_);
      // An out-of-range draw falls back to the first entry.
      if (index < 0 || index >= count_) index = 0;
    } else {
      tries = 0;  // the last draw
    }
    if (index == currentIndex_ && model_) {
      // The world shown keeps running; the draw is used up.
    } else {
      model_.reset();
      const char* entry = modelList_.at(index);
      const std::string path = entry ? entry : "";
      try {
        model_ = loadWorld(path);
      } catch (const std::bad_alloc&) {
        // Anything the readers did not catch themselves.
        model_.reset();
        std::cerr << path << ": out of memory while reading; file refused" << std::endl;
      }
      if (model_ && model_->isLoaded()) {
        currentIndex_ = index;
        tries = 0;
        // The name is shown only for worlds from a directory, never for built-in ones.
        if (!builtIn_) qm::showMessage(shownName(path));
      } else {
        model_.reset();
        modelList_.remove(index);
        count_ = modelList_.count();
        // The entry shown may itself have gone: no index may point past it.
        if (currentIndex_ == index)
          currentIndex_ = -1;
        else if (currentIndex_ > index)
          --currentIndex_;
      }
    }
    if (tries > 0) --tries;
  }
  if (model_ && !model_->isLoaded()) {
    model_.reset();
    const char* entry = currentIndex_ >= 0 ? modelList_.at(currentIndex_) : nullptr;
    if (entry)
      model_ = loadWorld(entry);
    else
      qm::showMessage(kBadModel);
  } else if (!model_ && count_ <= 0) {
    // Every world failed and left the list: as bad as an empty one.
    qm::showMessage(kBadModel);
  }
}

void VrmlModule::setupGLState() { setupWorldGLState(quality_); }

void VrmlModule::draw() {
  if (model_ && model_->isLoaded()) {
    model_->setRotation(static_cast<float>(xAngle_), static_cast<float>(yAngle_));
    std::string refused;
    {
      // The push ends before a drop, so dropWorld restores the saver's stacks without this push
      // still open.
      const pf::GLMatrixPush saved;
      refused = refusalOfStep([&] { model_->render(); }, "drawing");
    }
    if (!refused.empty()) dropWorld(refused);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
}

void VrmlModule::reshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A window without height still gets a finite aspect.
  aspect_ = static_cast<double>(width) / static_cast<double>(height > 0 ? height : 1);
  gluPerspective(45.0, aspect_, 0.01, 5000.0);
  if (model_ && model_->isLoaded()) model_->setAspect(static_cast<float>(aspect_));
  glMatrixMode(GL_MODELVIEW);
}

void VrmlModule::unloadModel() {
  // Inactive first, so a VRML 1.0 world switches the shared renderer off before it goes.
  if (model_ && model_->isLoaded()) model_->setActive(false);
  model_.reset();
}
