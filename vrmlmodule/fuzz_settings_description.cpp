// Fuzzes the settings description queries: any text, any name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vrmlmodule/settingsdesc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  SettingsDescription desc(std::string(reinterpret_cast<const char*>(data), size));
  // The names the module asks for, plus the text's first word so that
  // mutations of any name reach the entry parser.
  static const char* const kNames[] = {"XRotateInit", "YRotate", "XRotate", "Texturing", "Events",
                                       "Viewpoints",  "Cycle",   "Delay",   "Quality",   "VRMLDir",
                                       "WinSize",     "Floating", "Description"};
  for (const char* name : kNames) {
    desc.isVisible(name);
    desc.valueFor(name, 0);
    desc.stringFor(name, "");
  }
  const std::string& text = desc.text();
  std::size_t b = text.find_first_not_of(" \t\n\v\f\r");
  if (b != std::string::npos) {
    std::string first = text.substr(b, text.find_first_of(" \t\n\v\f\r", b) - b);
    desc.isVisible(first);
    desc.valueFor(first, 0);
    desc.stringFor(first, "");
  }
  return 0;
}
