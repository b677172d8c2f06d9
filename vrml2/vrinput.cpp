#include "vrml2/vrinput.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "platform/memfile.h"
#include "platform/paths.h"
#include "vrml2/gunzip.h"

namespace {

std::atomic<int> gTempCounter{0};

// Reads are one byte short of the block so the raw data stays NUL-terminated.
constexpr std::size_t kReadSize = VRInputBuffer::kRawSize - 1;
constexpr char kHeader[] = "#VRML V2.0 utf8";

// Byte classes of the line copy: dropped, kept, or a line end.
enum : unsigned char { kDrop = 0, kKeep = 1, kLineEnd = 2 };

struct CharTables {
  unsigned char lineClass[256];
  char lineChar[256];        // what a kept byte becomes (a tab becomes a blank)
  unsigned char wordEnd[256];
};

constexpr CharTables makeTables() {
  CharTables t{};
  for (int c = 0; c < 256; ++c) {
    t.lineClass[c] = (c >= 0x20 && c <= 0x7e) || c == '\t' ? kKeep : kDrop;
    t.lineChar[c] = c == '\t' ? ' ' : static_cast<char>(c);
    t.wordEnd[c] = 0;
  }
  t.lineClass[static_cast<unsigned char>('\r')] = kLineEnd;
  t.lineClass[static_cast<unsigned char>('\n')] = kLineEnd;
  for (unsigned char c : {'\0', ' ', '\t', ',', '"', '#', '[', ']', '{', '}'}) t.wordEnd[c] = 1;
  return t;
}

constexpr CharTables kTables = makeTables();

void* checkedRealloc(void* p, std::size_t n) {
  void* q = std::realloc(p, n);
  if (!q) throw std::bad_alloc();
  return q;
}

[[noreturn]] void tooLong(const char* what, std::int64_t line) {
  throw VRInputTooLong(std::string(what) + " " + std::to_string(line) + " is longer than " +
                       std::to_string(VRInputBuffer::kMaxLineLength >> 20) + " MB; file refused");
}

}  // namespace

// ---------------------------------------------------------------------------
// Number conversions in the "C" format.

namespace vrnum {

bool parseInteger(const char* b, const char* e, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  const char* p = b;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  if (p == e) return false;
  int base = 10;
  if (*p == '0') {
    if (e - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  std::uint64_t mag = 0;
  if (base == 10 && e - p <= 18) {
    // Short decimals, the common case, cannot overflow.
    for (const char* q = p; q < e; ++q) {
      unsigned d = static_cast<unsigned char>(*q) - '0';
      if (d > 9) return false;
      mag = mag * 10 + d;
    }
  } else {
    auto r = std::from_chars(p, e, mag, base);
    if (r.ptr != e || p == e) return false;
    if (r.ec == std::errc::result_out_of_range) mag = std::numeric_limits<std::uint64_t>::max();
    else if (r.ec != std::errc()) return false;
  }
  constexpr std::uint64_t kBig = std::uint64_t{1} << 63;
  std::int64_t v;
  if (neg)
    v = mag >= kBig ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  else
    v = mag >= kBig ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(mag);
  out = v < lo ? lo : v > hi ? hi : v;
  return true;
}

namespace {

// Sign and "0x" prefix handled here as strtod would; from_chars takes the rest.
template <class T>
bool parseReal(const char* b, const char* e, T& out) {
  const char* p = b;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  if (p == e || *p == '+' || *p == '-') return false;
  if constexpr (std::is_same_v<T, double>) {
    // Plain decimals of at most 15 digits and 22 decimal places convert
    // exactly: both operands are exact doubles and one division rounds
    // correctly, as from_chars would.
    if (e - p <= 16) {
      std::uint64_t m = 0;
      int digits = 0, places = 0;
      bool point = false, plain = true;
      for (const char* q = p; q < e; ++q) {
        unsigned d = static_cast<unsigned char>(*q) - '0';
        if (d <= 9) {
          m = m * 10 + d;
          ++digits;
          places += point;
        } else if (*q == '.' && !point) {
          point = true;
        } else {
          plain = false;
          break;
        }
      }
      if (plain && digits > 0 && digits <= 15) {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v = static_cast<double>(m) / kPow10[places];
        out = neg ? -v : v;
        return true;
      }
    }
  }
  std::chars_format fmt = std::chars_format::general;
  if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    fmt = std::chars_format::hex;
    p += 2;
  }
  T v{};
  auto r = std::from_chars(p, e, v, fmt);
  if (r.ptr != e) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the type's range: the exponent's sign tells overflow from
    // underflow; without one, significant digits before the point do.
    const char expChar = fmt == std::chars_format::hex ? 'p' : 'e';
    bool big = false;
    const char* q = p;
    for (; q < e && *q != '.' && (*q | 0x20) != expChar; ++q)
      if (*q != '0') big = true;
    while (q < e && (*q | 0x20) != expChar) ++q;
    if (q < e) big = !(q + 1 < e && q[1] == '-');
    v = big ? std::numeric_limits<T>::infinity() : T(0);
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

}  // namespace

bool parseDouble(const char* b, const char* e, double& out) {
  double d;
  if (parseReal(b, e, d)) {
    out = d;
    return true;
  }
  return false;
}

bool parseLongDouble(const char* b, const char* e, long double& out) { return parseReal(b, e, out); }

}  // namespace vrnum

// ---------------------------------------------------------------------------
// The budget of a load.

std::size_t VRLoadBudget::bytesPerWorld = VRLoadBudget::kBytesPerWorld;
std::size_t VRLoadBudget::limit = std::numeric_limits<std::size_t>::max();
std::size_t VRLoadBudget::used = 0;

bool VRLoadBudget::inForce() { return limit != std::numeric_limits<std::size_t>::max(); }

std::string VRLoadBudget::shortOf(std::size_t bytes) {
  return "the world needs more than " + std::to_string(bytes >> 20) + " MB of memory";
}

void VRLoadBudget::exceeded() { throw VRWorldTooLarge(shortOf() + "; file refused"); }

VRBudgetScope::VRBudgetScope(std::size_t& used)
    : world_(used), nested_(VRLoadBudget::inForce()), limit_(VRLoadBudget::limit), used_(VRLoadBudget::used) {
  if (!nested_) {
    VRLoadBudget::limit = VRLoadBudget::bytesPerWorld;
    VRLoadBudget::used = used;
  }
  start_ = VRLoadBudget::used;
}

VRBudgetScope::~VRBudgetScope() {
  if (forget_) VRLoadBudget::used = start_;
  if (nested_) return;
  world_ = VRLoadBudget::used;
  VRLoadBudget::limit = limit_;
  VRLoadBudget::used = used_;
}

// ---------------------------------------------------------------------------
// The input.

std::string VRInput::makeTempWorldName() {
  int n = gTempCounter.fetch_add(1) + 1;
  return "kzr" + std::to_string(n) + ".wrl";
}

bool refuseIrregularFile(const std::string& name) {
  if (name.empty() || pf::isRegularFile(name)) return false;
  // A name that does not exist is left to the open, which reports it.
  struct stat st;
  if (stat(pf::resolvePath(name).c_str(), &st) != 0) return false;
  std::fprintf(stderr, "%s is not a regular file; not read\n", name.c_str());
  return true;
}

namespace {

void allocateBuffers(VRInputBuffer& b) {
  b.raw = static_cast<unsigned char*>(checkedRealloc(nullptr, VRInputBuffer::kRawSize));
  b.raw[0] = 0;
  b.line = static_cast<char*>(checkedRealloc(nullptr, VRInputBuffer::kLineStep));
  b.line[0] = 0;
  b.lineCapacity = VRInputBuffer::kLineStep;
  b.scan = b.line;
}

}  // namespace

VRInput::VRInput(const char* text, std::size_t size) : b_(new VRInputBuffer) {
  try {
    allocateBuffers(*b_);
    // An empty buffer cannot be opened; it holds no header either.
    if (size > 0) b_->file = fmemopen(const_cast<char*>(text), size, "r");
  } catch (...) {
    std::free(b_->line);
    std::free(b_->raw);
    delete b_;
    throw;
  }
}

VRInput::VRInput(const std::string& fileName) : b_(new VRInputBuffer) {
  try {
    allocateBuffers(*b_);
    if (refuseIrregularFile(fileName)) return;
    b_->tempName = makeTempWorldName();
    UnpackFailure failure = UnpackFailure::None;
    // Within a world's budget the text may take only the room left.
    const std::size_t room =
        VRLoadBudget::inForce() ? VRLoadBudget::room() : std::numeric_limits<std::size_t>::max();
    if (gunzipToMemoryFile(fileName, b_->tempName, &failure, room) == 0) {
      b_->file = pf::openFile(b_->tempName.c_str(), "rb");
    } else {
      b_->tempName.clear();
      if (failure == UnpackFailure::PastRoom) VRLoadBudget::exceeded();
      // Too large or damaged: as it stands the file is no better, only slower.
      if (failure != UnpackFailure::Refused) b_->file = pf::openFile(fileName.c_str(), "rb");
    }
  } catch (...) {
    if (b_->file) std::fclose(b_->file);
    if (!b_->tempName.empty()) pf::removeMemoryFile(b_->tempName);
    std::free(b_->line);
    std::free(b_->raw);
    delete b_;
    throw;
  }
}

VRInput::~VRInput() {
  VRLoadBudget::release(b_->charged);
  if (b_->file) std::fclose(b_->file);
  // Only the memory file: a disk file of that name is somebody else's.
  if (!b_->tempName.empty() && !pf::removeMemoryFile(b_->tempName)) std::fputs("tmpFile not removed\n", stderr);
  std::free(b_->line);
  std::free(b_->raw);
  delete b_;
}

bool VRInput::readBlock() {
  std::size_t n = b_->file ? std::fread(b_->raw, 1, kReadSize, b_->file) : 0;
  b_->raw[n] = 0;
  b_->rawPos = 0;
  b_->rawEnd = n;
  b_->lastRead = n;
  return n > 0;
}

// Consumes every CR and LF that follows, also across blocks, so a CR LF pair
// split by a block boundary ends one line only. Each line end after the
// first is a blank line, which the line numbers count.
bool VRInput::skipLineEnds() {
  VRInputBuffer& b = *b_;
  std::int64_t ends = 0;
  bool afterCr = false;
  for (;;) {
    if (b.rawPos == b.rawEnd && !readBlock()) break;
    unsigned char c = b.raw[b.rawPos];
    if (c == '\n') {
      if (!afterCr) ++ends;
      afterCr = false;
    } else if (c == '\r') {
      ++ends;
      afterCr = true;
    } else {
      b.blankLines += ends > 0 ? ends - 1 : 0;
      return true;
    }
    ++b.rawPos;
  }
  b.blankLines += ends > 0 ? ends - 1 : 0;
  return false;
}

bool VRInput::fillLine() {
  VRInputBuffer& b = *b_;
  b.line[0] = 0;
  b.scan = b.line;
  if (b.lastRead == 0) return false;
  for (;;) {
    b.lineNumber += b.blankLines;
    b.blankLines = 0;
    std::size_t len = 0;
    bool atEnd = false;
    for (;;) {
      if (b.rawPos == b.rawEnd && !readBlock()) {
        atEnd = true;
        break;
      }
      const unsigned char* p = b.raw + b.rawPos;
      const unsigned char* e = b.raw + b.rawEnd;
      std::size_t need = len + static_cast<std::size_t>(e - p) + 1;
      if (need > b.lineCapacity) {
        if (len > VRInputBuffer::kMaxLineLength) tooLong("line", b.lineNumber + 1);
        // Room for the rest of the block at once, in 64 KB steps; doubling
        // keeps a long line from costing a copy of itself per block.
        constexpr std::size_t kStep = VRInputBuffer::kLineStep;
        std::size_t cap = std::max(need, std::min(b.lineCapacity * 2, VRInputBuffer::kMaxLineLength + kStep));
        cap = (cap + kStep - 1) / kStep * kStep;
        b.line = static_cast<char*>(checkedRealloc(b.line, cap));
        b.lineCapacity = cap;
      }
      char* d = b.line + len;
      // Eight printable bytes at a time; a word holding anything else goes
      // byte by byte.
      constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255, kHigh = kOnes * 128;
      while (p < e) {
        if (e - p >= 8) {
          std::uint64_t x;
          std::memcpy(&x, p, 8);
          std::uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;           // a byte < 0x20
          std::uint64_t above = ((x + kOnes * (127 - 0x7e)) | x) & kHigh;  // a byte > 0x7e
          if (!(below | above)) {
            std::memcpy(d, p, 8);
            d += 8;
            p += 8;
            continue;
          }
        }
        unsigned char c = *p;
        unsigned char k = kTables.lineClass[c];
        if (k == kLineEnd) break;
        *d = kTables.lineChar[c];
        d += k;
        ++p;
      }
      len = static_cast<std::size_t>(d - b.line);
      b.rawPos = static_cast<std::size_t>(p - b.raw);
      if (p < e) break;  // stopped at a line end
    }
    if (len > VRInputBuffer::kMaxLineLength) tooLong("line", b.lineNumber + 1);
    if (!atEnd) atEnd = !skipLineEnds();
    b.line[len] = 0;
    b.scan = b.line;
    ++b.lineNumber;
    if (len > 0) return true;
    if (atEnd) return false;
  }
}

bool VRInput::checkHeader() {
  VRInputBuffer& b = *b_;
  if (!b.file) return false;
  std::rewind(b.file);
  b.rawPos = b.rawEnd = 0;
  b.raw[0] = 0;
  b.lastRead = 1;
  b.lineNumber = 0;
  b.blankLines = 0;
  b.token.clear();
  b.openDepth = 0;
  b.open.clear();
  b.closed.clear();
  b.endReported = false;
  if (!fillLine()) return false;
  if (std::strncmp(b.line, kHeader, sizeof kHeader - 1) != 0) return false;
  // The unpacked text stays in memory while it is read.
  if (b.charged == 0 && !b.tempName.empty())
    if (auto text = pf::memoryFileData(b.tempName); text && !text->empty()) {
      VRLoadBudget::charge(text->size());
      b.charged = text->size();
    }
  nextToken();
  return true;
}

void VRInput::noteBracket(char c, const std::string& before) {
  VRInputBuffer& b = *b_;
  if (c == '[' || c == '{') {
    if (static_cast<std::size_t>(b.openDepth++) >= VRInputBuffer::kOpenShown) return;
    // What the bracket belongs to: the word before it (a node type or a
    // field), or after "]" that of the list it closed (a PROTO's body
    // follows its interface).
    const std::string& word = before == "]" ? b.closed : before;
    std::string what;
    if (!word.empty() && !std::strchr("[]{}", word[0]))
      what.assign(word, 0, std::min<std::size_t>(word.size(), 64)) += ' ';
    b.open.push_back(what + c);
  } else if (b.openDepth > 0) {
    if (static_cast<std::size_t>(--b.openDepth) >= VRInputBuffer::kOpenShown) return;
    b.closed = std::move(b.open.back());
    b.closed.resize(b.closed.size() > 2 ? b.closed.size() - 2 : 0);
    b.open.pop_back();
  }
}

void VRInput::reportOpenAtEnd() {
  VRInputBuffer& b = *b_;
  if (b.openDepth == 0 || b.endReported) return;
  b.endReported = true;
  std::string what;
  for (const std::string& o : b.open) (what += ' ') += o;
  if (static_cast<std::size_t>(b.openDepth) > b.open.size())
    what += " and " + std::to_string(b.openDepth - static_cast<std::int64_t>(b.open.size())) + " more";
  const char* colon = b.fileInMessages.empty() ? "" : ": ";
  std::fprintf(stderr, "%s%s%lld File ends inside%s; read up to there\n", b.fileInMessages.c_str(), colon,
               static_cast<long long>(b.lineNumber), what.c_str());
}

bool VRInput::nextToken() {
  VRInputBuffer& b = *b_;
  // The token stays until the next one replaces it, also across line ends:
  // a bracket reads it as the word it belongs to.
  for (;;) {
    const char* s = b.scan;
    while (*s == ' ' || *s == ',') ++s;
    char c = *s;
    switch (c) {
      case '\0':
      case '#':
        b.scan = s;
        if (!fillLine()) {
          b.token.clear();
          reportOpenAtEnd();
          return false;
        }
        continue;
      case '[':
      case ']':
      case '{':
      case '}':
        noteBracket(c, b.token);
        b.token.assign(1, c);
        b.scan = s + 1;
        return true;
      case '"': {
        // A backslash always takes the next character with it, so an escaped
        // quote never closes the string and an escaped backslash cannot
        // escape the closing quote. The string may run over several lines; a
        // backslash that ends a line escapes the line break, not the next line.
        b.token.assign(1, '"');
        const char* p = s + 1;
        bool escaped = false;
        for (;;) {
          const char* q = p;
          for (; *q; ++q) {
            if (escaped) {
              escaped = false;
            } else if (*q == '\\') {
              escaped = true;
            } else if (*q == '"') {
              b.token.append(p, static_cast<std::size_t>(q + 1 - p));
              b.scan = q + 1;
              return true;
            }
          }
          b.token.append(p, static_cast<std::size_t>(q - p));
          if (b.token.size() > VRInputBuffer::kMaxLineLength) tooLong("a string reaching line", b.lineNumber);
          if (!fillLine()) return true;  // input ended inside the string
          p = b.scan;
          escaped = false;
        }
      }
      default: {
        const char* w = s + 1;
        while (!kTables.wordEnd[static_cast<unsigned char>(*w)]) ++w;
        b.token.assign(s, static_cast<std::size_t>(w - s));
        b.scan = w;
        return true;
      }
    }
  }
}

bool VRInput::skipBlock() {
  std::int64_t depth = 1;
  while (hasToken()) {
    const std::string& t = b_->token;
    if (t.size() == 1) {
      if (t[0] == '[' || t[0] == '{') ++depth;
      else if (t[0] == ']' || t[0] == '}') --depth;
    }
    nextToken();
    if (depth == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Typed reads.

bool readVRName(VRInput& in, VRName& value) {
  if (!in.hasToken()) {
    std::fputs("No data for VRName\n", stderr);
    in.nextToken();
    return false;
  }
  value = in.token();
  in.nextToken();
  if (value[0] == '"') {
    while (value.back() != '"' && in.hasToken()) {
      value += ' ';
      value += in.token();
      in.nextToken();
    }
  }
  return true;
}

bool readVRTime(VRInput& in, VRTime& value) {
  if (!in.hasToken()) return false;
  const std::string& t = in.token();
  long double v;
  bool ok = vrnum::parseLongDouble(t.data(), t.data() + t.size(), v);
  if (ok) value = v;
  else std::fprintf(stderr, "%lld Illegal value for VRTime: %s\n", static_cast<long long>(in.lineNumber()), t.c_str());
  in.nextToken();
  return ok;
}

bool readVRInt(VRInput& in, VRInt& value) {
  if (!in.hasToken()) return false;
  const std::string& t = in.token();
  std::int64_t v;
  bool ok = vrnum::parseInteger(t.data(), t.data() + t.size(), std::numeric_limits<VRInt>::min(),
                                std::numeric_limits<VRInt>::max(), v);
  if (ok) value = static_cast<VRInt>(v);
  else std::fprintf(stderr, "%lld Illegal value for VRInt: %s\n", static_cast<long long>(in.lineNumber()), t.c_str());
  in.nextToken();
  return ok;
}

bool readVRFloat(VRInput& in, VRFloat& value) {
  if (!in.hasToken()) return false;
  const std::string& t = in.token();
  double d;
  bool ok = vrnum::parseDouble(t.data(), t.data() + t.size(), d);
  if (ok) {
    // Round to float as IEEE does, without converting an out-of-range double.
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    double a = std::fabs(d);
    if (a > FLT_MAX && a < kOverflow) value = d > 0 ? FLT_MAX : -FLT_MAX;
    else if (a >= kOverflow && !std::isnan(d)) value = d > 0 ? HUGE_VALF : -HUGE_VALF;
    else value = static_cast<float>(d);
  } else {
    std::fprintf(stderr, "%lld Illegal value for VRFloat: %s %s\n", static_cast<long long>(in.lineNumber()),
                 t.c_str(), in.currentLine());
  }
  in.nextToken();
  return ok;
}

bool readVRBool(VRInput& in, VRBool& value) {
  if (!in.hasToken()) return false;
  const std::string& t = in.token();
  std::int64_t v;
  bool ok = false;
  // Read as a long, so a rejected number is reported as written.
  if (vrnum::parseInteger(t.data(), t.data() + t.size(), std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), v)) {
    if (v == 0 || v == 1) {
      value = v == 1;
      ok = true;
    } else {
      std::fprintf(stderr, "%lld Illegal value for VRBool: %lld (must be 0 or 1)\n",
                   static_cast<long long>(in.lineNumber()), static_cast<long long>(v));
    }
  } else if (t == "TRUE") {
    value = true;
    ok = true;
  } else if (t == "FALSE") {
    value = false;
    ok = true;
  } else {
    std::fprintf(stderr, "%lld Illegal value for VRBool: %s (must be TRUE or FALSE)\n",
                 static_cast<long long>(in.lineNumber()), t.c_str());
  }
  in.nextToken();
  return ok;
}
