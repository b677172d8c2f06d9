// Unpacking of files that may be gzip-compressed. Input that is not
// compressed is copied unchanged, so every file can be passed through here.
// Inputs are found like any file (memory files first, then disk). Results:
// 0 success, 1 failure; diagnostics go to the standard error stream. After a
// failure no output file of the given name is left behind.
#pragma once
#include <string>

// Writes the unpacked bytes to a memory file (toDisk false) or to a file
// opened with mode "wb" (toDisk true).
int gunzipFile(const std::string& input, const std::string& output, bool toDisk);
int gunzipToMemoryFile(const std::string& input, const std::string& output);
int gunzipToDiskFile(const std::string& input, const std::string& output);
