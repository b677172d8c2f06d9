// Tokenizer for VRML 97 files, with the typed reads of the five value kinds.
//
// Every file is first unpacked (gzip or plain) into a temporary memory file
// "kzr<n>.wrl" that lives as long as the input. Input is read line by line;
// a token never spans lines except a quoted string. Diagnostics go to stderr.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// The value kinds of the format.
using VRName = std::string;
using VRTime = long double;  // seconds
using VRInt = std::int32_t;
using VRFloat = float;
using VRBool = bool;

// The input record; internal to the tokenizer but visible so that the token
// accessors inline.
struct VRInputBuffer {
  static constexpr std::size_t kRawSize = 65536;
  static constexpr std::size_t kLineStep = 65536;
  // Longest line, and longest quoted string, that the tokenizer holds; real
  // worlds break their lines long before this.
  static constexpr std::size_t kMaxLineLength = std::size_t{64} << 20;

  std::string token;          // empty: no token
  unsigned char* raw = nullptr;  // kRawSize bytes
  char* line = nullptr;       // current line, NUL-terminated
  std::size_t rawPos = 0;     // next unread byte of raw
  std::size_t rawEnd = 0;     // bytes held in raw
  const char* scan = nullptr; // where the next token starts in line
  std::int64_t lineNumber = 0;
  std::int64_t blankLines = 0;  // line ends after the current line's own, for the next line's number
  std::size_t lineCapacity = 0;
  std::size_t lastRead = 1;   // bytes the last read delivered; 0 = end of file
  std::FILE* file = nullptr;
  std::string tempName;       // empty when the file is read directly
  std::size_t charged = 0;    // bytes of the text charged to the budget
  // Brackets read and not yet closed: all of them counted, the outermost
  // kOpenShown named ("Shape {"), for the line that a file ending inside
  // them gives once.
  static constexpr std::size_t kOpenShown = 32;
  std::int64_t openDepth = 0;
  std::vector<std::string> open;
  std::string closed;  // the word of the bracket closed last
  bool endReported = false;
  std::string fileInMessages;  // empty: the line names no file
};

// Thrown where a file is refused as it is read; what() is the whole line
// that refuses it, ending "; file refused".
class VRFileRefused : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Thrown by the tokenizer for a line or quoted string longer than
// kMaxLineLength.
class VRInputTooLong : public VRFileRefused {
 public:
  using VRFileRefused::VRFileRefused;
};

// Thrown when reading a world would allocate more than VRLoadBudget allows.
class VRWorldTooLarge : public VRFileRefused {
 public:
  using VRFileRefused::VRFileRefused;
};

// What one world may allocate. A small file can name far more than it holds
// (13 million empty Groups pack into 150 KB of gzip), and the kernel ends a
// process that overcommits long before an allocation fails, so the reader
// counts, as it makes them, the bytes of its nodes, fields, elements,
// strings, prototypes, routes and the texts it reads (a close estimate, not
// the allocator's own figure) and gives up past the limit. The count goes on
// while the world is drawn: the Inline worlds it reads and what its renderers
// make (texture pixels, triangles, normals) count against the same limit.
struct VRLoadBudget {
  static constexpr std::size_t kBytesPerWorld = std::size_t{768} << 20;
  // The limit each world starts with; tests lower it.
  static std::size_t bytesPerWorld;
  // The limit in force: bytesPerWorld while a world is read, drawn or
  // advanced (VRBudgetScope), else none.
  static std::size_t limit;
  static std::size_t used;

  // Counts the bytes; throws VRWorldTooLarge, counting nothing, when they do
  // not fit.
  static void charge(std::size_t bytes) {
    if (used > limit || bytes > limit - used) exceeded();
    used += bytes;
  }
  // Charges what a kept buffer needs beyond what it charged before
  // (`charged`, updated), so a buffer made again no larger costs nothing more.
  static void chargeUpTo(std::size_t& charged, std::size_t bytes) {
    if (bytes <= charged) return;
    charge(bytes - charged);
    charged = bytes;
  }
  // Gives back bytes charged for memory freed again.
  static void release(std::size_t bytes) { used -= bytes < used ? bytes : used; }
  // What may still be charged.
  static std::size_t room() { return used < limit ? limit - used : 0; }
  static bool inForce();
  // The heap block of a string too long to live inside the string itself.
  static std::size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 17 : 0; }
  // Why the budget refuses, for a limit of `bytes`: "the world needs more
  // than N MB of memory".
  static std::string shortOf(std::size_t bytes = limit);
  [[noreturn]] static void exceeded();
};

// Puts a world's budget in force while the world is read, drawn or advanced;
// `used` holds what the world has charged so far and receives the count at
// the end. Within another world's scope (an Inline world read while the
// outer world draws) the outer budget stays in force and is charged.
class VRBudgetScope {
 public:
  explicit VRBudgetScope(std::size_t& used);
  ~VRBudgetScope();
  VRBudgetScope(const VRBudgetScope&) = delete;
  VRBudgetScope& operator=(const VRBudgetScope&) = delete;

  // What is charged from the scope's start to its end goes again when the
  // scope ends (the memory is freed by then).
  void forget() { forget_ = true; }

 private:
  std::size_t& world_;
  bool nested_;
  bool forget_ = false;
  std::size_t limit_, used_, start_;
};

// Charges memory held for a while, a buffer of one draw, and gives it back
// when it goes.
class VRBudgetHold {
 public:
  VRBudgetHold() = default;
  explicit VRBudgetHold(std::size_t bytes) : bytes_(bytes) { VRLoadBudget::charge(bytes); }
  ~VRBudgetHold() { VRLoadBudget::release(bytes_); }
  // Holds `bytes` from now on instead; throws as charge does, holding
  // nothing.
  void hold(std::size_t bytes) {
    VRLoadBudget::release(bytes_);
    bytes_ = 0;
    VRLoadBudget::charge(bytes);
    bytes_ = bytes;
  }
  VRBudgetHold(const VRBudgetHold&) = delete;
  VRBudgetHold& operator=(const VRBudgetHold&) = delete;

 private:
  std::size_t bytes_ = 0;
};

// True, after one line on stderr, when the name is a directory, FIFO, device
// or anything else that exists but is not a regular file or memory file:
// reading such a thing may block or never end, so it is never read.
bool refuseIrregularFile(const std::string& name);

class VRInput {
 public:
  // Unpacks the file into a new temporary memory file and opens that; when the
  // unpacking fails the file itself is opened, unless it was refused as too
  // large or damaged. Nothing is read yet. A name that refuseIrregularFile
  // refuses opens nothing.
  explicit VRInput(const std::string& fileName);
  // Reads text that the caller holds unchanged while the input lives;
  // nothing is unpacked or copied.
  VRInput(const char* text, std::size_t size);
  virtual ~VRInput();
  VRInput(const VRInput&) = delete;
  VRInput& operator=(const VRInput&) = delete;

  // Rewinds and checks that the first non-empty line begins with
  // "#VRML V2.0 utf8"; on success the first token after it is current.
  bool checkHeader();

  const std::string& token() const { return b_->token; }
  bool hasToken() const { return !b_->token.empty(); }
  // True when the current token is exactly the one character c.
  bool tokenIs(char c) const { return b_->token.size() == 1 && b_->token[0] == c; }
  bool tokenIs(const char* s) const { return b_->token == s; }

  // Replaces the current token with the next one; returns hasToken().
  // Throws VRInputTooLong (as fillLine does).
  bool nextToken();
  // Reads the next non-empty line; the token stays. Throws VRInputTooLong
  // for a line longer than kMaxLineLength.
  bool fillLine();
  // Skips the rest of a block whose opening bracket was consumed; the closing
  // bracket is consumed too. False when the input ended first.
  bool skipBlock();

  std::int64_t lineNumber() const { return b_->lineNumber; }
  // Counts the current line as line n, for text taken out of a longer file.
  void setLineNumber(std::int64_t n) { b_->lineNumber = n; }
  // The line for a file that ends inside brackets begins "<name>: ": a
  // prototype file's line numbers would otherwise read as the world's.
  void nameFileInMessages(std::string name) { b_->fileInMessages = std::move(name); }
  // Text taken out of a file whose own read said where it ends says nothing
  // at its end. Holds until the next checkHeader.
  void quietAtEnd() { b_->endReported = true; }
  const char* currentLine() const { return b_->line; }
  bool isOpen() const { return b_->file != nullptr; }
  // The temporary memory file in use; empty when the file is read directly.
  const std::string& tempName() const { return b_->tempName; }

  // "kzr" + counter + ".wrl"; the process-wide counter starts at 1.
  static std::string makeTempWorldName();

 private:
  bool readBlock();
  bool skipLineEnds();
  // Counts a bracket token as it is read; `before` is the token before it.
  void noteBracket(char c, const std::string& before);
  // The line for a file that ended inside brackets, once.
  void reportOpenAtEnd();
  VRInputBuffer* b_;
};

// Typed reads. Each reads and consumes the current token (also a bad one),
// stores the value on success and returns whether it succeeded; failures are
// reported on stderr with the line number, as " Illegal value for VRInt: ...".
bool readVRName(VRInput& in, VRName& value);
bool readVRTime(VRInput& in, VRTime& value);
bool readVRInt(VRInput& in, VRInt& value);
bool readVRFloat(VRInput& in, VRFloat& value);
bool readVRBool(VRInput& in, VRBool& value);

// Conversions used by the typed reads, in the "C" number format whatever the
// locale; the whole text must convert. Exposed for the field parsers.
namespace vrnum {
// Automatic base (decimal, 0x hex, leading-0 octal), optional sign; clamps to
// [lo, hi].
bool parseInteger(const char* b, const char* e, std::int64_t lo, std::int64_t hi, std::int64_t& out);
bool parseDouble(const char* b, const char* e, double& out);
bool parseLongDouble(const char* b, const char* e, long double& out);
}  // namespace vrnum
