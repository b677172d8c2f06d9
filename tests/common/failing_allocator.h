// For the tests in which allocations fail: whether AddressSanitizer is in
// (its options then make big requests fail), and the text a test's code wrote
// without the sanitizer's own lines about the failed requests.
#pragma once
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ASAN 1
#endif
#endif

namespace qmtest {

inline std::string withoutSanitizerNotes(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 2, "==") != 0) out.append(text, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace qmtest
