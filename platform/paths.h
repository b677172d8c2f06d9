// File names as the program sees them: "\" or "/" separators, and names that
// match a directory entry without regard to ASCII case.
#pragma once
#include <string>

namespace pf {

// Turns "\" into "/" and, for each component that does not exist as written,
// uses an entry of the directory that equals it without regard to ASCII case.
// Components that match nothing are kept as written.
std::string resolvePath(const std::string& name);

// Looks `file` up: first the directory of the running executable, then the
// current directory, then each directory of $PATH. Empty when not found.
std::string searchPath(const std::string& file);

// Directory of the running executable, without a trailing "/".
std::string executableDirectory();

// Changes the process's current directory (name resolved as above). 0 on success.
int setCurrentDirectory(const std::string& dir);
std::string currentDirectory();

std::string asciiLower(std::string s);
bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace pf
