// The registry profile: named applications of elements, each element a key
// holding "DataType" ("String", "Integer"; "Binary" is recognised when read)
// and "Data", under the key "Software\<profile name>" of the per-user
// registry (keystore.h). Key names at every level are escaped before use.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/keystore.h"

namespace pf {

// "/" -> "//", then "*" -> "/1", "?" -> "/0", "\" -> "/_".
std::string escapeProfileKeyName(std::string_view name);

class IProfile {
 public:
  // Opens the profile `name` kept in the file `filePath` (read at once) and
  // creates its key in memory.
  explicit IProfile(std::string name, std::string filePath = registry::KeyStore::defaultPath());

  const std::string& name() const { return name_; }

  bool containsApplication(std::string_view application) const;
  void selectApplication(std::string_view application);
  bool containsElementWithKey(std::string_view key) const;

  // The value of an element of the selected application. Nothing when the
  // element is missing; also nothing, with a line on the error stream, when
  // its "DataType" or "Data" is missing or of another type.
  std::optional<std::int32_t> integerWithKey(std::string_view key) const;
  // String elements give their text up to the first NUL; Binary ones their bytes.
  std::optional<std::string> elementWithKey(std::string_view key) const;

  // Replaces the element (its key is deleted and made anew). false when the
  // key cannot be made (no application selected, or a name too long).
  bool addOrReplaceElementWithKey(std::string_view key, std::string_view text);
  bool addOrReplaceElementWithKey(std::string_view key, std::int32_t value);
  bool addOrReplaceElementWithKey(std::string_view key, const char* text) {
    return addOrReplaceElementWithKey(key, std::string_view(text));
  }

  // While `writes` runs, element writes are not made but noted as what this
  // program took when it read them: the element the selected application
  // holds, or a default for one it lacks, or the beginning of a String it
  // holds (a control that holds fewer bytes). Writing a noted element back
  // unchanged then keeps what the profile holds there, also what another
  // program saved meanwhile (merged in by a save, or on disk; see KeyStore).
  // An element held in another form than `writes` gives (another type, a
  // value out of range) is noted as repaired: writing the repair back
  // unchanged replaces the element only while the profile, and the file when
  // it is saved, still hold what was read there; writing anything else is a
  // change like any other.
  void noteTakenElements(const std::function<void()>& writes);

  // Writes everything to the file; see KeyStore::save.
  bool save() { return store_.save(); }

  registry::KeyStore& store() { return store_; }
  const registry::KeyStore& store() const { return store_; }

 private:
  const registry::Key* element(std::string_view key) const;
  std::optional<std::string> dataType(const registry::Key& element, std::string_view key) const;
  bool writeElement(std::string_view key, std::string_view type, registry::Value data);
  // Notes taken while noting; false when the note cannot be made.
  bool noteElement(const registry::Key* present, const std::string& path, std::string_view type,
                   registry::Value data);

  std::string name_;
  std::string rootPath_;  // "Software\<escaped name>"
  std::string application_;  // escaped
  registry::KeyStore store_;
  // Elements noted as repaired, by path: "found" holds the element as it was
  // read, "taken" the repair (DataType and Data).
  registry::Key repairs_{""};
  bool noting_ = false;
};

}  // namespace pf
