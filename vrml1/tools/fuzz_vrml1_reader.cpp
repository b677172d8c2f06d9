// Fuzz target of the VRML 1.0 reader: read a file, walk every node and field
// it produced, then delete the scene.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/memfile.h"
#include "vrml1/qvnodes.h"

namespace {

// Shared children are visited once, so a file of nested USEs stays cheap.
void walk(QvNode* node, std::unordered_set<QvNode*>& seen) {
  if (!node || !seen.insert(node).second) return;
  if (QvFieldTable* table = node->fieldTable())
    for (int i = 0; i < table->getNumFields(); ++i) {
      QvField* f = table->getField(node, i);
      if (auto* m = dynamic_cast<QvMultiField*>(f)) (void)m->getNum();
      if (auto* img = dynamic_cast<QvSFImage*>(f)) (void)img->bytes.size();
    }
  if (auto* g = dynamic_cast<QvGroup*>(node))
    for (int i = 0; i < g->getNumChildren(); ++i) walk(g->getChild(i), seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QvScene::init();
  pf::putMemoryFile("fuzz1.wrl", std::vector<unsigned char>(data, data + size));
  if (FILE* f = pf::openFile("fuzz1.wrl", "r")) {
    {
      QvReader reader;
      reader.setFile(f);
      QvGroup* root = nullptr;
      QvScene::read(reader, root);
      std::unordered_set<QvNode*> seen;
      walk(root, seen);
    }
    std::fclose(f);
  }
  QvScene::reset();
  pf::removeFile("fuzz1.wrl");
  return 0;
}
