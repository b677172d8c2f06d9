// Splitting a path into drive, directory, name and extension, and making the
// directory of a path current. "\" and "/" both separate directories.
#pragma once
#include <string>

namespace qm {

// The drive is the text before a ":" that comes before any separator; the
// directory runs up to (not including) the last separator; the name from
// there up to the last "." of the final component; the extension follows that
// ".". A final component without "." is all name.
void splitPath(const std::string& path, std::string& drive, std::string& directory, std::string& name,
               std::string& extension);

// Makes drive and directory of the path the current directory; the result of
// the change is ignored, as nothing can be done about it.
void setCurrentDirectoryFromPath(const std::string& path);

}  // namespace qm
