// Character input of the VRML 1.0 reader: one opened file read through a
// process-wide ring, the header check, white space and comments, and the
// typed reads of texts, names, integers and reals. Diagnostics go to stderr.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vrml1/qvbase.h"
#include "vrml2/vrinput.h"

class QvNode;

// What reading one file may allocate, in bytes, counted before nodes, value
// lists and images are made (a close estimate): a file of a few hundred KB
// of gzip can name millions of nodes, and the kernel ends a process that
// overcommits long before an allocation fails. The reader refuses the file
// once the count passes the limit, the VRML 97 reader's.
struct QvReadBudget {
  static constexpr std::size_t kBytesPerFile = VRLoadBudget::kBytesPerWorld;
  static std::size_t bytesPerFile;  // tests lower it
  static std::size_t used;          // since the file was attached
  // Whether that much more fits.
  static bool fits(std::size_t bytes) { return used <= bytesPerFile && bytes <= bytesPerFile - used; }
  // Counts the bytes when they fit; otherwise marks the budget passed (the
  // reader refuses the file at its next character) and answers false, and
  // the caller makes nothing big of them.
  static bool charge(std::size_t bytes) {
    if (!fits(bytes)) {
      used = bytesPerFile + 1;
      return false;
    }
    used += bytes;
    return true;
  }
};

class QvReader {
 public:
  static constexpr int kEof = 0xFF;
  // Deepest nesting of node bodies a file may use.
  static constexpr int kMaxNodeDepth = 256;
  // Longest line, and longest text, a file may hold: the VRML 97 reader's
  // bound, so a file it refuses for one cannot load here either.
  static constexpr std::size_t kMaxLineLength = VRInputBuffer::kMaxLineLength;
  // The bound in force; tests lower it.
  static std::size_t maxLineLength;

  QvReader();
  ~QvReader() = default;
  QvReader(const QvReader&) = delete;
  QvReader& operator=(const QvReader&) = delete;

  // Attaches an opened file (not owned) and restarts the shared ring.
  void setFile(FILE* file);

  bool nextChar(int& c);
  void unreadChar(int c);
  void unreadText(const char* s);
  bool skipSpace();
  bool readChar(int& c);
  bool readText(QvText& text);
  bool readName(QvSymbol& name, bool identifier);
  bool readFloat(float& f);
  bool readInt32(std::int32_t& i);
  bool readUInt32(std::uint32_t& u);
  bool readInt16(std::int16_t& i);
  bool atEnd() const;
  void location(QvText& out) const;

  int lineNumber() const { return line_; }
  bool headerValid() const { return headerValid_; }
  // Set, after one line on stderr, by a line or text past maxLineLength or
  // by passing the read budget: the input then ends there and the file must
  // not load.
  bool refused() const { return refused_; }
  // False, once the file is refused, when the read budget was passed.
  bool withinBudget();
  // Bytes of the file's text charged to the read budget.
  std::size_t textBytes() const { return textBytes_; }

  float version = 1.0f;
  // DEF names of this file (as written) to the node last defined under them.
  QvDictionary references{251};

  // Nesting of node bodies being read; kept here so each file starts at 0.
  int depth = 0;
  // Node statements read, USE included: what a frame may draw grows with them.
  std::uint64_t nodeStatements = 0;

 private:
  bool verifyHeader();
  bool scanExpected(int c);
  int scanDigits();
  int scanHexDigits();
  bool scanUnsignedNumeral();
  bool scanUnsigned(std::uint32_t& u);
  bool scanInteger(std::int32_t& i);
  bool scanReal(double& d);
  void resetScan() {
    scanLen_ = 0;
    scanOverflow_ = false;
  }
  void store(int c);
  // Ends the input; `why` follows "VRML 1.0 world refused: ".
  void refuse(const std::string& why);

  FILE* file_ = nullptr;
  int line_ = 1;
  bool headerRead_ = false;
  bool headerValid_ = true;
  QvText putBack_;
  int putBackIndex_ = -1;
  std::size_t lineLength_ = 0;  // characters read since the last line end
  bool refused_ = false;
  std::size_t textBytes_ = 0;

  // Numerals longer than the scan buffer are refused rather than cut.
  static constexpr int kScanMax = 32;
  char scan_[kScanMax] = {};
  int scanLen_ = 0;
  bool scanOverflow_ = false;
};

void postReadError(const QvReader* reader, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void postDebugError(const char* operation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
