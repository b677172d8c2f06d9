#include "vrmlmodule/settingsdesc.h"

#include <climits>
#include <cstdio>

namespace {

// Longest "string" phrase, in words; a missing closing quote stops here.
constexpr int kMaxStringWords = 1000;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks the words of a text; each word keeps its place in the text so that a
// phrase can be cut out with its white space.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  // The next word; empty at the end of the text.
  std::string_view next() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    std::size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void reportError(std::string_view name) {
  std::string line = SettingsDescription::kErrorPrefix;
  line.append(name);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Leaves `words` just after the first occurrence of `key` inside the entry of
// `name`. False when the entry or the key is missing, or the entry is malformed
// (reported).
bool findKey(Words& words, std::string_view name, std::string_view key) {
  if (name.empty()) return false;
  for (;;) {
    std::string_view w = words.next();
    if (w.empty()) return false;
    if (w == name) break;
  }
  if (words.next() != "{") {
    reportError(name);
    return false;
  }
  for (;;) {
    std::string_view w = words.next();
    if (w.empty() || w == "}") return false;
    if (w == key) return true;
  }
}

// An optional sign and the digits that follow; anything else ends the number.
// Values beyond the range of int are held at its ends.
int parseInt(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  long long v = 0;
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
    v = v * 10 + (w[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

}  // namespace

bool SettingsDescription::isVisible(std::string_view name) const {
  Words words(text_);
  if (!findKey(words, name, "visible")) return true;
  std::string_view w = words.next();
  if (w == "TRUE") return true;
  if (w == "FALSE") return false;
  reportError(name);
  return true;
}

int SettingsDescription::valueFor(std::string_view name, int fallback) const {
  Words words(text_);
  if (!findKey(words, name, "value")) return fallback;
  std::string_view w = words.next();
  if (w.empty()) return fallback;
  return parseInt(w);
}

std::string SettingsDescription::stringFor(std::string_view name, std::string fallback) const {
  Words words(text_);
  if (!findKey(words, name, "string")) return fallback;
  std::string_view first = words.next();
  if (first.empty()) return fallback;

  // Lengthen the phrase word by word until it holds two quotes.
  const char* begin = first.data();
  const char* end = first.data() + first.size();
  int quotes = 0;
  for (char c : first) quotes += c == '"';
  for (int n = 1; quotes < 2 && n < kMaxStringWords; ++n) {
    std::string_view w = words.next();
    if (w.empty()) break;
    end = w.data() + w.size();
    for (char c : w) quotes += c == '"';
  }
  std::string_view phrase(begin, static_cast<std::size_t>(end - begin));
  while (!phrase.empty() && phrase.front() == '"') phrase.remove_prefix(1);
  while (!phrase.empty() && phrase.back() == '"') phrase.remove_suffix(1);
  return std::string(phrase);
}
