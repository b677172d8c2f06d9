// The settings description: a short text, carried as a resource, that hides
// settings of the VRML module, gives their defaults and fixes the values the
// module acts on. Entries look like "XRotateInit { visible FALSE value 0 }".
#pragma once
#include <string>
#include <string_view>

class SettingsDescription {
 public:
  SettingsDescription() = default;
  explicit SettingsDescription(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // False only when the setting's entry says "visible FALSE".
  bool isVisible(std::string_view name) const;
  // The entry's "value", else the fallback.
  int valueFor(std::string_view name, int fallback) const;
  // The entry's "string" without its quotes, else the fallback.
  std::string stringFor(std::string_view name, std::string fallback) const;

  // Malformed entries are reported on stdout as this text followed by the
  // setting's name and a line break.
  static constexpr const char* kErrorPrefix = "defaultSettings Error: ";

 private:
  std::string text_;
};
