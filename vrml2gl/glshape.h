// Shape, Appearance, Material and TextureTransform: the OpenGL state a
// Shape's geometry is drawn with. They act in the draw pass only; what they
// set stays for the next Shape, which sets what it needs again.
#pragma once
#include "vrml2gl/glprocess.h"

class SFNode;
class SFFloat;
class SFColor;

class GLShapeData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  SFNode* appearance = nullptr;
  SFNode* geometry = nullptr;
  // Whether the shape blended in the draw pass `seenInPass` (outside PROTO
  // bodies, whose instances may differ).
  unsigned long seenInPass = 0;
  bool blended = false;
};

class GLAppearanceData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  SFNode* material = nullptr;
  SFNode* texture = nullptr;
  SFNode* textureTransform = nullptr;
};

class GLMaterialData : public GLNodeData {
 public:
  void bind(VRNode* node) override;

  SFFloat* ambientIntensity = nullptr;
  SFFloat* shininess = nullptr;
  SFFloat* transparency = nullptr;
  SFColor* diffuseColor = nullptr;
  SFColor* specularColor = nullptr;
  SFColor* emissiveColor = nullptr;
};

class GLShapeProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLAppearanceProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLMaterialProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLTextureTransformProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode* node) override;
};

// The shininess exponent OpenGL gets: 128 x shininess, kept within 5 to 123.
float shininessExponent(float shininess);
