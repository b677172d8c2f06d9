// A registry file of the test's own in a fresh temporary directory; the
// process-wide profile is reopened on it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "saver/settings.h"
#include "tests/common/test_io.h"

using namespace qm;
using qmtest::readText;
using qmtest::stderrOf;
using qmtest::writeText;

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    path_ = dir_ + "/registry.txt";
    setenv("QUILLMOOR_REGISTRY_FILE", path_.c_str(), 1);
    closeSettingsProfile();
  }
  void TearDown() override {
    closeSettingsProfile();
  }
  // Drops what is in memory, so the next use reads the file again.
  void reopen() { closeSettingsProfile(); }

  qmtest::TempDir tmp_;
  std::string dir_;
  std::string path_;
};
