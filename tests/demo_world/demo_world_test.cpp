// The built-in world and its textures as the program carries them: the file
// resources the model module copies into memory files, the world read from
// there, and every texture it names read by the reader its name selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "platform/resources.h"
#include "tests/common/test_io.h"
#include "tests/common/world_nodes.h"
#include "vrml2/gunzip.h"
#include "vrml2/vrroute.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/texture.h"

namespace {

constexpr int kFirstFileId = 5000;
constexpr int kFileIdLimit = 5500;

struct BuiltInFile {
  int id;
  std::string name;
};

// The run the model module reads: from the first id up to the first without data.
std::vector<BuiltInFile> builtInFiles() {
  std::vector<BuiltInFile> files;
  for (int id = kFirstFileId; id < kFileIdLimit && pf::findRcData(id); ++id)
    files.push_back({id, pf::loadString(id).value_or("")});
  return files;
}

bool isWorldName(const std::string& name) { return name.find(".wr") != std::string::npos; }

std::string lowerCased(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The first string after each "url" field name (the world lists one per texture).
std::vector<std::string> firstUrls(const std::string& text) {
  std::vector<std::string> urls;
  for (std::size_t at = text.find("url"); at != std::string::npos; at = text.find("url", at + 3)) {
    std::size_t i = at + 3;
    while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '['))
      ++i;
    if (i >= text.size() || text[i] != '"') continue;
    const std::size_t end = text.find('"', i + 1);
    if (end == std::string::npos) break;
    urls.push_back(text.substr(i + 1, end - i - 1));
  }
  return urls;
}

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The start-up and the module's constructor: library and built-in files in memory.
void putBuiltInsInMemory() {
  if (auto lib = pf::findRcData(300))
    pf::putMemoryFile("vrml2.ini", std::vector<unsigned char>(lib->data, lib->data + lib->size));
  for (const BuiltInFile& f : builtInFiles()) {
    auto block = pf::findRcData(f.id);
    pf::putMemoryFile(f.name, std::vector<unsigned char>(block->data, block->data + block->size));
  }
}

std::string worldName() {
  for (const BuiltInFile& f : builtInFiles())
    if (isWorldName(f.name)) return f.name;
  return {};
}

TEST(DemoWorldResources, OneWorldAmongNamedFilesWithoutGaps) {
  const std::vector<BuiltInFile> files = builtInFiles();
  ASSERT_FALSE(files.empty());
  std::set<std::string> names;
  int worlds = 0;
  for (const BuiltInFile& f : files) {
    SCOPED_TRACE(f.id);
    ASSERT_FALSE(f.name.empty()) << "file resource without a name";
    EXPECT_LE(f.name.size(), 255u);
    // Texture urls are looked up lower-cased.
    EXPECT_EQ(f.name, lowerCased(f.name));
    EXPECT_TRUE(names.insert(f.name).second) << "two files named " << f.name;
    if (isWorldName(f.name)) ++worlds;
  }
  EXPECT_EQ(worlds, 1);
  // Anything after a gap would never be copied.
  for (int id = kFirstFileId + static_cast<int>(files.size()) + 1; id < kFileIdLimit; ++id) {
    EXPECT_FALSE(pf::findRcData(id)) << "file resource " << id << " lies after a gap";
  }
}

TEST(DemoWorld, LoadsFromMemoryAndRunsSilently) {
  putBuiltInsInMemory();
  const std::string name = worldName();
  ASSERT_FALSE(name.empty());

  qmtest::StderrCapture capture;
  auto scene = std::make_unique<VRScene>();
  const bool loaded = scene->load(name, name);
  for (int i = 0; i < 100; ++i) scene->advanceTime(0.1);
  const std::size_t routes = scene->worldState()->routes.size();
  scene.reset();
  const std::string diagnostics = capture.text();

  EXPECT_TRUE(loaded);
  EXPECT_GT(routes, 0u);
  EXPECT_EQ(diagnostics, "");
}

TEST(DemoWorld, EveryTextureUrlNamesABuiltInFile) {
  putBuiltInsInMemory();
  const std::string name = worldName();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(gunzipToMemoryFile(name, "demo-world-text.wrl"), 0);
  std::string text;
  ASSERT_TRUE(qmtest::memoryFileText("demo-world-text.wrl", &text));
  pf::removeMemoryFile("demo-world-text.wrl");

  const std::vector<std::string> urls = firstUrls(text);
  EXPECT_FALSE(urls.empty());
  for (const std::string& u : urls) {
    EXPECT_EQ(u, lowerCased(u));
    EXPECT_TRUE(pf::memoryFileExists(u)) << u << " is not built in";
  }
}

// Each texture as the loader reads it: SGI first, JPEG by extension. Sides
// are powers of two so that nothing is resampled; the sea must pass the
// alpha test (above one half) everywhere yet stay see-through, the leaves
// need cut-out holes.
TEST(DemoWorldTextures, ReadWithTheirAlphaAtPowerOfTwoSides) {
  putBuiltInsInMemory();
  struct Case {
    const char* name;
    int components;
    int minAlpha, maxAlpha;  // bounds the pixels must stay within
    bool needsHoles;         // some pixels below the alpha test, some above
  };
  const Case cases[] = {
      {"sand.jpg", 3, 255, 255, false},     {"grass.jpg", 3, 255, 255, false},
      {"bark.jpg", 3, 255, 255, false},     {"thatch.jpg", 3, 255, 255, false},
      {"palmleaf.rgba", 4, 0, 255, true},   {"water.rgba", 4, 129, 254, false},
  };
  std::set<std::string> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tested.insert(c.name);
    ASSERT_TRUE(pf::memoryFileExists(c.name));
    std::unique_ptr<TextureImage> image = readSgiImage(c.name);
    if (!image && endsWith(c.name, ".jpg"))
      image = readJpeg(TextureLoadRequest{c.name, 1024, 1024, true});
    ASSERT_TRUE(image);
    EXPECT_TRUE(isPowerOfTwo(image->width)) << image->width;
    EXPECT_TRUE(isPowerOfTwo(image->height)) << image->height;
    EXPECT_EQ(image->components, c.components);
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
    int low = 255, high = 0, below = 0;
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
      low = std::min<int>(low, image->pixels[i]);
      high = std::max<int>(high, image->pixels[i]);
      if (image->pixels[i] <= 127) ++below;
    }
    EXPECT_GE(low, c.minAlpha);
    EXPECT_LE(high, c.maxAlpha);
    if (c.needsHoles) {
      EXPECT_GT(below, 0);
      EXPECT_EQ(high, 255);
    }
  }
  // Every built-in texture is in the table above.
  for (const BuiltInFile& f : builtInFiles()) {
    if (isWorldName(f.name)) continue;
    EXPECT_TRUE(tested.count(f.name)) << f.name << " is not checked";
  }
}

std::string resourceText(int id) {
  auto block = pf::findRcData(id);
  return block ? std::string(reinterpret_cast<const char*>(block->data), block->size) : std::string();
}

// The Help page presents this world (the settings description's
// "Description"): each thing it names is in the world, and each thing it
// says moves is driven along a route.
TEST(DemoWorld, TheHelpDescriptionNamesWhatTheWorldShows) {
  const std::string settings = resourceText(7777);
  const std::size_t start = settings.find("Description { string \"");
  ASSERT_NE(start, std::string::npos);
  const std::string help = settings.substr(start);
  putBuiltInsInMemory();
  auto scene = std::make_unique<VRScene>();
  ASSERT_TRUE(scene->load(worldName(), worldName()));
  struct Claim {
    const char* words;
    const char* node;  // DEF name of the node that shows it
    bool moves;        // a route drives it
  } claims[] = {
      {"Palm trees sway", "CrownA", true},          {"a hut on stilts", "Hut", false},
      {"a camp fire flickers", "Flame", true},      {"a sailing boat rounds the island", "BoatPath", true},
      {"gulls circle overhead", "GullOrbit", true}, {"clouds drift", "Clouds", true},
      {"the sun crosses the sky", "SunDisc", true}, {"the haze", "Haze", true},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.words);
    EXPECT_NE(help.find(c.words), std::string::npos);
    EXPECT_NE(qmtest::defNode(*scene, c.node), nullptr) << c.node;
    if (!c.moves) continue;
    bool driven = false;
    for (const VRRoute* route : scene->worldState()->routes)
      driven = driven || route->to.rfind(c.node + std::string("."), 0) == 0;
    EXPECT_TRUE(driven) << c.node << " is not animated";
  }
  EXPECT_NE(help.find("without OpenGL acceleration"), std::string::npos);
}

// The saver's Legal Info page has no OK or Cancel button and nothing to
// uninstall: its licence leaves out what only the installer says.
TEST(DemoWorldResources, TheLegalPageLicenceSaysNothingOfTheInstaller) {
  const std::string licence = resourceText(876);
  ASSERT_FALSE(licence.empty());
  for (const char* installerOnly : {"OK", "Cancel", "/U", "setup"})
    EXPECT_EQ(licence.find(installerOnly), std::string::npos) << installerOnly;
}

}  // namespace
