#include "vrmlmodule/vrml1model.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/glguard.h"
#include "platform/memfile.h"
#include "vrml1/qvreader.h"
#include "vrml1/qvrender.h"
#include "vrml2/vrframecost.h"

namespace {

// Counts the scenes built; a model whose number is no longer the last one
// lost its nodes to a newer model and must not touch them.
unsigned long lastScene = 0;

}  // namespace

Vrml1Model::Vrml1Model(const std::string& file) {
  QvRenderer::reset();
  scene_ = ++lastScene;
  QvRenderer::setActive(true);
  QvScene::init();
  FILE* in = pf::openFile(file.c_str(), "r");
  if (!in) return;
  std::uint64_t nodesRead = 0;
  {
    QvReader reader;
    reader.setFile(in);
    QvGroup* root = nullptr;
    // The answer is not needed: a root holds whatever was read before an error.
    QvScene::read(reader, root);
    nodesRead = reader.nodeStatements;
    // A refused file keeps nothing: its nodes go with the next reset.
    if (!reader.refused()) root_ = root;
    // The text goes with the reader; what was made of it stays.
    budgetUsed_ = QvReadBudget::used - std::min(QvReadBudget::used, reader.textBytes());
  }
  if (root_) {
    // Refused whole, before the fit pass: one frame of it could take minutes.
    const QvExpansion size = QvRenderer::expansion(root_);
    const std::uint64_t allowance = frameTriangleAllowance(nodesRead);
    const bool nodes = size.nodes > static_cast<std::uint64_t>(kQvMaxExpandedNodes);
    if (nodes || size.shapes > static_cast<std::uint64_t>(kQvMaxExpandedShapes)) {
      std::fprintf(stderr, "VRML 1.0 world refused: each frame would hold more than %ld %s\n",
                   nodes ? kQvMaxExpandedNodes : kQvMaxExpandedShapes, nodes ? "nodes" : "shapes");
      root_ = nullptr;
    } else if (size.triangles > allowance) {
      std::fprintf(stderr, "VRML 1.0 world refused: each frame would draw more than %llu triangles\n",
                   static_cast<unsigned long long>(allowance));
      root_ = nullptr;
    }
  }
  if (root_) {
    QvRenderer::fitCamera(true);
    render();
    QvRenderer::fitCamera(false);
  }
  std::fclose(in);
}

Vrml1Model::~Vrml1Model() {
  if (isCurrent()) QvRenderer::reset();
}

bool Vrml1Model::isCurrent() const { return scene_ == lastScene; }

bool Vrml1Model::isLoaded() { return root() != nullptr; }

void Vrml1Model::render() {
  QvGroup* top = root();
  if (!top) return;
  // What drawing makes counts against the world's budget.
  VRBudgetScope budget(budgetUsed_);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const pf::GLAttribPush saved(GL_ALL_ATTRIB_BITS);
  QvRenderer::setupView();
  QvRenderState state;
  QvRenderer::traverse(top, &state);
}

void Vrml1Model::setRotation(float x, float y) {
  if (!isCurrent()) return;
  QvRenderer::params().rotationX = x;
  QvRenderer::params().rotationY = y;
}

void Vrml1Model::setAspect(float aspect) {
  if (isCurrent()) QvRenderer::params().aspect = aspect;
}

void Vrml1Model::setActive(bool on) {
  if (isCurrent()) QvRenderer::setActive(on);
}

void Vrml1Model::setViewpointsEnabled(bool on) {
  if (isCurrent()) QvRenderer::params().viewpoints = on;
}
