// The world the VRML module shows, behind one interface for both readers, and
// the functions that turn a world file into one.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "vrml2/vrworld.h"

class VrmlModel {
 public:
  VrmlModel() = default;
  VrmlModel(const VrmlModel&) = delete;
  VrmlModel& operator=(const VrmlModel&) = delete;
  virtual ~VrmlModel() = default;

  virtual void advance(float seconds) = 0;
  virtual void render() = 0;
  virtual bool isLoaded() = 0;
  // The path the world was read from; relative URLs resolve against it.
  virtual void setName(const std::string& name) = 0;
  virtual void setRotation(float x, float y) = 0;  // degrees
  virtual void setAspect(float aspect) = 0;
  virtual void setActive(bool on) = 0;
  virtual void setViewpointsEnabled(bool on) = 0;
  virtual void setDefaultViewDistance(float distance) {}
  virtual void setTexturing(bool on) {}
  virtual void setCycleTime(float seconds) {}
  virtual void setEventsEnabled(bool on) {}
};

// A VRML 97 world.
class Vrml2Model : public VrmlModel {
 public:
  Vrml2Model(const std::string& file, const std::string& displayName);
  ~Vrml2Model() override;

  void advance(float seconds) override;
  void render() override;
  bool isLoaded() override { return loaded_; }
  void setName(const std::string& name) override;
  void setRotation(float x, float y) override;
  void setAspect(float aspect) override;
  void setActive(bool on) override;
  // Off also selects the automatic camera and asks for a bounding-box pass,
  // so the world is framed and turned by the rotation angles.
  void setViewpointsEnabled(bool on) override;
  void setDefaultViewDistance(float distance) override;
  void setTexturing(bool on) override;
  void setCycleTime(float seconds) override;
  void setEventsEnabled(bool on) override;

  VRScene& scene() { return scene_; }
  VRWorldState& worldState() { return *scene_.worldState(); }

 private:
  VRScene scene_;
  bool loaded_ = false;
};

// The memory file every world is unpacked into before it is parsed.
constexpr const char kWorldMemoryFile[] = "vrml.wrl";

// Unpacks the file (gzip or plain) into "vrml.wrl" and builds the world from
// it under the display name `path`; "vrml.wrl" is gone afterwards. A file that
// cannot be unpacked is read directly, unless the unpacking refused it (too
// large, past a world's budget, or damaged); a name that is not a regular file
// (a directory, FIFO or device) is refused unread. Loaded or not, never null.
std::unique_ptr<VrmlModel> loadWorldFile(const std::string& path);

// Runs one step of a world shown, its advance (`doing` "playing") or its
// render ("drawing"). A world that runs out of memory, or past its budget,
// in a step is to be dropped, not the program: the answer is then the line
// that refuses it ("out of memory while drawing; file refused"), else empty.
std::string refusalOfStep(const std::function<void()>& step, const char* doing);

// The OpenGL state worlds are drawn in, for the Quality setting (1 points,
// 2 lines, else filled faces).
void setupWorldGLState(int quality);

// The depths of the OpenGL stacks when it is made, put back, with no
// primitive left open, when a world is dropped or changed: what a world
// pushed and did not pop outlives it otherwise. It asks OpenGL, so it is
// made and used outside frames.
class GLFrameStacks {
 public:
  GLFrameStacks();
  void restore() const;

 private:
  int modelview_ = 0, projection_ = 0, texture_ = 0, attrib_ = 0;
};

// VRML 97 first; a file that reader refuses goes to the VRML 1.0 reader.
// Loaded or not, never null.
std::unique_ptr<VrmlModel> createWorld(const std::string& file, const std::string& displayName);

// The VRML 1.0 reader's model of the file; a model that reports not loaded
// when that reader refuses it too. Never null.
std::unique_ptr<VrmlModel> createVrml1Model(const std::string& file);
