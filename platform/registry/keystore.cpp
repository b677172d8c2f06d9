#include "platform/registry/keystore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pf::registry {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

const char kMagic[] = "QUILLMOOR-REGISTRY 1";
const char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- writing ----

void appendKeyComponent(std::string& out, std::string_view name) {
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

void formatKey(std::string& out, const Key& key, std::string& path, std::size_t depth) {
  std::size_t mark = path.size();
  if (depth > 0) {
    if (depth > 1) path += '\\';
    appendKeyComponent(path, key.name());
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

  bool quoted(std::string& out, std::string* error) {
    if (!eat('"')) return fail(error, "expected a quoted text");
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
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

  static bool fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
  }
};

bool decodeKeyComponent(std::string_view in, std::string& out) {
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
    std::size_t n = 0;
    while (n < rest.size() && (rest[n] == '-' || (rest[n] >= '0' && rest[n] <= '9'))) ++n;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, v.integer);
    if (ec != std::errc() || ptr != rest.data() + n || n == 0)
      return LineParser::fail(error, "bad integer");
    p.i += n;
  } else if (p.eatWord("binary:")) {
    v.type = ValueType::Binary;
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
  if (!p.atEnd()) return LineParser::fail(error, "unexpected text after the value");
  key.setValue(name, std::move(v));
  return true;
}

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
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& what) {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    if (!sawMagic) {
      if (line != kMagic) return fail("not a registry file");
      sawMagic = true;
      continue;
    }
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';' || line[first] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad key line");
      std::string_view path = line.substr(1, line.size() - 2);
      Key* key = &root;
      std::size_t depth = 0;
      std::size_t start = 0;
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
    if (!current) return fail("value outside a key");
    std::string why;
    if (!parseValueLine(line, *current, &why)) return fail(why);
  }
  if (!sawMagic && !text.empty()) {
    if (error) *error = "not a registry file";
    return false;
  }
  return true;
}

void errorLine(const std::string& text) { std::fprintf(stderr, "registry: %s\n", text.c_str()); }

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

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// ---- Key ----

bool isValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find('\\') == std::string_view::npos;
}

Key* Key::subkey(std::string_view name) {
  for (auto& k : subkeys_)
    if (sameName(k->name(), name)) return k.get();
  return nullptr;
}

const Key* Key::subkey(std::string_view name) const { return const_cast<Key*>(this)->subkey(name); }

Key* Key::createSubkey(std::string_view name) {
  if (!isValidKeyName(name)) return nullptr;
  if (Key* k = subkey(name)) return k;
  subkeys_.push_back(std::make_unique<Key>(std::string(name)));
  return subkeys_.back().get();
}

bool Key::removeSubkey(std::string_view name) {
  for (auto it = subkeys_.begin(); it != subkeys_.end(); ++it)
    if (sameName((*it)->name(), name)) {
      subkeys_.erase(it);
      return true;
    }
  return false;
}

const Value* Key::value(std::string_view name) const {
  for (const auto& [n, v] : values_)
    if (sameName(n, name)) return &v;
  return nullptr;
}

bool Key::setValue(std::string_view name, Value v) {
  if (name.size() > kMaxNameLength) return false;
  for (auto& [n, old] : values_)
    if (sameName(n, name)) {
      old = std::move(v);
      return true;
    }
  values_.emplace_back(std::string(name), std::move(v));
  return true;
}

bool Key::removeValue(std::string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (sameName(it->first, name)) {
      values_.erase(it);
      return true;
    }
  return false;
}

void Key::clear() {
  subkeys_.clear();
  values_.clear();
}

bool parseRegistryText(std::string_view text, Key& root, std::string* error) {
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

KeyStore::KeyStore(std::string filePath) : path_(std::move(filePath)) {}

std::string KeyStore::defaultPath() {
  const char* over = std::getenv("QUILLMOOR_REGISTRY_FILE");
  if (over && *over) return over;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/3D Quillmoor Demo/registry.txt";
}

KeyStore::LoadState KeyStore::load() {
  root_.clear();
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return state_ = LoadState::Missing;
    errorLine("cannot read " + path_ + ": " + std::strerror(errno) + "; using defaults");
    return state_ = LoadState::Unreadable;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errorLine("cannot read " + path_ + ": not a regular file; using defaults");
    return state_ = LoadState::Unreadable;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    errorLine(path_ + " is damaged (too large); using defaults");
    return state_ = LoadState::Damaged;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errorLine("cannot read " + path_ + ": " + std::strerror(e) + "; using defaults");
      return state_ = LoadState::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileSize) break;
  }
  ::close(fd);
  std::string why;
  if (!parseRegistryText(text, root_, &why)) {
    errorLine(path_ + " is damaged (" + why + "); using defaults");
    return state_ = LoadState::Damaged;
  }
  return state_ = LoadState::Loaded;
}

bool KeyStore::save() {
  const std::string dir = directoryOf(path_);
  if (!makeDirectories(dir)) {
    errorLine("cannot create the directory " + dir + ": " + std::strerror(errno) + "; settings not saved");
    return false;
  }
  std::string tmp = path_ + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    errorLine("cannot write " + path_ + ": " + std::strerror(errno) + "; settings not saved");
    return false;
  }
  const std::string text = formatRegistryText(root_);
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  auto abandon = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    errorLine("cannot write " + path_ + ": " + why + "; settings not saved, the previous file is unchanged");
    return false;
  };
  if (!ok) return abandon(std::strerror(e));

  if (state_ == LoadState::Damaged || state_ == LoadState::Unreadable) {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return abandon("it is not a regular file");
      std::string aside = path_ + ".damaged";
      for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) {
        if (n > 999) return abandon("no free name to keep the damaged file aside");
        aside = path_ + ".damaged." + std::to_string(n);
      }
      if (::rename(path_.c_str(), aside.c_str()) != 0)
        return abandon(std::string("cannot keep the damaged file aside: ") + std::strerror(errno));
      errorLine("kept the damaged " + path_ + " aside as " + aside);
    }
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return abandon(std::strerror(errno));
  state_ = LoadState::Loaded;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

Key* KeyStore::openKey(std::string_view path) {
  Key* key = &root_;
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

Key* KeyStore::createKey(std::string_view path) {
  Key* key = &root_;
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

bool KeyStore::deleteKey(std::string_view path) {
  std::size_t sep = path.find_last_of('\\');
  std::string_view parent = sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
  std::string_view leaf = sep == std::string_view::npos ? path : path.substr(sep + 1);
  Key* p = openKey(parent);
  return p && !leaf.empty() && p->removeSubkey(leaf);
}

}  // namespace pf::registry
