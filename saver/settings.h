// Persistent settings: typed items gathered into named sets, each set stored
// as one application of the process-wide registry profile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/profile.h"

namespace qm {

// The process-wide registry profile. Start-up opens it under the program
// name; the first use opens it under kProgramName when start-up has not.
constexpr const char kProgramName[] = "3D Quillmoor Demo";
pf::IProfile& openRegistryProfile(const std::string& programName);
pf::IProfile& settingsProfile();
bool settingsProfileIsOpen();
// Forgets the profile; the next use reads the file again.
void closeSettingsProfile();

class SettingItem {
 public:
  enum Kind : unsigned char { kBool = 1, kInt = 2, kDirectory = 3, kFileName = 4, kText = 5, kTriple = 6 };

  SettingItem(unsigned char kind, std::string name, std::string label, std::string description);
  SettingItem(const SettingItem&) = delete;
  SettingItem& operator=(const SettingItem&) = delete;
  virtual ~SettingItem();
  // Write or read the item's elements in the application the set selected.
  // save answers false when an element could not be written.
  virtual bool save(pf::IProfile& profile);
  virtual void load(const pf::IProfile& profile);
  virtual void resetToDefault();

  unsigned char kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& label() const { return label_; }
  const std::string& description() const { return description_; }

 private:
  unsigned char kind_;
  std::string name_;
  std::string label_;
  std::string description_;
};

class BoolSetting : public SettingItem {
 public:
  BoolSetting(std::string name, std::string label, std::string description, std::int32_t defaultValue);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;
  void resetToDefault() override;

  std::int32_t value;  // any stored integer is kept as it is
  std::int32_t defaultValue;
};

class IntSetting : public SettingItem {
 public:
  IntSetting(std::string name, std::string label, std::string description, std::int32_t defaultValue,
             std::int32_t minimum, std::int32_t maximum);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;  // outside [minimum, maximum] -> default
  void resetToDefault() override;

  std::int32_t value;
  std::int32_t defaultValue;
  std::int32_t minimum;
  std::int32_t maximum;
};

class DirectorySetting : public SettingItem {
 public:
  DirectorySetting(std::string name, std::string path, std::string filter, std::int32_t includeSubdirectories);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;
  void resetToDefault() override;

  std::string path;
  std::string filter;
  std::int32_t includeSubdirectories;
  std::string defaultPath;
  std::string defaultFilter;
  std::int32_t defaultIncludeSubdirectories;
};

class FileNameSetting : public SettingItem {
 public:
  FileNameSetting(std::string name, std::string label, std::string description, std::string defaultFileName);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;
  void resetToDefault() override;

  std::string fileName;
  std::string defaultFileName;
};

class TextSetting : public SettingItem {
 public:
  TextSetting(std::string name, std::string label, std::string description, std::string defaultText);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;
  void resetToDefault() override;

  std::string text;
  std::string defaultText;
};

// Three integers a, b, c; lower and upper bound the settings row's spin buttons.
class TripleSetting : public SettingItem {
 public:
  TripleSetting(std::string name, std::string label, std::string description, std::int32_t defaultA,
                std::int32_t defaultB, std::int32_t defaultC, std::int32_t lower, std::int32_t upper);
  bool save(pf::IProfile& profile) override;
  void load(const pf::IProfile& profile) override;
  void resetToDefault() override;

  std::int32_t a, b, c;
  std::int32_t defaultA, defaultB, defaultC;
  std::int32_t lower, upper;
};

class SettingsSet {
 public:
  using Items = std::vector<std::unique_ptr<SettingItem>>;

  SettingsSet();  // "ZEVU", no items
  SettingsSet(std::string name, bool withWindowItems);
  SettingsSet(const SettingsSet&) = delete;
  SettingsSet& operator=(const SettingsSet&) = delete;
  virtual ~SettingsSet();

  // Writes every item and then the profile file. false, with a line on the
  // error stream, when that failed; the values stay in the profile in memory
  // and go to disk with the next save that succeeds.
  virtual bool save();
  // A set whose application is missing is reset to its defaults. Then
  // noteTaken().
  virtual void load();
  // Notes the items' values as what this program took for what the profile
  // holds (IProfile::noteTakenElements): saved unchanged, they keep what
  // another program saved meanwhile, and a repair of a value that could not
  // be used is written only while the profile still holds that value.
  void noteTaken();
  virtual void resetToDefaults();
  virtual bool hasWindowSettings() const { return windowItems_; }

  const std::string& name() const { return name_; }
  void addItem(SettingItem* item);  // takes ownership
  void addItem(std::unique_ptr<SettingItem> item);
  // Exact names, case included.
  SettingItem* find(std::string_view name) const;
  std::int32_t intValue(std::string_view name) const;  // flag or integer item; else 0
  void setIntDefault(std::string_view name, std::int32_t value);
  void setDescription(std::string text) { description_ = std::move(text); }
  const std::string& description() const { return description_; }
  std::size_t numberOfItems() const { return items_.size(); }
  const Items& items() const { return items_; }
  Items::const_iterator begin() const { return items_.begin(); }
  Items::const_iterator end() const { return items_.end(); }

 private:
  std::string name_;
  Items items_;
  std::string description_;
  bool windowItems_ = false;
};

// "ZEVU": "Time", "Idle", "Performance"; loads itself.
class CommonSettings : public SettingsSet {
 public:
  CommonSettings();
  ~CommonSettings() override;
};

}  // namespace qm
