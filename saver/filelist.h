// A list of file names kept in one pooled buffer, filled by hand or by
// directory scans. The model module draws its worlds from one of these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class FileList {
 public:
  static constexpr std::size_t kPoolStep = 65536;  // bytes
  static constexpr std::size_t kTableStep = 512;   // offsets

  FileList();
  virtual ~FileList();
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // Appends a copy of the name (up to an embedded NUL, if any). Throws
  // std::length_error when the pool would pass the reach of its 32-bit offsets.
  void add(std::string_view name);
  // Removes entry i; an index out of range removes nothing. Later entries keep
  // their order; the text stays in the pool until reset().
  void remove(int i);
  // Releases everything and starts again with a fresh pool and table.
  void reset();

  int count() const { return count_; }
  // The text of entry i; nullptr when i is out of range. The pointer holds
  // until the next add() or reset(), which may move the pool.
  const char* at(int i) const;

  // Adds the regular files in `directory` (and, when recursive, in its
  // sub-directories not beginning with ".") whose names match `pattern`
  // without regard to case; symbolic links count as what they lead to. Each
  // is added as the lower-cased directory + "\" + the lower-cased name.
  // "\" and "/" both separate components of the directory text; a text that
  // names no directory (empty, or only a file pattern) scans ".".
  void addMatching(const std::string& directory, const std::string& pattern, bool recursive);

  std::size_t poolCapacity() const { return poolCapacity_; }
  std::size_t tableCapacity() const { return tableCapacity_; }

 private:
  void scanOne(const std::string& diskDir, const std::string& listDir, const std::string& pattern);

  std::unique_ptr<char[]> pool_;
  std::size_t poolCapacity_ = 0;
  std::unique_ptr<std::int32_t[]> offsets_;
  std::size_t tableCapacity_ = 0;
  int count_ = 0;
  std::size_t used_ = 0;
};
