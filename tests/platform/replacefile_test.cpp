// Files replaced whole: what runs that were killed half-way leave beside the
// file goes with the next replacement, what a live run writes stays.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/replacefile.h"
#include "tests/common/killed_replacement.h"
#include "tests/common/test_io.h"

namespace {

using qmtest::leaveKilledReplacement;
using qmtest::namesIn;
using qmtest::readText;
using qmtest::TempDir;
using qmtest::writeText;

TEST(FileReplacement, WhatKilledRunsLeftGoesWithTheNextReplacementButALiveOneStays) {
  TempDir dir;
  const std::string target = dir / "saver.scr";
  writeText(target, "old");
  // The user's own files beside it, with names alike.
  writeText(dir / "saver.scr.backup", "b");
  writeText(dir / ".saver.scr.new-notes", "n");

  // Runs that die with their new file half-written.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(leaveKilledReplacement(target, "partial"));
  ASSERT_EQ(namesIn(dir.path()).size(), 6u);

  pf::FileReplacement live(target);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.write("live", 4));

  pf::FileReplacement next(target);
  ASSERT_TRUE(next.open());
  ASSERT_TRUE(next.write("next", 4));
  ASSERT_TRUE(next.commit()) << next.reason();
  EXPECT_EQ(readText(target), "next");
  auto names = namesIn(dir.path());
  EXPECT_EQ(names.size(), 4u);  // the target, the user's two files and the live run's file
  EXPECT_TRUE(std::count(names.begin(), names.end(), ".saver.scr.new-notes"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "saver.scr.backup"));

  ASSERT_TRUE(live.commit()) << live.reason();
  EXPECT_EQ(readText(target), "live");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".saver.scr.new-notes", "saver.scr", "saver.scr.backup"}));
}

}  // namespace
