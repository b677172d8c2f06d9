// A registry file of the test's own in a fresh temporary directory; the
// process-wide profile is reopened on it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "saver/settings.h"

using namespace qm;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/registry.txt";
    setenv("QUILLMOOR_REGISTRY_FILE", path_.c_str(), 1);
    closeSettingsProfile();
  }
  void TearDown() override {
    closeSettingsProfile();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  // Drops what is in memory, so the next use reads the file again.
  void reopen() { closeSettingsProfile(); }

  std::string dir_;
  std::string path_;
};
