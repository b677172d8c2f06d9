/*
 * Reads and writes profile elements, each a key holding "DataType" and "Data" at the escaped path
 * Software\<profile>\<application>\<element> in a KeyStore. Reads require DataType and Data to
 * agree in type, and report any mismatch on the error stream. Writes go through writeElement,
 * which checks two records of what was read: the store's taken() tree, and repairs_, which pairs a
 * found element with the value that replaced it. noteTakenElements switches writes into filling
 * these records instead, so a later unchanged write-back can leave the stored element alone.
 */
#include "platform/registry/profile.h"

#include <cstdio>

namespace pf {

using registry::Key;
using registry::Value;
using registry::ValueType;

// "/" is doubled so every escape stays distinct: "a/1" becomes "a//1", while "a*" becomes "a/1".
std::string escapeProfileKeyName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '/': out += "//"; break;
      case '*': out += "/1"; break;
      case '?': out += "/0"; break;
      case '\\': out += "/_"; break;
      default: out += c;
    }
  }
  return out;
}

IProfile::IProfile(std::string name, std::string filePath)
    : name_(std::move(name)),
      rootPath_("Software\\" + escapeProfileKeyName(name_)),
      store_(std::move(filePath)) {
  // The load result is not checked; a missing or damaged file leaves an empty tree, and createKey
  // then makes the profile key in memory only.
  store_.load();
  store_.createKey(rootPath_);
}

bool IProfile::containsApplication(std::string_view application) const {
  const Key* root = store_.openKey(rootPath_);
  return root && root->subkey(escapeProfileKeyName(application));
}

void IProfile::selectApplication(std::string_view application) { application_ = escapeProfileKeyName(application); }

const Key* IProfile::element(std::string_view key) const {
  // With no application selected, every element lookup, and so every read, gives nothing.
  if (application_.empty()) return nullptr;
  const Key* root = store_.openKey(rootPath_);
  const Key* app = root ? root->subkey(application_) : nullptr;
  return app ? app->subkey(escapeProfileKeyName(key)) : nullptr;
}

bool IProfile::containsElementWithKey(std::string_view key) const { return element(key) != nullptr; }

std::optional<std::string> IProfile::dataType(const Key& e, std::string_view key) const {
  const Value* t = e.value("DataType");
  if (!t || t->type != ValueType::Text) {
    std::fprintf(stderr, "registry: element \"%.*s\" of \"%s\" has no DataType\n", int(key.size()), key.data(),
                 application_.c_str());
    return std::nullopt;
  }
  // Stored with or without a terminating NUL; anything after a NUL inside
  // still counts, so "Integer\0x" is no "Integer".
  std::string_view type = t->bytes;
  // Only one trailing NUL is dropped: "Integer\0" counts as "Integer", but "Integer\0\0" does not.
  if (!type.empty() && type.back() == '\0') type.remove_suffix(1);
  return std::string(type);
}

std::optional<std::int32_t> IProfile::integerWithKey(std::string_view key) const {
  const Key* e = element(key);
  if (!e) return std::nullopt;
  auto type = dataType(*e, key);
  if (!type) return std::nullopt;
  const Value* d = e->value("Data");
  // A DataType of "Integer" over Text data is reported, not converted.
  if (*type != "Integer" || !d || d->type != ValueType::Integer) {
    std::fprintf(stderr, "registry: element \"%.*s\" of \"%s\" is not an Integer\n", int(key.size()), key.data(),
                 application_.c_str());
    return std::nullopt;
  }
  return d->integer;
}

std::optional<std::string> IProfile::elementWithKey(std::string_view key) const {
  const Key* e = element(key);
  if (!e) return std::nullopt;
  auto type = dataType(*e, key);
  if (!type) return std::nullopt;
  const Value* d = e->value("Data");
  // find gives npos when there is no NUL, and substr then keeps the whole text; "ab\0cd" gives
  // "ab".
  if (d && *type == "String" && d->type == ValueType::Text) return d->bytes.substr(0, d->bytes.find('\0'));
  if (d && *type == "Binary" && d->type == ValueType::Binary) return d->bytes;
  std::fprintf(stderr, "registry: element \"%.*s\" of \"%s\" is not a String\n", int(key.size()), key.data(),
               application_.c_str());
  return std::nullopt;
}

void IProfile::noteTakenElements(const std::function<void()>& writes) {
  // The destructor clears the flag even when `writes` throws, so later writes are not silently
  // turned into notes.
  struct Noting {
    bool& flag;
    explicit Noting(bool& f) : flag(f) { flag = true; }
    ~Noting() { flag = false; }
  } noting(noting_);
  writes();
}

namespace {

// Value equality compares the bytes, so a DataType stored as "String\0" does not match here,
// though dataType accepts it.
bool holds(const Key& element, std::string_view type, const Value& data) {
  const Value* t = element.value("DataType");
  const Value* d = element.value("Data");
  return t && *t == Value::text(type) && d && *d == data;
}

// The element is a String whose text, as elementWithKey reads it, begins with
// `data`: what a control that holds fewer bytes takes of it.
bool beginsWith(const Key& element, std::string_view type, const Value& data) {
  if (type != "String" || data.type != ValueType::Text) return false;
  const Value* t = element.value("DataType");
  const Value* d = element.value("Data");
  if (!t || t->type != ValueType::Text || !d || d->type != ValueType::Text) return false;
  std::string_view stored = t->bytes;
  if (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
  const std::string_view text = std::string_view(d->bytes).substr(0, d->bytes.find('\0'));
  return stored == "String" && text.starts_with(data.bytes);
}

bool setElement(Key* element, std::string_view type, Value data) {
  return element && element->setValue("DataType", Value::text(type)) && element->setValue("Data", std::move(data));
}

}  // namespace

bool IProfile::noteElement(const Key* present, const std::string& path, std::string_view type, Value data) {
  // A missing element, or one that holds the value or a longer String, is noted in taken(); any
  // other form is recorded as a repair, with a copy of what was found.
  if (present && !holds(*present, type, data) && !beginsWith(*present, type, data)) {
    // Not a form of what the profile holds: a repair of a value this program
    // could not use.
    Key* repair = registry::KeyStore::createKeyIn(repairs_, path);
    Key* found = repair ? repair->createSubkey("found") : nullptr;
    if (!found) return false;
    registry::copyContents(*present, *found);
    return setElement(repair->createSubkey("taken"), type, std::move(data));
  }
  return setElement(registry::KeyStore::createKeyIn(store_.taken(), path), type, std::move(data));
}

bool IProfile::writeElement(std::string_view key, std::string_view type, Value data) {
  if (application_.empty()) return false;
  const std::string name = escapeProfileKeyName(key);
  const std::string appPath = rootPath_ + "\\" + application_;
  const Key* present = element(key);
  Key* notes = registry::KeyStore::openKeyIn(store_.taken(), appPath);
  const Key* note = notes ? notes->subkey(name) : nullptr;
  Key* repairs = registry::KeyStore::openKeyIn(repairs_, appPath);
  const Key* repair = repairs ? repairs->subkey(name) : nullptr;
  // Earlier notes for this element are dropped first, so the new note replaces them; nothing is
  // written to the store while noting.
  if (noting_) {
    if (note) notes->removeSubkey(name);
    if (repair) repairs->removeSubkey(name);
    return noteElement(present, appPath + "\\" + name, type, std::move(data));
  }
  const Key* taken = repair ? repair->subkey("taken") : nullptr;
  const Key* found = repair ? repair->subkey("found") : nullptr;
  bool repairing = false;
  if (taken && found && holds(*taken, type, data)) {
    // The repair of what this program read, moot once the profile holds
    // something else there (another program's save, merged in since).
    if (present && !registry::sameContents(*present, *found)) return true;
    repairing = present != nullptr;
  } else if (repair) {
    repairs->removeSubkey(name);  // a change: this program's own from now on
  }
  if (note && holds(*note, type, data)) {
    // Unchanged since this program took it: what the profile holds stays,
    // also another program's save merged in since.
    if (present) return true;
  } else if (note) {
    notes->removeSubkey(name);  // a change: this program's own from now on
  }
  Key* app = store_.createKey(appPath);
  if (!app) return false;
  // Deleting the key first means no values besides DataType and Data survive the replacement.
  app->removeSubkey(name);
  if (!setElement(app->createSubkey(name), type, std::move(data))) return false;
  // The mark is set only after the write succeeded, so a failed write leaves no stray mark in the
  // store.
  if (repairing) store_.markRepair(appPath + "\\" + name);
  return true;
}

bool IProfile::addOrReplaceElementWithKey(std::string_view key, std::string_view text) {
  return writeElement(key, "String", Value::text(text));
}

bool IProfile::addOrReplaceElementWithKey(std::string_view key, std::int32_t value) {
  return writeElement(key, "Integer", Value::fromInteger(value));
}

}  // namespace pf
