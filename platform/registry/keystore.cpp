/*
 * Keeps a tree of keys holding typed values, converts it to and from a line-based text file, and
 * saves it so that edits made meanwhile by other programs are merged in rather than lost. Key
 * holds its subkeys and values in insertion order under names compared without regard to ASCII
 * case, and adds an open-addressing hash index once a list reaches kIndexFrom entries.
 * KeyStore::load reads the file, keeping its exact text and its file identity as the base. save
 * takes a lock on a separate file; if the file changed since, it merges this tree's changes from
 * that base onto what the file holds now, then replaces the file by rename. markRepair and the
 * tree of taken defaults steer that merge.
 */
#include "platform/registry/keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/replacefile.h"

namespace pf::registry {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, so other bytes match only when identical; every name lookup below uses
// this equality.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Must be the exact first line of a file; formatRegistryText writes it first and parseInto refuses
// text that does not start with it.
const char kMagic[] = "QUILLMOOR-REGISTRY 1";
const char kHex[] = "0123456789abcdef";

// Both letter cases are accepted, so 'B' gives 11; -1 tells callers to refuse the escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- writing ----

void appendKeyComponent(std::string& out, std::string_view name) {
  // Control bytes, DEL, '%' and ']' become '%' and two lower hex digits, so '%' becomes %25 and
  // ']' becomes %5d; this keeps the closing bracket of a key line unambiguous, and a backslash
  // needs no escape because valid key names cannot hold one.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '%' || c == ']') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Writes a quoted text that LineParser::quoted reads back: backslash, quote, newline, CR and tab
// get short escapes, other control bytes and DEL get \x with two hex digits (byte 0x1b becomes
// \x1b), and bytes from 0x80 up pass unchanged.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Writes key and then, depth first, every key below it. path holds the escaped names from depth 1
// down, joined by backslashes, and is cut back to its length on entry before returning so siblings
// reuse it. Depth 0 is the root, which gets no header and whose own values are never written;
// subkey b of a comes out as [a\b].
void formatKey(std::string& out, const Key& key, std::string& path, std::size_t depth) {
  std::size_t mark = path.size();
  if (depth > 0) {
    if (depth > 1) path += '\\';
    appendKeyComponent(path, key.name());
    // Every key below the root gets a header even when it has no values, so empty keys survive a
    // write and a read.
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [name, v] : key.values()) {
      appendQuoted(out, name);
      out += " = ";
      switch (v.type) {
        case ValueType::Text:
          out += "text:";
          appendQuoted(out, v.bytes);
          break;
        case ValueType::Integer:
          out += "integer:";
          out += std::to_string(v.integer);
          break;
        case ValueType::Binary:
          out += "binary:";
          // Binary data is written as space-separated pairs of lower hex digits: bytes 0x01 and
          // 0xff give "01 ff".
          for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(v.bytes[i]);
            if (i) out += ' ';
            out += kHex[c >> 4];
            out += kHex[c & 15];
          }
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  for (const auto& sub : key.subkeys()) formatKey(out, *sub, path, depth + 1);
  path.resize(mark);
}

// ---- reading ----

struct LineParser {
  // One line without its newline; i is the read position, and each method moves it only past what
  // it accepted.
  std::string_view s;
  std::size_t i = 0;

  void skipBlanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool eatWord(std::string_view w) {
    if (s.substr(i, w.size()) == w) {
      i += w.size();
      return true;
    }
    return false;
  }
  bool atEnd() const { return i >= s.size(); }

  // Appends to out rather than replacing it, and leaves i after the closing quote. Runs without a
  // quote or backslash are copied in one piece. A backslash as the last byte, or a missing closing
  // quote, ends the loop and fails as unterminated; \x needs exactly two hex digits, so \x41 gives
  // 'A'.
  bool quoted(std::string& out, std::string* error) {
    if (!eat('"')) return fail(error, "expected a quoted text");
    while (i < s.size()) {
      std::size_t plain = s.find_first_of("\"\\", i);
      if (plain == std::string_view::npos) plain = s.size();
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i >= s.size()) break;
      char c = s[i++];
      if (c == '"') return true;
      if (i >= s.size()) break;
      char e = s[i++];
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
          int h = i < s.size() ? hexDigit(s[i]) : -1;
          int l = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
          if (h < 0 || l < 0) return fail(error, "bad \\x escape");
          out += static_cast<char>(h * 16 + l);
          i += 2;
          break;
        }
        default: return fail(error, "unknown escape in a quoted text");
      }
    }
    return fail(error, "unterminated quoted text");
  }

  // Stores the message only when the caller asked for one, and returns false so callers can write
  // return fail(...).
  static bool fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
  }
};

// Undoes appendKeyComponent. Each '%' must be followed by two hex digits, so %5d gives ']' while a
// '%' with fewer than two digits after it fails. The decoded name is checked again, so %5c, which
// decodes to a backslash, is refused.
bool decodeKeyComponent(std::string_view in, std::string& out) {
  if (in.find('%') == std::string_view::npos) {
    out.assign(in);
    return isValidKeyName(out);
  }
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    int h = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
    int l = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return isValidKeyName(out);
}

// Reads a line of the form name = type:data into key. A name repeated within one key, in any ASCII
// case, replaces the earlier value through setValue.
bool parseValueLine(std::string_view line, Key& key, std::string* error) {
  LineParser p{line};
  p.skipBlanks();
  std::string name;
  if (!p.quoted(name, error)) return false;
  if (name.size() > kMaxNameLength) return LineParser::fail(error, "value name too long");
  p.skipBlanks();
  if (!p.eat('=')) return LineParser::fail(error, "expected \"=\"");
  p.skipBlanks();
  Value v;
  if (p.eatWord("text:")) {
    v.type = ValueType::Text;
    if (!p.quoted(v.bytes, error)) return false;
  } else if (p.eatWord("integer:")) {
    v.type = ValueType::Integer;
    std::string_view rest = line.substr(p.i);
    // Takes the longest run of minus signs and digits, and from_chars must consume all of it:
    // "1-2" stops at the second minus and fails, an empty run or a lone minus fails, and a number
    // outside the field's range fails as out of range.
    std::size_t n = 0;
    while (n < rest.size() && (rest[n] == '-' || (rest[n] >= '0' && rest[n] <= '9'))) ++n;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, v.integer);
    if (ec != std::errc() || ptr != rest.data() + n || n == 0)
      return LineParser::fail(error, "bad integer");
    p.i += n;
  } else if (p.eatWord("binary:")) {
    v.type = ValueType::Binary;
    // Pairs may be separated by blanks or not, so "01ff" and "01 ff" give the same two bytes; an
    // odd count of digits fails on the last one, and no digits at all gives empty data.
    for (;;) {
      p.skipBlanks();
      if (p.atEnd()) break;
      int h = hexDigit(line[p.i]);
      int l = p.i + 1 < line.size() ? hexDigit(line[p.i + 1]) : -1;
      if (h < 0 || l < 0) return LineParser::fail(error, "bad binary data");
      v.bytes += static_cast<char>(h * 16 + l);
      p.i += 2;
    }
  } else {
    return LineParser::fail(error, "unknown value type");
  }
  p.skipBlanks();
  // Anything but blanks after the value fails, so a comment cannot follow a value on its line.
  if (!p.atEnd()) return LineParser::fail(error, "unexpected text after the value");
  key.setValue(name, std::move(v));
  return true;
}

// Adds to root without clearing it; parseRegistryText clears root when this fails. Lines are
// counted from 1, header included, for the messages that fail builds.
bool parseInto(std::string_view text, Key& root, std::string* error) {
  Key* current = nullptr;
  std::size_t pos = 0;
  std::size_t lineNo = 0;
  bool sawMagic = false;
  std::string component;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // A trailing CR is dropped, so files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& what) {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    // The header must be the very first line; a blank or comment line before it is refused.
    if (!sawMagic) {
      if (line != kMagic) return fail("not a registry file");
      sawMagic = true;
      continue;
    }
    // After the header, blank lines and lines whose first non-blank byte is ';' or '#' are skipped
    // anywhere.
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';' || line[first] == '#') continue;
    // A key line must start with '[' in its first column and end with ']'; the size check refuses
    // "[]". An indented '[' line is treated as a value line and fails there.
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad key line");
      std::string_view path = line.substr(1, line.size() - 2);
      Key* key = &root;
      std::size_t depth = 0;
      std::size_t start = 0;
      // Each component is decoded and created under the previous one, so a header names its key
      // from the root and makes any missing parents, and repeating a header later selects the same
      // key again. Two backslashes in a row give an empty component, which fails.
      for (;;) {
        std::size_t sep = path.find('\\', start);
        std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (!decodeKeyComponent(part, component)) return fail("bad key name");
        if (++depth > kMaxKeyDepth) return fail("keys nested too deep");
        key = key->createSubkey(component);
        if (!key) return fail("bad key name");
        if (sep == std::string_view::npos) break;
        start = sep + 1;
      }
      current = key;
      continue;
    }
    // Values before the first key line have no key to go into.
    if (!current) return fail("value outside a key");
    std::string why;
    if (!parseValueLine(line, *current, &why)) return fail(why);
  }
  if (!sawMagic && !text.empty()) {
    if (error) *error = "not a registry file";
    return false;
  }
  // Empty text never enters the loop and gives an empty tree.
  return true;
}

void errorLine(const std::string& text) { std::fprintf(stderr, "registry: %s\n", text.c_str()); }

// Writes the whole buffer despite short writes and retries calls cut short by a signal; any other
// error returns false with errno kept for the caller's message.
bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates parents before dir, each with mode 0700. An existing directory is success; an existing
// non-directory sets ENOTDIR so the caller's strerror text says why. EEXIST from mkdir is accepted
// since another process may make the directory between stat and mkdir.
bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// "a/b/c" gives "a/b", "/a" gives "/", and a name without a slash gives ".".
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// ---- Key ----

bool isValidKeyName(std::string_view name) {
  // A backslash separates components in key lines and KeyStore paths, so it cannot be part of a
  // name.
  return !name.empty() && name.size() <= kMaxNameLength && name.find('\\') == std::string_view::npos;
}

// Compares regardless of order and ASCII case: equal counts, then each value and subkey of a is
// looked up by name in b and compared, recursively. The names of a and b themselves are not
// compared.
bool sameContents(const Key& a, const Key& b) {
  if (a.values().size() != b.values().size() || a.subkeys().size() != b.subkeys().size()) return false;
  for (const auto& [name, v] : a.values()) {
    const Value* w = b.value(name);
    if (!w || !(*w == v)) return false;
  }
  for (const auto& sub : a.subkeys()) {
    const Key* other = b.subkey(sub->name());
    if (!other || !sameContents(*sub, *other)) return false;
  }
  return true;
}

// to is cleared first and keeps its own name.
void copyContents(const Key& from, Key& to) {
  to.clear();
  for (const auto& [name, v] : from.values()) to.setValue(name, v);
  for (const auto& sub : from.subkeys())
    if (Key* k = to.createSubkey(sub->name())) copyContents(*sub, *k);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Hashes the lowered bytes so that names equal without regard to case meet in the same slot, as
// lookups require.
std::uint64_t foldedHash(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : s) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ull;
  return h;
}

// Probes linearly from the slot picked by the hash's low bits. A slot stores the entry's index
// plus one, so 0 marks an empty slot and ends the search. The high 32 bits are a tag that skips
// most string comparisons. The table is never more than half full, so an empty slot ends every
// probe.
template <class NameAt>
std::size_t indexFind(const NameIndex& index, std::string_view name, NameAt nameAt) {
  const std::uint64_t h = foldedHash(name);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const NameIndex::Slot& slot = index.slots[i];
    if (!slot.position) return kNone;
    if (slot.tag == tag && sameName(nameAt(slot.position - 1), name)) return slot.position - 1;
  }
}

// Takes the first empty slot from the home slot on; the half-full limit kept by indexBuild and
// indexAdd guarantees one.
void indexPut(NameIndex& index, std::string_view name, std::size_t position) {
  const std::uint64_t h = foldedHash(name);
  const std::size_t mask = index.slots.size() - 1;
  std::size_t i = h & mask;
  while (index.slots[i].position) i = (i + 1) & mask;
  index.slots[i] = {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(position + 1)};
  ++index.count;
}

// Makes the index for `size` names anew (none below the threshold).
template <class NameAt>
void indexBuild(NameIndex& index, std::size_t size, std::size_t threshold, NameAt nameAt) {
  index.slots.clear();
  index.count = 0;
  // Below the threshold the slots are released; an empty table makes the find functions scan
  // linearly.
  if (size < threshold) {
    index.slots.shrink_to_fit();
    return;
  }
  // A power of two, for the mask, of at least 2 * size + 2, so the table starts under half full:
  // 20 names give 16, then 32, then 64 slots.
  std::size_t n = 16;
  while (n < size * 2 + 2) n *= 2;
  index.slots.assign(n, {});
  for (std::size_t i = 0; i < size; ++i) indexPut(index, nameAt(i), i);
}

// Adds the name at `position` (the last one), growing the table as needed.
template <class NameAt>
void indexAdd(NameIndex& index, std::size_t position, std::size_t threshold, NameAt nameAt) {
  // Rebuilds when there is no table or one more entry would pass half: with 64 slots holding 32
  // names, the 33rd gives (32 + 1) * 2 = 66 > 64 and a rebuild into 128 slots. Below the threshold
  // the rebuild leaves the table empty again.
  if (index.slots.empty() || (index.count + 1) * 2 > index.slots.size())
    indexBuild(index, position + 1, threshold, nameAt);
  else
    indexPut(index, nameAt(position), position);
}

}  // namespace

// Uses the index when there is one and otherwise compares each name in order; both match without
// regard to ASCII case.
std::size_t Key::findSubkey(std::string_view name) const {
  if (!subkeyIndex_.slots.empty())
    return indexFind(subkeyIndex_, name, [this](std::size_t i) -> std::string_view { return subkeys_[i]->name(); });
  for (std::size_t i = 0; i < subkeys_.size(); ++i)
    if (sameName(subkeys_[i]->name(), name)) return i;
  return kNone;
}

std::size_t Key::findValue(std::string_view name) const {
  if (!valueIndex_.slots.empty())
    return indexFind(valueIndex_, name, [this](std::size_t i) -> std::string_view { return values_[i].first; });
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (sameName(values_[i].first, name)) return i;
  return kNone;
}

void Key::reindexSubkeys() {
  indexBuild(subkeyIndex_, subkeys_.size(), kIndexFrom,
             [this](std::size_t i) -> std::string_view { return subkeys_[i]->name(); });
}

void Key::reindexValues() {
  indexBuild(valueIndex_, values_.size(), kIndexFrom, [this](std::size_t i) -> std::string_view { return values_[i].first; });
}

Key* Key::subkey(std::string_view name) {
  std::size_t i = findSubkey(name);
  return i == kNone ? nullptr : subkeys_[i].get();
}

const Key* Key::subkey(std::string_view name) const { return const_cast<Key*>(this)->subkey(name); }

// A name matching an existing subkey without regard to ASCII case returns that key, keeping its
// spelling, so creating also opens; an invalid name gives null. New keys go last, which sets the
// order they are written in.
Key* Key::createSubkey(std::string_view name) {
  if (!isValidKeyName(name)) return nullptr;
  if (Key* k = subkey(name)) return k;
  // Owned through a unique_ptr, so a returned Key pointer stays valid while siblings are added or
  // removed, until this key is removed or its parent cleared.
  subkeys_.push_back(std::make_unique<Key>(std::string(name)));
  indexAdd(subkeyIndex_, subkeys_.size() - 1, kIndexFrom,
           [this](std::size_t i) -> std::string_view { return subkeys_[i]->name(); });
  return subkeys_.back().get();
}

bool Key::removeSubkey(std::string_view name) {
  std::size_t i = findSubkey(name);
  if (i == kNone) return false;
  subkeys_.erase(subkeys_.begin() + static_cast<std::ptrdiff_t>(i));
  // Erasing shifts the stored positions of every later subkey, so the index is rebuilt; it may
  // also be dropped if the count falls below kIndexFrom.
  reindexSubkeys();
  return true;
}

const Value* Key::value(std::string_view name) const {
  std::size_t i = findValue(name);
  return i == kNone ? nullptr : &values_[i].second;
}

// An existing value is replaced in place, keeping its position and its first spelling; a new name
// goes last. Value names, unlike key names, may be empty or hold backslashes: only the length is
// checked.
bool Key::setValue(std::string_view name, Value v) {
  if (name.size() > kMaxNameLength) return false;
  std::size_t i = findValue(name);
  if (i != kNone) {
    values_[i].second = std::move(v);
    return true;
  }
  values_.emplace_back(std::string(name), std::move(v));
  indexAdd(valueIndex_, values_.size() - 1, kIndexFrom,
           [this](std::size_t i) -> std::string_view { return values_[i].first; });
  return true;
}

bool Key::removeValue(std::string_view name) {
  std::size_t i = findValue(name);
  if (i == kNone) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  reindexValues();
  return true;
}

// Empty indexes make lookups scan linearly until enough entries are added again.
void Key::clear() {
  subkeys_.clear();
  values_.clear();
  subkeyIndex_ = {};
  valueIndex_ = {};
}

// Swaps everything but the names; each index travels with the list whose positions it stores.
void Key::swapContents(Key& other) {
  subkeys_.swap(other.subkeys_);
  values_.swap(other.values_);
  std::swap(subkeyIndex_, other.subkeyIndex_);
  std::swap(valueIndex_, other.valueIndex_);
}

// On failure root is cleared, so no partly read tree remains; on success root gains what text
// holds on top of anything already in it.
bool parseRegistryText(std::string_view text, Key& root, std::string* error) {
  // Editors may start a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The limit applies to the text after the mark is removed.
  if (text.size() > kMaxFileSize) {
    if (error) *error = "file too large";
    return false;
  }
  if (parseInto(text, root, error)) return true;
  root.clear();
  return false;
}

std::string formatRegistryText(const Key& root) {
  std::string out = kMagic;
  out += "\n; Settings of 3D Quillmoor Demo, written by its settings dialog.\n\n";
  std::string path;
  formatKey(out, root, path, 0);
  return out;
}

// ---- KeyStore ----

namespace {

// Computed on the first call only, empty if getcwd fails; the global below makes that first call
// happen during static initialization.
const std::string& startDirectory() {
  static const std::string dir = [] {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }();
  return dir;
}

// Taken as the program starts, before it changes its directory: a relative
// file name means one from where the user started it.
[[maybe_unused]] const std::string& gStartDirectory = startDirectory();

}  // namespace

KeyStore::KeyStore(std::string filePath) : path_(std::move(filePath)) {}

// Uses an environment override when set and non-empty; otherwise XDG_CONFIG_HOME only when
// absolute, else HOME/.config, else ./.config when HOME is unset or empty. A relative result is
// joined to the start directory, so with HOME unset the file stays where the program started even
// after it changes directory.
std::string KeyStore::defaultPath() {
  std::string path;
  const char* over = std::getenv("QUILLMOOR_REGISTRY_FILE");
  if (over && *over) {
    path = over;
  } else {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      base = std::string(home && *home ? home : ".") + "/.config";
    }
    path = base + "/3D Quillmoor Demo/registry.txt";
  }
  if (path[0] != '/' && !startDirectory().empty()) path = startDirectory() + "/" + path;
  return path;
}

// Follows symbolic links from path_, at most 40 hops, and stops at the first name that is not a
// link or whose link cannot be read. A relative target is joined to the link's directory:
// /c/x/registry.txt pointing to ../s.txt gives /c/x/../s.txt.
std::string KeyStore::targetPath() const {
  std::string path = path_;
  // As many links as the system itself follows; a loop is left for the
  // file operations to refuse.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char to[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), to, sizeof to);
    // A target that fills the whole buffer may be cut short, so the link is left as it is.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof to) return path;
    std::string next(to, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : directoryOf(path) + "/" + next;
  }
  return path;
}

namespace {

// Device, inode, size and modification time in nanoseconds together tell whether a path still
// holds the file read or written: a replacement by rename brings another inode, and a change in
// place a new size or time.
KeyStore::FileIdentity identityOf(const struct stat& st) {
  KeyStore::FileIdentity id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

// The file as it is now: its state (Loaded meaning only "read whole"), its
// identity, its text, and what went wrong.
struct FileRead {
  KeyStore::LoadState state = KeyStore::LoadState::Missing;
  KeyStore::FileIdentity identity;
  std::string text;
  std::string problem;
};

// Reads a whole file. A missing file gives Missing with no identity; one that cannot be opened, or
// is not a regular file, gives Unreadable yet still records the identity from stat so a later save
// can tell whether it changed. A size over kMaxFileSize gives Damaged without reading.
FileRead readFile(const std::string& path) {
  using State = KeyStore::LoadState;
  FileRead r;
  // Without blocking: a FIFO put in the file's place must not hang the program.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return r;
    r.state = State::Unreadable;
    r.problem = std::strerror(errno);
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) r.identity = identityOf(st);
    return r;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.state = State::Unreadable;
    r.problem = "not a regular file";
    if (::stat(path.c_str(), &st) == 0) r.identity = identityOf(st);
    return r;
  }
  r.identity = identityOf(st);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    r.state = State::Damaged;
    r.problem = "too large";
    return r;
  }
  r.text.reserve(static_cast<std::size_t>(st.st_size));
  // Reads to end of file in 64 KiB chunks; a read error discards the text, and a file that grew
  // past the limit while being read stops early.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.state = State::Unreadable;
      r.problem = std::strerror(errno);
      r.text.clear();
      break;
    }
    if (n == 0) {
      r.state = State::Loaded;
      break;
    }
    r.text.append(buf, static_cast<std::size_t>(n));
    if (r.text.size() > kMaxFileSize) {
      r.state = State::Loaded;  // the parser refuses it as too large
      break;
    }
  }
  ::close(fd);
  return r;
}

// Where a key of the other tree is, or would be: made only when something is
// to be written into it.
struct Target {
  // key is null while the key is absent from the other tree; parent is null only at the top, whose
  // key is given.
  Key* key;
  Target* parent;
  std::string_view name;
  // Makes the key on first need by first getting its parent, so a missing chain is created from
  // the top down; null when a parent cannot be made. name views a name in the tree being applied,
  // which must outlive this Target.
  Key* get() {
    if (!key && parent)
      if (Key* p = parent->get()) key = p->createSubkey(name);
    return key;
  }
};

// Value name that markRepair sets in the repairs tree to flag a key.
constexpr char kRepairMark[] = "repair";

// Applies to `theirs` what changed from `base` to `mine` (null `base`: the
// key is new): values set or removed, keys made or deleted. What did not
// change is left as `theirs` has it; so is a key that `repairs` marks where
// `theirs` no longer holds what `base` held.
void applyChanges(const Key* base, const Key& mine, Target& theirs, const Key* repairs) {
  // A key new in mine is created even when it holds nothing, so new empty keys reach the file.
  if (!base) theirs.get();
  // Values new in mine or different from base overwrite theirs; values mine left as base had them
  // keep what theirs holds.
  for (const auto& [name, v] : mine.values()) {
    const Value* was = base ? base->value(name) : nullptr;
    if (!was || !(*was == v))
      if (Key* t = theirs.get()) t->setValue(name, v);
  }
  // Deletions apply only where theirs still has the key; a key already gone is not created just to
  // delete in it.
  if (base && theirs.key) {
    for (const auto& [name, v] : base->values())
      if (!mine.value(name)) theirs.key->removeValue(name);
    for (const auto& sub : base->subkeys())
      if (!mine.subkey(sub->name())) theirs.key->removeSubkey(sub->name());
  }
  for (const auto& sub : mine.subkeys()) {
    const Key* was = base ? base->subkey(sub->name()) : nullptr;
    Key* now = theirs.key ? theirs.key->subkey(sub->name()) : nullptr;
    const Key* marks = repairs ? repairs->subkey(sub->name()) : nullptr;
    // A flagged key is skipped when base had it and theirs no longer holds what base held: if base
    // had a value 1 there and another program since saved 2, or removed the key, the repaired
    // contents are not forced over that.
    if (marks && marks->value(kRepairMark) && was && !(now && sameContents(*now, *was))) continue;
    // With now null, the child is created only if something below is to be written, so a key
    // another program deleted stays deleted unless mine changed it.
    Target child{now, &theirs, sub->name()};
    applyChanges(was, *sub, child, marks);
  }
}

// Values the program took though its file lacked them (defaults) count as
// read where the tree holds them and the file now has them too: writing them
// back unchanged then leaves what another program saved there.
void addTaken(const Key& taken, const Key& mine, const Key& theirs, Key& base) {
  // Each taken value held by both mine and theirs but missing from base is put into base, so
  // applyChanges writes mine's value only when it differs from the taken one, and a default left
  // unchanged keeps the file's value.
  for (const auto& [name, v] : taken.values())
    if (mine.value(name) && theirs.value(name) && !base.value(name)) base.setValue(name, v);
  for (const auto& sub : taken.subkeys()) {
    const Key* m = mine.subkey(sub->name());
    const Key* t = theirs.subkey(sub->name());
    if (!m || !t) continue;
    // Subkeys are followed only where both trees have them, and created in base as needed.
    if (Key* b = base.createSubkey(sub->name())) addTaken(*sub, *m, *t, *b);
  }
}

// Another program may be saving: waits for it, but not for ever.
constexpr int kLockWaitMs = 10000;

}  // namespace

// On any failure the tree is left empty so callers use defaults, and seen_ still records what was
// found so save can tell whether the file changed since. A missing file is silent; other failures
// write one line to standard error.
KeyStore::LoadState KeyStore::load() {
  root_.clear();
  taken_.clear();
  repairs_.clear();
  baseText_.clear();
  FileRead f = readFile(path_);
  seen_ = f.identity;
  switch (f.state) {
    case LoadState::Missing:
      return state_ = LoadState::Missing;
    case LoadState::Unreadable:
      errorLine("cannot read " + path_ + ": " + f.problem + "; using defaults");
      return state_ = LoadState::Unreadable;
    case LoadState::Damaged:
      errorLine(path_ + " is damaged (" + f.problem + "); using defaults");
      return state_ = LoadState::Damaged;
    case LoadState::Loaded:
      break;
  }
  std::string why;
  if (!parseRegistryText(f.text, root_, &why)) {
    errorLine(path_ + " is damaged (" + why + "); using defaults");
    return state_ = LoadState::Damaged;
  }
  // The exact text is kept, not a parsed copy, as the base later merges compare against.
  baseText_ = std::move(f.text);
  return state_ = LoadState::Loaded;
}

// Callers pass a fresh key; with no kept text, as after a failed load or a missing file, base
// stays empty.
void KeyStore::readBase(Key& base) const {
  if (!baseText_.empty()) parseRegistryText(baseText_, base, nullptr);
}

// Records the message in lastError_, logs it and returns false, so callers can return it directly.
bool KeyStore::failSave(const std::string& text) {
  lastError_ = text;
  errorLine(text);
  return false;
}

bool KeyStore::save() {
  lastError_.clear();
  // A file that is a link stays one: the file it names is written, and
  // locked where every program that uses that file locks it.
  const std::string target = targetPath();
  // Nothing changed, neither here nor in the file, since it was read or
  // written: it stays as it is, its comments and its order included.
  if (state_ == LoadState::Loaded) {
    struct stat st{};
    Key base("");
    readBase(base);
    // Both checks are needed: the identity shows the file is unchanged, and comparing the tree
    // with a fresh parse of the base shows nothing changed here. Pending repair flags are dropped
    // as there is nothing to write.
    if (::stat(target.c_str(), &st) == 0 && identityOf(st) == seen_ && sameContents(base, root_)) {
      repairs_.clear();
      return true;
    }
  }
  const std::string dir = directoryOf(target);
  if (!makeDirectories(dir))
    return failSave("cannot create the directory " + dir + ": " + std::strerror(errno) + "; settings not saved");
  // The lock is on a separate file because the target is replaced by rename and a lock on it would
  // stay with the old file.
  const std::string lock = target + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // A lock file left by another user, or made read-only: the lock works
    // through a descriptor open for reading just as well.
    int e = errno;
    fd = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // If the read-only open fails too, errno is set back to the first failure so the message gives
    // that reason.
    if (fd < 0) errno = e;
  }
  if (fd < 0)
    return failSave("cannot lock " + target + " (" + lock + ": " + std::strerror(errno) + "); settings not saved");
  // Polls for an exclusive lock every 10 ms; an interrupted call retries at once without counting,
  // and after about 1000 sleeps (kLockWaitMs) or any other error the save fails with the lock file
  // closed.
  for (int waited = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= kLockWaitMs) {
      std::string why = errno == EWOULDBLOCK ? std::string("held by another program") : std::strerror(errno);
      ::close(fd);
      return failSave("cannot lock " + target + " (" + lock + ": " + why + "); settings not saved");
    }
    ::usleep(10000);
    waited += 10;
  }
  bool ok = saveLocked(target);
  ::close(fd);  // releases the lock
  return ok;
}

// Decides what to write while the lock is held. If the file is the one last read or written, or
// was missing then and is missing now, the tree is written as it is; otherwise the file is read
// again and this store's changes since the base are merged onto it.
bool KeyStore::saveLocked(const std::string& target) {
  const std::string dir = directoryOf(target);
  FileIdentity current;
  struct stat st{};
  const bool found = ::stat(target.c_str(), &st) == 0;
  // Only ENOENT counts as missing; another stat error leaves found and missing both false, which
  // leads to the re-read below.
  const bool missing = !found && errno == ENOENT;
  if (found) current = identityOf(st);
  // Only the permission bits of a regular file are kept, to be put on the replacement.
  const mode_t oldMode = found && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0;

  // Unchanged since this store read or wrote it: the tree is what to write.
  // Otherwise this store's changes go onto what is there now.
  Key merged("");
  bool useMerged = false;
  bool setAside = false;
  // A file that could not be read is read again: what it holds may be
  // fine, only out of this program's reach, and is never set aside.
  if (state_ != LoadState::Unreadable && (found ? current == seen_ : missing && !seen_.exists)) {
    // A damaged file that is still the one loaded is renamed aside rather than overwritten.
    setAside = current.exists && state_ == LoadState::Damaged;
  } else {
    FileRead f = readFile(target);
    std::string why = f.problem;
    if (f.state == LoadState::Unreadable)
      return failSave("cannot read " + path_ + ": " + why + "; settings not saved, the file is left as it is");
    // A changed file that cannot be parsed now is refused rather than overwritten, since nothing
    // could be merged into it.
    if (f.state == LoadState::Loaded && !parseRegistryText(f.text, merged, &why)) f.state = LoadState::Damaged;
    if (f.state == LoadState::Damaged)
      return failSave(target + " changed since it was read and cannot be used now (" + why +
                      "); settings not saved, the file is left as it is");
    Key base("");
    readBase(base);
    // Taken defaults go into base first so they do not override the file's values; then mine's
    // changes since base are applied to merged.
    addTaken(taken_, root_, merged, base);
    Target top{&merged, nullptr, {}};
    applyChanges(&base, root_, top, &repairs_);
    // Nothing of this store's changes the file: it stays as it is, and is
    // what the tree holds from now on.
    Key theirs("");
    // merged began as a parse of f.text, so equal contents mean the merge added nothing: the file
    // is adopted as tree and base without writing it.
    if (parseRegistryText(f.text, theirs, nullptr) && sameContents(merged, theirs)) {
      root_.swapContents(merged);
      repairs_.clear();
      baseText_ = std::move(f.text);
      seen_ = f.identity;
      state_ = LoadState::Loaded;
      return true;
    }
    useMerged = true;
  }

  // The same text becomes baseText_ after a successful rename, so the kept base matches the file
  // byte for byte.
  std::string text = formatRegistryText(useMerged ? merged : root_);
  // More than a load reads back would set every setting aside next time.
  if (text.size() > kMaxFileSize)
    return failSave("cannot write " + target + ": the settings would take " + std::to_string(text.size() >> 20) +
                    " MB, more than the " + std::to_string(kMaxFileSize >> 20) +
                    " MB that are read back; settings not saved, the previous file is unchanged");

  std::string tmp;
  // tmp receives the new file's name, needed to unlink it on failure and to rename it into place.
  int fd = createReplacementFile(target, 0600, tmp);
  if (fd < 0) return failSave("cannot write " + target + ": " + std::strerror(errno) + "; settings not saved");
  // Held until the file has its place: while open, its lock tells a later
  // save that it is no leftover.
  struct Open {
    int fd;
    ~Open() { ::close(fd); }
  } open{fd};
  if (oldMode) ::fchmod(fd, oldMode);  // the user's permissions stay
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  // Saved before fstat, which could overwrite errno before the failure is reported.
  int e = errno;
  FileIdentity written;
  // Taken from the new file itself; rename keeps its inode and times, so it matches a later stat
  // of target. If fstat fails, written stays empty and the next save reads the file again.
  if (ok && ::fstat(fd, &st) == 0) written = identityOf(st);
  // Every failure from here removes the temporary file; the Open guard still closes the
  // descriptor.
  auto abandon = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    return failSave("cannot write " + target + ": " + why + "; settings not saved, the previous file is unchanged");
  };
  if (!ok) return abandon(std::strerror(e));

  if (setAside) {
    // Only a regular file is moved aside; lstat keeps a link in that place from counting as one,
    // and a missing target needs no moving.
    if (::lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return abandon("it is not a regular file");
      std::string aside = target + ".damaged";
      // Takes the first unused name: target.damaged, then target.damaged.1 up to
      // target.damaged.999, and gives up after that.
      for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) {
        if (n > 999) return abandon("no free name to keep the damaged file aside");
        aside = target + ".damaged." + std::to_string(n);
      }
      if (::rename(target.c_str(), aside.c_str()) != 0)
        return abandon(std::string("cannot keep the damaged file aside: ") + std::strerror(errno));
      errorLine("kept the damaged " + target + " aside as " + aside);
    }
  }
  // rename replaces the target in one step, so a reader sees either the old file or the whole new
  // one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(std::strerror(errno));
  // From here the store describes the file just written: the merged tree if one was made, the
  // written text as base and the new identity.
  if (useMerged) root_.swapContents(merged);
  repairs_.clear();
  baseText_ = std::move(text);
  seen_ = written;
  state_ = LoadState::Loaded;
  // Syncing the directory makes the rename itself durable; a failure here is ignored since the
  // file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // What saves that were killed left behind: none is running now.
  removeStaleReplacementFiles(target);
  return true;
}

// The flag lives in a separate tree, created along the path, and lasts until load or a save that
// succeeds clears it.
void KeyStore::markRepair(std::string_view path) {
  if (Key* k = createKeyIn(repairs_, path)) k->setValue(kRepairMark, Value::fromInteger(1));
}

Key* KeyStore::openKey(std::string_view path) { return openKeyIn(root_, path); }

// Walks backslash-separated components from root, skipping empty ones, so an empty path gives root
// and two backslashes count as one; null at the first missing component.
Key* KeyStore::openKeyIn(Key& root, std::string_view path) {
  Key* key = &root;
  std::size_t start = 0;
  while (key && start <= path.size()) {
    std::size_t sep = path.find('\\', start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (!part.empty()) key = key->subkey(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return key;
}

const Key* KeyStore::openKey(std::string_view path) const { return const_cast<KeyStore*>(this)->openKey(path); }

Key* KeyStore::createKey(std::string_view path) { return createKeyIn(root_, path); }

// Like openKeyIn but creates missing keys. Depth counts only non-empty components; a path deeper
// than kMaxKeyDepth or with an invalid component gives null, though keys already made along it
// remain.
Key* KeyStore::createKeyIn(Key& root, std::string_view path) {
  Key* key = &root;
  std::size_t start = 0;
  std::size_t depth = 0;
  while (key && start <= path.size()) {
    std::size_t sep = path.find('\\', start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (!part.empty()) {
      if (++depth > kMaxKeyDepth) return nullptr;
      key = key->createSubkey(part);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return key;
}

// The part before the last backslash names the parent, opened from the root (empty means the root
// itself), and the part after is removed from it with its whole subtree. A path ending in a
// backslash has an empty leaf and fails, as do a missing parent or leaf.
bool KeyStore::deleteKey(std::string_view path) {
  std::size_t sep = path.find_last_of('\\');
  std::string_view parent = sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
  std::string_view leaf = sep == std::string_view::npos ? path : path.substr(sep + 1);
  Key* p = openKey(parent);
  return p && !leaf.empty() && p->removeSubkey(leaf);
}

}  // namespace pf::registry
