// Inputs on text held in memory files.
#pragma once
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/test_io.h"
#include "vrml2/vrinput.h"

namespace vrtest {

// An input standing on the first token after the header line.
inline std::unique_ptr<VRInput> openWorld(const std::string& body) {
  auto in = std::make_unique<VRInput>(qmtest::memoryFileWith("#VRML V2.0 utf8\n" + body));
  in->checkHeader();
  return in;
}

inline std::vector<std::string> allTokens(VRInput& in) {
  std::vector<std::string> out;
  while (in.hasToken()) {
    out.push_back(in.token());
    in.nextToken();
  }
  return out;
}

// A test name made of the letters and digits of a description.
inline std::string identifier(const std::string& text) {
  std::string s;
  for (char c : text) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

}  // namespace vrtest
