// A VRML 1.0 world behind the model interface. Its nodes belong to the VRML
// 1.0 reader's process-wide registries and its options are the renderer's
// process-wide values, so only one such world exists at a time.
#pragma once
#include <cstddef>
#include <string>

#include "vrmlmodule/vrmlmodel.h"

class QvGroup;

class Vrml1Model : public VrmlModel {
 public:
  // Deletes any earlier VRML 1.0 scene, reads the file and frames what it
  // holds. A read that stops at an error keeps the nodes read before it; a
  // world whose frames would draw more than the renderer's limits is
  // refused with one line on stderr.
  explicit Vrml1Model(const std::string& file);
  ~Vrml1Model() override;

  void advance(float) override {}  // no clock in VRML 1.0
  void render() override;
  bool isLoaded() override;
  void setName(const std::string&) override {}
  void setRotation(float x, float y) override;
  void setAspect(float aspect) override;
  void setActive(bool on) override;
  // Whether PerspectiveCamera nodes take effect.
  void setViewpointsEnabled(bool on) override;

  QvGroup* root() const { return isCurrent() ? root_ : nullptr; }

 private:
  // False once a later model has replaced this one's scene.
  bool isCurrent() const;

  QvGroup* root_ = nullptr;
  unsigned long scene_ = 0;
  // What the world has charged to its budget: what the read kept, and what
  // drawing it keeps (VRLoadBudget).
  std::size_t budgetUsed_ = 0;
};
