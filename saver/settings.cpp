/*
 * Stores named settings in one shared profile, opened lazily and guarded by a mutex. Each
 * SettingItem subclass reads and writes its own keys, falling back to the defaults it keeps. A
 * SettingsSet owns an ordered list of items and selects its own application name in the profile
 * before loading, saving or noting them. CommonSettings is a set holding the program-wide items,
 * and it loads itself on construction.
 */
#include "saver/settings.h"

#include <cstdio>
#include <mutex>

namespace qm {

namespace {

std::mutex g_profileMutex;
std::unique_ptr<pf::IProfile> g_profile;

}  // namespace

pf::IProfile& openRegistryProfile(const std::string& programName) {
  std::lock_guard lock(g_profileMutex);
  // programName only counts on the first call; later calls return the same profile whatever name
  // they pass, until closeSettingsProfile drops it.
  if (!g_profile) g_profile = std::make_unique<pf::IProfile>(programName);
  return *g_profile;
}

// Opens the profile under kProgramName unless an earlier openRegistryProfile call has already
// opened it under another name.
pf::IProfile& settingsProfile() { return openRegistryProfile(kProgramName); }

bool settingsProfileIsOpen() {
  std::lock_guard lock(g_profileMutex);
  return g_profile != nullptr;
}

void closeSettingsProfile() {
  std::lock_guard lock(g_profileMutex);
  g_profile.reset();
}

// ---- items ----

SettingItem::SettingItem(unsigned char kind, std::string name, std::string label, std::string description)
    : kind_(kind), name_(std::move(name)), label_(std::move(label)), description_(std::move(description)) {}
SettingItem::~SettingItem() = default;
bool SettingItem::save(pf::IProfile&) { return true; }
void SettingItem::load(const pf::IProfile&) {}
void SettingItem::resetToDefault() {}

namespace {

std::int32_t loadInt(const pf::IProfile& p, const std::string& key, std::int32_t fallback) {
  if (!p.containsElementWithKey(key)) return fallback;
  // A key that is present but whose value does not read as an integer also gives the fallback.
  return p.integerWithKey(key).value_or(fallback);
}

std::string loadText(const pf::IProfile& p, const std::string& key, const std::string& fallback) {
  if (!p.containsElementWithKey(key)) return fallback;
  auto t = p.elementWithKey(key);
  return t ? *t : fallback;
}

}  // namespace

BoolSetting::BoolSetting(std::string name, std::string label, std::string description, std::int32_t def)
    : SettingItem(kBool, std::move(name), std::move(label), std::move(description)), value(def), defaultValue(def) {}
bool BoolSetting::save(pf::IProfile& p) { return p.addOrReplaceElementWithKey(name(), value); }
// Booleans get no range check: any stored integer is kept, and intValue returns it as is.
void BoolSetting::load(const pf::IProfile& p) { value = loadInt(p, name(), defaultValue); }
void BoolSetting::resetToDefault() { value = defaultValue; }

IntSetting::IntSetting(std::string name, std::string label, std::string description, std::int32_t def,
                       std::int32_t min, std::int32_t max)
    : SettingItem(kInt, std::move(name), std::move(label), std::move(description)),
      value(def),
      defaultValue(def),
      minimum(min),
      maximum(max) {}
bool IntSetting::save(pf::IProfile& p) { return p.addOrReplaceElementWithKey(name(), value); }
void IntSetting::load(const pf::IProfile& p) {
  value = loadInt(p, name(), defaultValue);
  // An out-of-range stored value falls back to the default, not to the nearest limit: "WinSize"
  // stored as 15 with limits 1..10 reads back as 4.
  if (value < minimum || value > maximum) value = defaultValue;
}
void IntSetting::resetToDefault() { value = defaultValue; }

DirectorySetting::DirectorySetting(std::string name, std::string path_, std::string filter_, std::int32_t sub)
    : SettingItem(kDirectory, std::move(name), "Directory Setting",
                  "Search Directory:  directory which is searched for valid files. File Filter:  filter to narrow "
                  "down the types of files searched for. Include Subdirectories:  indicates whether or not "
                  "sub-directories should be searched as well."),
      path(std::move(path_)),
      filter(std::move(filter_)),
      includeSubdirectories(sub),
      defaultPath(path),
      defaultFilter(filter),
      defaultIncludeSubdirectories(sub) {}
// Keys are the item name plus a suffix, so an item named "Images" writes "ImagesPath",
// "ImagesFilter" and "ImagesSub". All three writes happen even when one of them fails.
bool DirectorySetting::save(pf::IProfile& p) {
  bool a = p.addOrReplaceElementWithKey(name() + "Path", path);
  bool b = p.addOrReplaceElementWithKey(name() + "Filter", filter);
  bool c = p.addOrReplaceElementWithKey(name() + "Sub", includeSubdirectories);
  return a && b && c;
}
void DirectorySetting::load(const pf::IProfile& p) {
  path = loadText(p, name() + "Path", defaultPath);
  filter = loadText(p, name() + "Filter", defaultFilter);
  includeSubdirectories = loadInt(p, name() + "Sub", defaultIncludeSubdirectories);
}
void DirectorySetting::resetToDefault() {
  path = defaultPath;
  filter = defaultFilter;
  includeSubdirectories = defaultIncludeSubdirectories;
}

FileNameSetting::FileNameSetting(std::string name, std::string label, std::string description, std::string def)
    : SettingItem(kFileName, std::move(name), std::move(label), std::move(description)),
      fileName(std::move(def)),
      defaultFileName(fileName) {}
bool FileNameSetting::save(pf::IProfile& p) { return p.addOrReplaceElementWithKey(name(), fileName); }
void FileNameSetting::load(const pf::IProfile& p) { fileName = loadText(p, name(), defaultFileName); }
void FileNameSetting::resetToDefault() { fileName = defaultFileName; }

TextSetting::TextSetting(std::string name, std::string label, std::string description, std::string def)
    : SettingItem(kText, std::move(name), std::move(label), std::move(description)),
      text(std::move(def)),
      defaultText(text) {}
bool TextSetting::save(pf::IProfile& p) { return p.addOrReplaceElementWithKey(name(), text); }
void TextSetting::load(const pf::IProfile& p) { text = loadText(p, name(), defaultText); }
void TextSetting::resetToDefault() { text = defaultText; }

TripleSetting::TripleSetting(std::string name, std::string label, std::string description, std::int32_t da,
                             std::int32_t db, std::int32_t dc, std::int32_t lo, std::int32_t hi)
    : SettingItem(kTriple, std::move(name), std::move(label), std::move(description)),
      a(da), b(db), c(dc), defaultA(da), defaultB(db), defaultC(dc), lower(lo), upper(hi) {}
// The three values go to the name plus "a", "b" and "c"; every write is attempted and the result
// is true only if all succeeded.
bool TripleSetting::save(pf::IProfile& p) {
  bool x = p.addOrReplaceElementWithKey(name() + "a", a);
  bool y = p.addOrReplaceElementWithKey(name() + "b", b);
  bool z = p.addOrReplaceElementWithKey(name() + "c", c);
  return x && y && z;
}
void TripleSetting::load(const pf::IProfile& p) {
  a = loadInt(p, name() + "a", defaultA);
  b = loadInt(p, name() + "b", defaultB);
  c = loadInt(p, name() + "c", defaultC);
}
void TripleSetting::resetToDefault() {
  a = defaultA;
  b = defaultB;
  c = defaultC;
}

// ---- sets ----

SettingsSet::SettingsSet() : name_("ZEVU") {}

// The window items come first, in a fixed order: "Floating" (default 1), "WinSize" (default 4,
// 1..10) and "Speed" (default 2, 1..10). Items a module defines follow them.
SettingsSet::SettingsSet(std::string name, bool withWindowItems) : name_(std::move(name)), windowItems_(withWindowItems) {
  if (!withWindowItems) return;
  addItem(std::make_unique<BoolSetting>(
      "Floating", "Floating Window", "Floating Window:  This will cause the window to float around the screen.", 1));
  addItem(std::make_unique<IntSetting>("WinSize", "Window Size (1 smallest, 10 largest)",
                                       "Window Size:  controls the size of the window being rendered, 1 for the "
                                       "smallest window, 10 for the largest.",
                                       4, 1, 10));
  addItem(std::make_unique<IntSetting>(
      "Speed", "Speed (1 lowest, 10 highest)",
      "Speed:  controls the speed of the model, 1 for lowest, 10 for highest", 2, 1, 10));
}

SettingsSet::~SettingsSet() = default;

// The set takes ownership of the raw pointer.
void SettingsSet::addItem(SettingItem* item) { items_.emplace_back(item); }
void SettingsSet::addItem(std::unique_ptr<SettingItem> item) { items_.push_back(std::move(item)); }

// A linear search that returns the first match, so a later item with the same name is never found.
SettingItem* SettingsSet::find(std::string_view name) const {
  for (const auto& item : items_)
    if (item->name() == name) return item.get();
  return nullptr;
}

// A missing item and an item of another kind both give 0, which cannot be told apart from a stored
// 0.
std::int32_t SettingsSet::intValue(std::string_view name) const {
  SettingItem* item = find(name);
  if (!item) return 0;
  if (item->kind() == SettingItem::kBool) return static_cast<BoolSetting*>(item)->value;
  if (item->kind() == SettingItem::kInt) return static_cast<IntSetting*>(item)->value;
  return 0;
}

// Only the default changes, with no limit check. The current value stays until resetToDefault or a
// load that finds nothing stored.
void SettingsSet::setIntDefault(std::string_view name, std::int32_t value) {
  SettingItem* item = find(name);
  if (!item) return;
  if (item->kind() == SettingItem::kBool) static_cast<BoolSetting*>(item)->defaultValue = value;
  if (item->kind() == SettingItem::kInt) static_cast<IntSetting*>(item)->defaultValue = value;
}

bool SettingsSet::save() {
  pf::IProfile& profile = settingsProfile();
  profile.selectApplication(name_);
  bool ok = true;
  // save is called before the && so every item is written, even after an earlier one has failed.
  for (const auto& item : items_) ok = item->save(profile) && ok;
  if (!ok) std::fprintf(stderr, "settings: some settings of \"%s\" could not be stored\n", name_.c_str());
  // A failed disk write returns false even if every item was stored; otherwise the result reports
  // whether all items were stored.
  if (!profile.save()) {
    std::fprintf(stderr, "settings: \"%s\" not saved to disk\n", name_.c_str());
    return false;
  }
  return ok;
}

void SettingsSet::load() {
  pf::IProfile& profile = settingsProfile();
  // Whether the application is stored is checked before selecting it. A set never stored takes its
  // defaults and skips the per-item loads.
  const bool stored = profile.containsApplication(name_);
  if (!stored) resetToDefaults();
  profile.selectApplication(name_);
  if (stored)
    for (const auto& item : items_) item->load(profile);
  // What was read (or taken as a default where the profile lacks it) is what
  // this program found: saving it unchanged must not undo another program's
  // save.
  noteTaken();
}

void SettingsSet::noteTaken() {
  pf::IProfile& profile = settingsProfile();
  profile.selectApplication(name_);
  // Each item writes its current values through the same save that save() uses, inside
  // noteTakenElements; the results are ignored.
  profile.noteTakenElements([&] {
    for (const auto& item : items_) item->save(profile);
  });
}

void SettingsSet::resetToDefaults() {
  for (const auto& item : items_) item->resetToDefault();
}

// Uses the default-named set, which has no window items.
CommonSettings::CommonSettings() {
  addItem(std::make_unique<BoolSetting>("Time", "Show Date and Time",
                                        "Show Date and Time: shows the date and time on the display.", 0));
  addItem(std::make_unique<BoolSetting>(
      "Idle", "Use Idle Priority Thread",
      "Use Idle Priority Thread: allows the thread to only use idle priority, this allows normal priority programs "
      "to take precedence over the simulations.",
      0));
  addItem(std::make_unique<IntSetting>(
      "Performance", "CPU Usage (1 lowest, 10 highest)",
      "CPU Usage: limits the amount of CPU time used by the animations, higher performance will use more, lower "
      "performance less. The more CPU time used, the smoother and faster the simulations.",
      10, 1, 10));
  // load runs after all three items exist, so stored values replace the defaults; "Performance"
  // defaults to 10, which gives each model window no frame sleeps.
  load();
}

CommonSettings::~CommonSettings() = default;

}  // namespace qm
