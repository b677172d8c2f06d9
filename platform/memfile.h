// Named files in memory, found before disk files, and the one open function
// that every reader of files by name goes through.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace pf {

// Mode "wb, type=memory" creates (or truncates) a memory file; its contents
// are kept when the stream is closed. Any other mode opens a memory file of
// that name when one exists, else the disk file, whose name is resolved by
// resolvePath(). Memory file names ignore ASCII case and take "\" as "/".
// Read-only modes open only regular disk files, and never block: a directory
// fails with EISDIR, a FIFO, socket or device with EINVAL.
// Returns nullptr with errno set on failure.
FILE* openFile(const char* name, const char* mode);

// True for a memory file of that name, or a disk file that is a regular file.
bool isRegularFile(const std::string& name);

// Removes a memory file of that name, else the disk file. 0 on success.
int removeFile(const char* name);

bool memoryFileExists(const std::string& name);

// Snapshot of a memory file's bytes (shared, never copied); null when absent.
std::shared_ptr<const std::vector<unsigned char>> memoryFileData(const std::string& name);

// Creates or replaces a memory file with the given bytes.
void putMemoryFile(const std::string& name, std::vector<unsigned char> bytes);
// The same, sharing bytes that are already held (e.g. another file's snapshot).
void putMemoryFile(const std::string& name, std::shared_ptr<const std::vector<unsigned char>> bytes);

// Removes the memory file of that name only; never touches the disk.
bool removeMemoryFile(const std::string& name);

// A read-only file descriptor positioned at 0, for libraries that want one
// (zlib's gzdopen). Memory files are served through an anonymous memfd.
// Only regular files, as openFile's read modes. Returns -1 with errno set on
// failure; the caller closes it.
int openReadDescriptor(const char* name);

}  // namespace pf
