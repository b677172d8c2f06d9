#include "setup/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "platform/replacefile.h"
#include "platform/resources.h"
#include "vrml2/gunzip.h"

namespace qm::setup {

namespace {

const char kCaption[] = "Quillmoor for Windows";
const char kLicenceCaption[] = "Quillmoor for Windows Installation";
const char kInstalled[] =
    "Quillmoor for Windows installed successfully\r\n\r\nTo uninstall simply execute:\r\n        SETUP /U";
const char kUninstalled[] = "Quillmoor for Windows uninstalled successfully";
const char kPacked[] = "temp.gz";

struct Entry {
  int id;
  bool directory;
  std::string name;  // for a directory, the text after its first four characters
};

// The table's entries in ascending order, up to the first empty string.
std::vector<Entry> tableEntries() {
  std::vector<Entry> entries;
  for (int id = kFirstEntryId; id <= kLastEntryId; ++id) {
    auto text = pf::loadString(id);
    if (!text || text->empty()) break;
    bool directory = text->find("dir:") != std::string::npos;
    entries.push_back({id, directory, directory ? text->substr(std::min<std::size_t>(4, text->size())) : *text});
  }
  return entries;
}

void addProblem(std::string& problems, const std::string& line) {
  if (!problems.empty()) problems += "\r\n";
  problems += line;
}

// The entry's path inside the directory, or empty when the name would leave
// it (absolute, "..", or nothing at all).
std::string pathOf(const std::string& systemDir, const std::string& name) {
  std::string rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (rel.empty() || rel[0] == '/') return {};
  bool named = false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") named = true;
    start = end + 1;
  }
  if (!named) return {};
  return pf::resolvePath(systemDir + "/" + rel);
}

// "<path>: <step>: <the system's reason>", from errno.
std::string systemError(const std::string& path, const std::string& step) {
  return path + ": " + step + ": " + std::strerror(errno);
}

bool makeDirectory(const std::string& path, std::string& problems) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  int err = errno;
  struct stat st;
  if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = err;
  addProblem(problems, systemError(path, "cannot create the directory"));
  return false;
}

// Program files must be executable here: wherever the file may be read, it
// may also be run.
constexpr bool kProgramsRunnable = true;

// Stored bytes. Like an unpacked file, the new file replaces an installed one
// only once it is whole.
bool writeStored(const std::string& path, const pf::ResourceBlock& data, std::string& problems) {
  pf::FileReplacement file(path);
  if (kProgramsRunnable) file.makeProgramsRunnable();
  if (file.open() && file.write(data.data, data.size) && file.commit()) return true;
  addProblem(problems, path + ": " + file.reason());
  return false;
}

// Compressed bytes, unpacked through a memory file; the unpacker reports its
// failures on stderr too and leaves an installed file as it was.
bool writePacked(const std::string& path, const pf::ResourceBlock& data, std::string& problems) {
  FILE* f = pf::openFile(kPacked, "wb, type=memory");
  bool stored = f && std::fwrite(data.data, 1, data.size, f) == data.size;
  if (f && std::fclose(f) != 0) stored = false;
  if (!stored) {
    addProblem(problems, path + ": cannot hold the packed data in memory");
    return false;
  }
  std::string why;
  if (gunzipToDiskFile(kPacked, path, &why, kProgramsRunnable) != 0) {
    addProblem(problems, path + ": " + (why.empty() ? "cannot be unpacked" : why));
    return false;
  }
  return true;
}

}  // namespace

std::string systemDirectory() {
  if (const char* dir = std::getenv("QUILLMOOR_SYSTEM_DIR"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/screensavers";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/screensavers";
}

bool wantsUninstall(const std::string& arguments) {
  return arguments.find("/u") != std::string::npos || arguments.find("/U") != std::string::npos;
}

bool install(const std::string& systemDir, std::string& problems) {
  problems.clear();
  // The directory may not exist yet on a fresh account.
  std::string base = pf::resolvePath(systemDir);
  std::error_code made;
  std::filesystem::create_directories(base, made);
  std::error_code ec;
  if (!std::filesystem::is_directory(base, ec)) {
    addProblem(problems, base + ": cannot create the directory: " +
                             (made ? made.message() : std::string(std::strerror(ENOTDIR))));
    return false;
  }

  for (const Entry& entry : tableEntries()) {
    std::string path = pathOf(base, entry.name);
    if (path.empty()) {
      addProblem(problems, "\"" + entry.name + "\": not a name inside " + base);
      continue;
    }
    if (entry.directory) {
      makeDirectory(path, problems);
      continue;
    }
    auto data = pf::findRcData(entry.id);
    if (!data) {
      // The table names a file this program does not carry: stop here.
      addProblem(problems, entry.name + ": missing from this setup program");
      break;
    }
    if (entry.name.find(".wr") != std::string::npos)
      writeStored(path, *data, problems);
    else
      writePacked(path, *data, problems);
  }
  return problems.empty();
}

bool uninstall(const std::string& systemDir, std::string& problems) {
  problems.clear();
  std::string base = pf::resolvePath(systemDir);
  std::vector<Entry> entries = tableEntries();
  // Files first, so the directories are empty when their turn comes.
  for (const Entry& entry : entries) {
    if (entry.directory) continue;
    std::string path = pathOf(base, entry.name);
    if (path.empty()) {
      addProblem(problems, "\"" + entry.name + "\": not a name inside " + base);
      continue;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) addProblem(problems, systemError(path, "cannot remove the file"));
    // What a setup killed while writing this file left beside it.
    pf::removeStaleReplacementFiles(path);
  }
  // Inner directories come later in the table, so they go first; a directory
  // that still holds files of the user's stays.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->directory) continue;
    std::string path = pathOf(base, it->name);
    if (path.empty()) {
      addProblem(problems, "\"" + it->name + "\": not a name inside " + base);
      continue;
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
      addProblem(problems, systemError(path, "cannot remove the directory"));
  }
  return problems.empty();
}

int runSetup(const std::string& arguments, const std::string& systemDir, MessageBoxes& boxes) {
  std::string problems;
  if (wantsUninstall(arguments)) {
    if (uninstall(systemDir, problems)) {
      boxes.inform(kUninstalled, kCaption);
      return 0;
    }
    boxes.error("Quillmoor for Windows could not be uninstalled completely:\r\n\r\n" + problems, kCaption);
    return 1;
  }

  std::string licence;
  if (auto text = pf::findRcData(kLicenceId)) licence.assign(reinterpret_cast<const char*>(text->data), text->size);
  switch (boxes.ask(licence, kLicenceCaption)) {
    case MessageBoxes::Answer::Ok: break;
    case MessageBoxes::Answer::Cancel: return 0;
    case MessageBoxes::Answer::None: return 1;
  }
  if (install(systemDir, problems)) {
    boxes.inform(kInstalled, kCaption);
    return 0;
  }
  boxes.error("Quillmoor for Windows could not be installed completely:\r\n\r\n" + problems, kCaption);
  return 1;
}

}  // namespace qm::setup
