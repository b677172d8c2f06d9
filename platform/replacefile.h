// Writing a disk file whole or not at all. The new contents go into a hidden
// file beside the target, which is renamed over the target only once it is
// complete: until then the old file stays as it was, and a program that runs
// from the old file is not in the way.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace pf {

// A new hidden file beside `target` for its next contents, opened for writing
// with `mode` (less the umask). It stays locked while open, so that a later
// run can tell it from the leftover of a run that was killed. Returns the
// descriptor and sets `name`, or -1 with errno set.
int createReplacementFile(const std::string& target, mode_t mode, std::string& name);

// Removes what runs that were killed while replacing `target` left beside it.
// Files that another run is still writing are left alone.
void removeStaleReplacementFiles(const std::string& target);

class FileReplacement {
 public:
  enum class Step { None, Create, Write, Mode, Rename };

  // The target's name is resolved by resolvePath().
  explicit FileReplacement(const std::string& target);
  // Discards the new file unless it was committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the new file in the target's directory. False with errno set.
  bool open();
  // Appends bytes; false with errno set when not all of them were written.
  bool write(const void* data, std::size_t size);
  // Gives the new file the old file's permissions (a file made for the
  // first time keeps 0666 less the umask), flushes it to the disk and
  // renames it over the target; then removes what killed runs left beside
  // it. On failure errno is set and the new file is gone.
  bool commit();
  // A new file that begins as a program (an ELF file) may then be run
  // wherever it may be read. It has that mode before it has the target's
  // name, so a run killed at any moment leaves no program that cannot run.
  void makeProgramsRunnable() { programsRunnable_ = true; }
  // Removes the new file; the target stays as it was.
  void discard();

  const std::string& target() const { return target_; }
  // The step that failed and its error, for a message: "cannot write the
  // file: No space left on device". Empty while nothing failed.
  Step failedStep() const { return failed_; }
  std::string reason() const;

 private:
  bool fail(Step step);
  bool setMode();

  std::string target_;
  std::string temp_;
  FILE* file_ = nullptr;
  std::string head_;  // the first bytes written, to tell a program
  bool programsRunnable_ = false;
  Step failed_ = Step::None;
  int error_ = 0;
};

}  // namespace pf
