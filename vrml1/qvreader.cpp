/*
 * Reads VRML 1.0 text one character at a time from a single FILE, through a ring buffer shared by
 * the whole process. Before the first character is handed out, it checks the header. nextChar is
 * the one source of characters: it serves put-back text first, then the ring, and it counts lines
 * and line length as it goes. When a line grows too long or the read budget is passed, it refuses
 * the file and ends the input. skipSpace, readText, readName and the numeric reads all build on
 * nextChar and unreadChar, and numerals gather in a fixed scan buffer before conversion. setFile
 * must come before reading each file, because it resets the shared ring, the line count and the
 * budget.
 */
#include "vrml1/qvreader.h"

#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One ring for the whole process: only one file is read at a time.
constexpr std::int64_t kRingSize = 128000;
// A refill reads at most this many bytes and never runs past the ring's end: at ring offset 100000
// it asks for min(64000, 28000) = 28000 bytes.
constexpr std::int64_t kBlockSize = 64000;
// readPos and fillPos count bytes consumed and filled since setFile, and ring offsets are these
// counts modulo kRingSize. A refill happens only when readPos equals fillPos, so it never
// overwrites unread bytes.
unsigned char ring[kRingSize];
std::int64_t readPos = 0;
std::int64_t fillPos = 0;
bool endOfInput = false;

// Character classes of the default ASCII locale; bytes from 128 up have none.
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the character c at that ring position ends a line: a line feed, a
// carriage return, or the pair of both, which counts at its line feed.
bool endsLine(int c, std::int64_t pos) {
  if (c == '\r') return true;
  if (c != '\n') return false;
  // In a "\r\n" pair the carriage return already counted the line, so the line feed after it does
  // not. At position 0 there is no earlier byte to look at.
  return pos == 0 || ring[(pos - 1) % kRingSize] != '\r';
}

constexpr std::size_t kMessageMax = 10000;

locale_t cLocale() {
  // Made once and never freed; strtod_l uses it so that '.' is the decimal point whatever locale
  // the process has.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

std::size_t QvReader::maxLineLength = QvReader::kMaxLineLength;
std::size_t QvReadBudget::bytesPerFile = QvReadBudget::kBytesPerFile;
std::size_t QvReadBudget::used = 0;

namespace {

// Shifting by 20 gives whole mebibytes, rounded down.
std::string longerThan(const char* what, int line) {
  return std::string(what) + " longer than " + std::to_string(QvReader::kMaxLineLength >> 20) +
         " MB near line " + std::to_string(line);
}

}  // namespace

// Reports the message together with the reader's current line, unless the reader has already
// refused the file.
void postReadError(const QvReader* reader, const char* format, ...) {
  // What breaks off after a refusal is no news.
  if (reader && reader->refused()) return;
  char message[kMessageMax];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);  // longer messages are cut
  va_end(args);
  QvText where;
  if (reader) reader->location(where);
  std::fprintf(stderr, "VRML read error: %s\n%s\n", message, where.getString());
}

void postDebugError(const char* operation, const char* format, ...) {
  char message[kMessageMax];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stderr, "VRML error in %s(): %s\n", operation, message);
}

QvReader::QvReader() { setFile(stdin); }

void QvReader::setFile(FILE* file) {
  file_ = file;
  line_ = 1;
  version = 1.0f;
  headerRead_ = false;
  headerValid_ = true;
  putBack_.makeEmpty();
  putBackIndex_ = -1;
  lineLength_ = 0;
  refused_ = false;
  depth = 0;
  readPos = 0;
  fillPos = 0;
  endOfInput = false;
  // The text itself is held in memory while it is read.
  QvReadBudget::used = 0;
  textBytes_ = 0;
  // stdin is not measured, so its textBytes_ stays 0. For other files the size comes from seeking
  // to the end and back to where the file stood. If ftell fails or the size is 0, nothing is
  // charged.
  if (file && file != stdin) {
    const long at = std::ftell(file);
    if (at >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
      const long size = std::ftell(file);
      if (size > 0) {
        textBytes_ = static_cast<std::size_t>(size);
        QvReadBudget::charge(textBytes_);
      }
      std::fseek(file, at, SEEK_SET);
    }
  }
}

// Returns false with c set to kEof at the end of input, after a refusal, or when the header is
// invalid.
bool QvReader::nextChar(int& c) {
  if (putBackIndex_ >= 0) {
    if (static_cast<std::size_t>(putBackIndex_) < putBack_.getLength()) {
      c = static_cast<unsigned char>(putBack_.getString()[putBackIndex_++]);
      return true;
    }
    putBack_.makeEmpty();
    putBackIndex_ = -1;
  }
  c = kEof;
  // verifyHeader calls nextChar itself; it sets headerRead_ first, so this branch runs only once.
  if (!headerRead_ && !verifyHeader()) return false;
  if (!headerValid_ || endOfInput) return false;
  if (readPos == fillPos && file_) {
    std::int64_t at = fillPos % kRingSize;
    std::size_t want = static_cast<std::size_t>(std::min(kBlockSize, kRingSize - at));
    // A short or failed fread adds nothing, so readPos < fillPos stays false below and the input
    // ends.
    fillPos += static_cast<std::int64_t>(std::fread(ring + at, 1, want, file_));
  }
  if (readPos < fillPos) {
    c = ring[readPos % kRingSize];
    // The line count rises as the line end is read, so anything reported after a line end names
    // the next line.
    if (endsLine(c, readPos)) ++line_;
    ++readPos;
    if (c == '\r' || c == '\n') {
      lineLength_ = 0;
    } else if (++lineLength_ > maxLineLength) {
      refuse(longerThan("a line", line_));
      c = kEof;
      return false;
    }
    // The budget is checked on every character, because readText can pass it with a charge between
    // reads.
    if (!withinBudget()) {
      c = kEof;
      return false;
    }
    return true;
  }
  endOfInput = true;
  return false;
}

bool QvReader::withinBudget() {
  if (QvReadBudget::used <= QvReadBudget::bytesPerFile) return true;
  refuse(VRLoadBudget::shortOf(QvReadBudget::bytesPerFile));
  return false;
}

// Prints only the first refusal. Setting endOfInput makes every later nextChar return false.
void QvReader::refuse(const std::string& why) {
  if (!refused_) std::fprintf(stderr, "VRML 1.0 world refused: %s\n", why.c_str());
  refused_ = true;
  endOfInput = true;
}

// kEof is ignored, so callers can unread whatever nextChar gave them. While put-back text is
// active, this only steps its index back.
void QvReader::unreadChar(int c) {
  if (c == kEof) return;
  if (putBackIndex_ >= 0) {
    if (putBackIndex_ > 0) --putBackIndex_;
    return;
  }
  if (readPos > 0) {
    --readPos;
    ring[readPos % kRingSize] = static_cast<unsigned char>(c);
    // endsLine looks at the same neighbouring byte it saw when the character was read, so this
    // undoes exactly the increment made then.
    if (endsLine(c, readPos)) --line_;
    if (lineLength_ > 0 && c != '\r' && c != '\n') --lineLength_;
  }
}

// Replaces any pending put-back text; nextChar serves it before the ring.
void QvReader::unreadText(const char* s) {
  putBack_ = s;
  putBackIndex_ = 0;
}

bool QvReader::atEnd() const { return endOfInput; }

void QvReader::location(QvText& out) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\tOccurred at line %3d", line_);
  out = buf;
}

// The whole first line must equal "#VRML V1.0 ascii". Characters past 255 are dropped, and a line
// that does not start with '#' gets its first character unread. "#VRML V2.0 utf8" sets version to
// 0 and posts the error.
bool QvReader::verifyHeader() {
  headerRead_ = true;
  constexpr std::size_t kLineMax = 256;
  std::string line;
  int c;
  bool got = nextChar(c);
  if (got && c == '#') {
    line += '#';
    while (nextChar(c)) {
      if (c == '\r' || c == '\n') break;
      if (line.size() < kLineMax - 1) line += static_cast<char>(c);  // the rest is dropped
    }
    version = line == "#VRML V1.0 ascii" ? 1.0f : 0.0f;
  } else {
    if (got) unreadChar(c);
    version = 0.0f;
  }
  if (version != 0.0f) return true;
  line_ = 1;  // the header's own line, not the one after its line end
  postReadError(this, "File does not have a valid header string");
  headerValid_ = false;
  return false;
}

// Returns false only for a bad header; at the end of input it returns true and leaves the rest to
// the next read.
bool QvReader::skipSpace() {
  if (!headerRead_ && !verifyHeader()) return false;
  if (!headerValid_) return false;
  int c;
  for (;;) {
    if (!nextChar(c)) return true;
    if (isSpace(c)) continue;
    if (c == '#') {
      while (nextChar(c) && c != '\r' && c != '\n') {
      }
      // endOfInput set here means no line end came before the input ended.
      if (endOfInput) postReadError(this, "EOF reached before end of comment");
      continue;
    }
    unreadChar(c);
    return true;
  }
}

bool QvReader::readChar(int& c) {
  c = kEof;
  if (!skipSpace()) return false;
  return nextChar(c);
}

// A quoted text ends at '"', where \" gives a quote and any other backslash is kept. A bare text
// ends at white space, which is unread.
bool QvReader::readText(QvText& text) {
  if (!skipSpace()) return false;
  text.makeEmpty();
  int c;
  if (!nextChar(c)) return false;
  bool quoted = c == '"';
  if (!quoted) unreadChar(c);
  std::string s;
  while (nextChar(c)) {
    if (quoted) {
      if (c == '"') break;
      if (c == '\\') {
        int n;
        if (nextChar(n) && n == '"') {
          s += '"';
          continue;
        }
        s += '\\';
        unreadChar(n);
        continue;
      }
    } else if (isSpace(c)) {
      unreadChar(c);
      break;
    }
    if (s.size() >= maxLineLength) {
      refuse(longerThan("a text", line_));
      return false;
    }
    // The text grows only into room the budget has.
    if (s.size() == s.capacity() && s.size() > 126 && !QvReadBudget::fits(s.size())) {
      QvReadBudget::charge(s.size());
      withinBudget();
      return false;
    }
    s += static_cast<char>(c);
  }
  // Charged once at the end, terminator included: a 200-character text costs 201 bytes.
  if (s.size() > 126) QvReadBudget::charge(s.size() + 1);  // beyond a text's own buffer
  text = s.c_str();
  return true;
}

// With identifier false, quoted names are allowed through readText. Otherwise a name starts with a
// letter or '_'. Characters past 255 are consumed but dropped. Any other first character gives an
// empty name and still returns true.
bool QvReader::readName(QvSymbol& name, bool identifier) {
  if (!skipSpace()) return false;
  if (!identifier) {
    QvText text;
    if (!readText(text)) return false;
    name = QvSymbol(text.getString());
    return true;
  }
  constexpr std::size_t kNameMax = 255;
  std::string s;
  int c;
  if (nextChar(c)) {
    if (isLetter(c) || c == '_') {
      s += static_cast<char>(c);
      while (nextChar(c) && (isLetter(c) || isDigit(c) || c == '_'))
        if (s.size() < kNameMax) s += static_cast<char>(c);
    }
    unreadChar(c);
  }
  name = QvSymbol(s.c_str());
  return true;
}

// Keeps scan_ terminated; anything past 31 characters sets scanOverflow_ instead, so the numeral
// is rejected rather than cut.
void QvReader::store(int c) {
  if (scanLen_ < kScanMax - 1) {
    scan_[scanLen_++] = static_cast<char>(c);
    scan_[scanLen_] = '\0';
  } else {
    scanOverflow_ = true;
  }
}

bool QvReader::scanExpected(int c) {
  int got;
  nextChar(got);
  if (got == c) {
    store(c);
    return true;
  }
  unreadChar(got);
  return false;
}

int QvReader::scanDigits() {
  int n = 0, c;
  while (nextChar(c) && isDigit(c)) {
    store(c);
    ++n;
  }
  unreadChar(c);
  return n;
}

int QvReader::scanHexDigits() {
  int n = 0, c;
  while (nextChar(c) && isHexDigit(c)) {
    store(c);
    ++n;
  }
  unreadChar(c);
  return n;
}

bool QvReader::scanUnsignedNumeral() {
  int start = scanLen_;
  int n = scanDigits();
  if (n == 0) return false;
  // "0x" counts only after a single 0: "0x1F" reads hex digits, while "0x" with none after it
  // fails.
  if (n == 1 && scan_[start] == '0' && scanExpected('x')) return scanHexDigits() > 0;
  return true;
}

bool QvReader::scanUnsigned(std::uint32_t& u) {
  resetScan();
  if (!scanUnsignedNumeral() || scanOverflow_) return false;
  // Base 0 reads a leading 0 as octal, so "017" gives 15.
  unsigned long long v = std::strtoull(scan_, nullptr, 0);
  // Values too large clamp: 5000000000 gives 4294967295.
  u = v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
  return true;
}

bool QvReader::scanInteger(std::int32_t& i) {
  resetScan();
  // At most one sign, so "+-5" fails.
  if (!scanExpected('-')) scanExpected('+');
  if (!scanUnsignedNumeral() || scanOverflow_) return false;
  long long v = std::strtoll(scan_, nullptr, 0);
  i = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
  return true;
}

// Needs a digit before or after the '.': ".5" and "5." pass, while "." fails, as does an exponent
// with no digits.
bool QvReader::scanReal(double& d) {
  resetScan();
  if (!scanExpected('-')) scanExpected('+');
  int digits = scanDigits();
  if (scanExpected('.')) digits += scanDigits();
  if (digits == 0) return false;
  if (scanExpected('e') || scanExpected('E')) {
    if (!scanExpected('-')) scanExpected('+');
    if (scanDigits() == 0) return false;
  }
  if (scanOverflow_) return false;
  d = strtod_l(scan_, nullptr, cLocale());
  return true;
}

bool QvReader::readFloat(float& f) {
  double d;
  if (!skipSpace() || !scanReal(d)) return false;
  // Out of float range clamps rather than turning into infinity.
  if (d > FLT_MAX) d = FLT_MAX;
  if (d < -FLT_MAX) d = -FLT_MAX;
  f = static_cast<float>(d);
  return true;
}

bool QvReader::readInt32(std::int32_t& i) {
  std::int32_t v;
  if (!skipSpace() || !scanInteger(v)) return false;
  i = v;
  return true;
}

bool QvReader::readUInt32(std::uint32_t& u) {
  std::uint32_t v;
  if (!skipSpace() || !scanUnsigned(v)) return false;
  u = v;
  return true;
}

bool QvReader::readInt16(std::int16_t& i) {
  std::int32_t v;
  if (!skipSpace() || !scanInteger(v)) return false;
  // Keeps the low 16 bits: 70000 & 0xFFFF = 4464, and -1 stays -1.
  i = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF));
  return true;
}
