// The per-user registry: a tree of keys holding typed values (text, 32-bit
// integer, binary), kept in a human-readable text file.
//
// Where: $QUILLMOOR_REGISTRY_FILE when set and not empty, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/3D Quillmoor Demo/registry.txt. A relative
// name is taken from the directory the program was started in. A file that
// is a symbolic link stays one: the file it names is read, written and locked.
//
// The file, one item per line ("\r\n" line ends are accepted too):
//
//   QUILLMOOR-REGISTRY 1
//   [Software\3D Quillmoor Demo\ZEVU\Time]
//   "DataType" = text:"Integer"
//   "Data" = integer:1
//   "Blob" = binary:00 ff 10
//
// - The first line names the format (a UTF-8 byte-order mark before it is
//   skipped). Blank lines and lines starting with ";"
//   or "#" are ignored.
// - "[path]" opens a key by its full path from the root, components separated
//   by "\"; every key is listed, also keys without values. In a component the
//   bytes below 0x20, 0x7f, "%" and "]" are written %XX (hex).
// - A value line belongs to the key above it: a quoted name, "=", the type and
//   its data. Quoted texts escape \\ \" \n \r \t and other control bytes as
//   \xHH; other bytes are kept as they are. Integers are signed decimal.
// - Key and value names are matched without regard to ASCII case and keep the
//   case they were created with, as the system registry does.
//
// A file that cannot be read or parsed as a whole yields an empty tree (the
// callers' defaults) and one line on the error stream. One that cannot be
// read stays where it is: a save fails, saying why, while it still cannot be
// read. A damaged one is never replaced silently: the next save first
// renames it to "<file>.damaged" (or "<file>.damaged.N"), tells so on the
// error stream, and then writes the new file. A save that changes nothing
// leaves the file alone, byte for byte.
// Saves are atomic: a temporary file in the same directory is written,
// flushed to disk and renamed over the old one, so a failed save leaves the
// previous file whole. A save that would write more than a load reads back
// (kMaxFileSize) is refused. The temporary file of a save that was killed is
// removed by the next save.
//
// Several programs may share the file. A save holds an advisory lock on
// "<file>.lock" beside it (a lock file that cannot be opened for writing, as
// one left by another user, is locked through a read-only descriptor); when the file changed since this store read (or
// last wrote) it, the save reads it again and applies only what this store
// changed since then (values set or removed, keys made or deleted), so the
// other program's changes stay. A value the program noted as taken when it
// read the file lacking it (taken(): a default) counts as read, so writing
// it back unchanged keeps a value another program saved there meanwhile. A
// key the program rewrote only to repair what it read there and could not
// use (markRepair) is written by such a save only while the file still holds
// there what this store read: otherwise the repair is moot and the other
// program's key stays. A damaged file is set aside only while it is still
// the one this store read; a file damaged since then is left alone and the
// save fails.
#pragma once
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pf::registry {

enum class ValueType { Text, Integer, Binary };

struct Value {
  ValueType type = ValueType::Text;
  std::string bytes;         // Text and Binary
  std::int32_t integer = 0;  // Integer

  static Value text(std::string_view s) { return {ValueType::Text, std::string(s), 0}; }
  static Value binary(std::string_view s) { return {ValueType::Binary, std::string(s), 0}; }
  static Value fromInteger(std::int32_t v) { return {ValueType::Integer, {}, v}; }
  bool operator==(const Value&) const = default;
};

// Bounds that keep a hostile file from exhausting the stack or memory.
constexpr std::size_t kMaxKeyDepth = 64;
constexpr std::size_t kMaxNameLength = 1024;
constexpr std::size_t kMaxFileSize = 16u << 20;

// Positions of names, found without regard to ASCII case: an open-addressed
// table that a key keeps once it has many subkeys or values.
struct NameIndex {
  struct Slot {
    std::uint32_t tag = 0;       // upper half of the name's hash
    std::uint32_t position = 0;  // position + 1; 0: free
  };
  std::vector<Slot> slots;  // a power of two, at most half full
  std::size_t count = 0;
};

class Key {
 public:
  explicit Key(std::string name) : name_(std::move(name)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::string& name() const { return name_; }

  Key* subkey(std::string_view name);
  const Key* subkey(std::string_view name) const;
  // The subkey of that name, made when missing; nullptr for an invalid name
  // (empty, containing "\", or too long).
  Key* createSubkey(std::string_view name);
  bool removeSubkey(std::string_view name);
  const std::vector<std::unique_ptr<Key>>& subkeys() const { return subkeys_; }

  const Value* value(std::string_view name) const;
  // false for a name that is too long.
  bool setValue(std::string_view name, Value v);
  bool removeValue(std::string_view name);
  const std::vector<std::pair<std::string, Value>>& values() const { return values_; }

  void clear();
  // Gives this key the subkeys and values of `other` and `other` this key's;
  // the names stay.
  void swapContents(Key& other);

 private:
  // Keys and values are found by name through an index once there are this
  // many, so a file of many keys loads in linear time.
  static constexpr std::size_t kIndexFrom = 8;
  std::size_t findSubkey(std::string_view name) const;
  std::size_t findValue(std::string_view name) const;
  void reindexSubkeys();
  void reindexValues();

  std::string name_;
  std::vector<std::unique_ptr<Key>> subkeys_;
  std::vector<std::pair<std::string, Value>> values_;
  NameIndex subkeyIndex_;  // empty below kIndexFrom entries
  NameIndex valueIndex_;
};

bool isValidKeyName(std::string_view name);

// Whether two keys hold the same values and subkeys, whatever their order
// (names without regard to ASCII case, as everywhere).
bool sameContents(const Key& a, const Key& b);
// Gives `to` the values and subkeys that `from` holds, and nothing else.
void copyContents(const Key& from, Key& to);

// Parses the file text into `root` (which should be empty). On failure returns
// false, leaves `root` empty and describes the fault in `error`.
bool parseRegistryText(std::string_view text, Key& root, std::string* error);
std::string formatRegistryText(const Key& root);

class KeyStore {
 public:
  enum class LoadState { Missing, Loaded, Damaged, Unreadable };

  explicit KeyStore(std::string filePath);
  static std::string defaultPath();

  // Reads the file, replacing the tree. Missing file: empty tree, silently.
  // Unreadable or damaged: empty tree and one line on the error stream.
  LoadState load();
  // Writes the tree atomically, merged with what other programs saved since
  // (see above); the tree then holds what was written. false (with a line on
  // the error stream, and in lastError()) when the file could not be written;
  // the previous file is then unchanged.
  bool save();
  // Why the last save failed; empty after one that succeeded.
  const std::string& lastError() const { return lastError_; }

  Key& root() { return root_; }
  const Key& root() const { return root_; }
  // Paths are "\"-separated from the root; empty components are skipped.
  Key* openKey(std::string_view path);
  const Key* openKey(std::string_view path) const;
  Key* createKey(std::string_view path);
  bool deleteKey(std::string_view path);
  // The same, from another root.
  static Key* openKeyIn(Key& root, std::string_view path);
  static Key* createKeyIn(Key& root, std::string_view path);

  // What the program took for values as it read them, in keys of the same
  // paths (see above; IProfile keeps them). Emptied by load().
  Key& taken() { return taken_; }
  // Marks the key at `path` as rewritten only to repair what this store read
  // there (see above). The marks go with load() and with a save that succeeded.
  void markRepair(std::string_view path);

  const std::string& filePath() const { return path_; }
  // The file that filePath() names, symbolic links followed; the one written.
  std::string targetPath() const;
  std::string lockPath() const { return targetPath() + ".lock"; }
  LoadState loadState() const { return state_; }

  // Which file a store read: the same one as long as none of these changed.
  struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
  };

 private:
  bool saveLocked(const std::string& target);
  // Into an empty key: the tree as last read or written.
  void readBase(Key& base) const;
  bool failSave(const std::string& text);

  std::string path_;
  Key root_{""};
  LoadState state_ = LoadState::Missing;
  // What the tree was when last read or written: the text (empty unless
  // Loaded) and the file's identity. Changes are measured from there.
  std::string baseText_;
  FileIdentity seen_;
  Key taken_{""};
  Key repairs_{""};  // a marked key holds the value kRepairMark
  std::string lastError_;
};

}  // namespace pf::registry
