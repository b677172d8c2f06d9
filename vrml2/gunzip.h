// Unpacking of files that may be gzip-compressed. Input that is not
// compressed is copied unchanged, so every file can be passed through here.
// Inputs are found like any file (memory files first, then disk). Results:
// 0 success, 1 failure; diagnostics go to the standard error stream. After a
// failure no partial output is left behind under the given name.
#pragma once
#include <cstddef>
#include <limits>
#include <string>

// Writes the unpacked bytes to a memory file (toDisk false) or to a disk
// file (toDisk true). A disk file is replaced only once the new one is
// complete: after a failure an older file of that name is left as it was.
// `why`, when given, receives the failing step of a disk output and the
// system's reason, for a message to the user.
int gunzipFile(const std::string& input, const std::string& output, bool toDisk, std::string* why = nullptr);

// Why an unpacking into a memory file failed, for a caller that would
// otherwise read the file as it stands.
enum class UnpackFailure {
  None,
  CannotOpen,  // the input could not be opened
  Refused,     // larger than a memory file may grow, or damaged: not worth reading otherwise
  NoMemory,    // the output did not fit in memory
  PastRoom,    // the output would pass the room it was given
};

// A plain input larger than a memory file may grow (1 GB) is refused by its
// size, unread. An output that would pass `room` bytes fails with PastRoom
// and no diagnostic: the caller says why it had no more room. One whose size
// is not known before (a gzip file of several members, a file that grows
// while it is read) grows within the room with the buffer it leaves.
int gunzipToMemoryFile(const std::string& input, const std::string& output, UnpackFailure* failure = nullptr,
                       std::size_t room = std::numeric_limits<std::size_t>::max());
// `programsRunnable`: an output that is a program (an ELF file) may be run
// wherever it may be read, from the moment it has its name.
int gunzipToDiskFile(const std::string& input, const std::string& output, std::string* why = nullptr,
                     bool programsRunnable = false);
