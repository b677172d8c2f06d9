// Per-node data of the processes.
#include "scene_support.h"
#include "vrml2gl/glprocess.h"

namespace {

struct CountingData : GLNodeData {
  void bind(VRNode* node) override {
    ++binds;
    translation = dynamic_cast<SFVec3f*>(node->field("translation", false));
  }
  int binds = 0;
  SFVec3f* translation = nullptr;
};

class DataProcess : public GLProcess {
 public:
  DataProcess() : GLProcess("") {}
  GLNodeData* createData(VRNode*) override { return new CountingData; }
};

// PLAIN sits outside any PROTO, so its data is made and bound once and cached; BODY lives in
// Mover's body, so its one data object is bound again on each lookup to the instance being
// rendered.
TEST_F(SceneTest, NodeDataIsBoundOnceOutsideInstancesAndPerRenderInsideThem) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "PROTO Mover [ exposedField SFVec3f where 0 0 0 ] { DEF BODY Transform { translation IS where } }\n"
      "DEF PLAIN Transform { translation 1 0 0 }\n"
      "DEF M1 Mover { where 2 0 0 } DEF M2 Mover { where 3 0 0 }\n",
      &ok);
  ASSERT_TRUE(ok);
  DataProcess process;
  VRNode* plain = defNode(*scene, "PLAIN");
  // The second lookup must return the same pointer without calling bind again, so binds stays at 1
  // and translation still points at PLAIN's field holding 1.
  auto* data = static_cast<CountingData*>(getNodeData(&process, plain));
  EXPECT_EQ(getNodeData(&process, plain), data);
  EXPECT_EQ(data->binds, 1);
  EXPECT_EQ(data->translation->value[0], 1.0f);

  VRNode* body = defNode(*scene, "BODY");
  std::vector<float> seen;
  // The order M1, M2, M1 yields 2, 3, 2: each lookup follows the instance currently set, including
  // the return to M1, so the data is never stuck on the last instance seen.
  for (const char* inst : {"M1", "M2", "M1"}) {
    // Both the current instance and the node's enclosing instance are set before the lookup, and
    // then reset so later lookups see no instance.
    setCurrentProtoInstance(defNode(*scene, inst));
    body->setEnclosingInstance(defNode(*scene, inst));
    seen.push_back(static_cast<CountingData*>(getNodeData(&process, body))->translation->value[0]);
  }
  setCurrentProtoInstance(nullptr);
  EXPECT_EQ(seen, (std::vector<float>{2.0f, 3.0f, 2.0f}));
  // The data stored on BODY is one object, bound by each of the three lookups.
  EXPECT_EQ(static_cast<CountingData*>(body->nodeData())->binds, 3);
}

// G gives bboxCenter, bboxSize and a child and gets hasBox; H gives only bboxSize and no children
// and does not.
TEST_F(SceneTest, GroupDataKnowsGivenBoxes) {
  bool ok = false;
  auto scene = loadWorld(
      "#VRML V2.0 utf8\n"
      "Viewpoint {} DEF BOXED WorldInfo { }\n"
      "DEF G Group { bboxCenter 0 0 0 bboxSize 1 1 1 children [ DEF C Shape {} ] }\n"
      "DEF H Group { bboxSize 1 1 1 }\n",
      &ok);
  ASSERT_TRUE(ok);
  class GroupProcess : public GLProcess {
   public:
    GroupProcess() : GLProcess("") {}
    GLNodeData* createData(VRNode*) override { return new GLGroupData; }
  } process;
  auto* g = static_cast<GLGroupData*>(getNodeData(&process, defNode(*scene, "G")));
  EXPECT_TRUE(g->hasBox);
  auto* h = static_cast<GLGroupData*>(getNodeData(&process, defNode(*scene, "H")));
  EXPECT_FALSE(h->hasBox);
  ASSERT_NE(g->children, nullptr);
}

}  // namespace
