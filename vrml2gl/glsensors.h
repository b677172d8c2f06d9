// The sensors that turn world time and the camera into events: TimeSensor,
// VisibilitySensor and ProximitySensor. Each keeps pointers to its node's
// fields in a record made on first use; the state itself lives in the fields.
#pragma once
#include "vrml2gl/glprocess.h"

class SFBool;
class SFFloat;
class SFRotation;
class SFTime;
class SFVec3f;

// Inputs answer the library defaults when the file left them out; outputs
// are the node's own fields.
class GLTimeSensorData : public GLNodeData {
 public:
  void bind(VRNode* node) override;
  // Every field present and of its type.
  bool complete() const;

  SFTime* cycleInterval = nullptr;
  SFTime* cycleTime = nullptr;  // created
  SFTime* startTime = nullptr;
  SFTime* stopTime = nullptr;
  SFTime* time = nullptr;  // created
  SFBool* enabled = nullptr;
  SFBool* loop = nullptr;
  SFBool* isActive = nullptr;          // created
  SFFloat* fractionChanged = nullptr;  // created
};

class GLVisibilitySensorData : public GLNodeData {
 public:
  void bind(VRNode* node) override;
  bool complete() const;

  SFVec3f* center = nullptr;
  SFVec3f* size = nullptr;
  SFBool* enabled = nullptr;
  SFBool* isActive = nullptr;   // created
  SFTime* enterTime = nullptr;  // created
  SFTime* exitTime = nullptr;   // created
  bool visible = false;         // result of the last draw pass
};

class GLProximitySensorData : public GLNodeData {
 public:
  void bind(VRNode* node) override;
  bool complete() const;

  SFVec3f* center = nullptr;
  SFVec3f* size = nullptr;
  SFVec3f* positionChanged = nullptr;  // created
  SFBool* enabled = nullptr;
  SFBool* isActive = nullptr;                // created
  SFRotation* orientationChanged = nullptr;  // created
  SFTime* enterTime = nullptr;               // created
  SFTime* exitTime = nullptr;                // created
  bool inside = false;                       // result of the last draw pass
};

class GLTimeSensorProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  void render(VRNode*) override {}
  void update(VRNode* node, VRField* destination, VRField* source, long double time) override;
  void tick(VRNode* node, long double now) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLVisibilitySensorProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  // Draw pass only: whether the box reaches into the view volume.
  void render(VRNode* node) override;
  void tick(VRNode* node, long double now) override;
  GLNodeData* createData(VRNode* node) override;
};

class GLProximitySensorProcess : public GLProcess {
 public:
  using GLProcess::GLProcess;
  // Draw pass only: the viewer's position in the sensor's coordinates.
  void render(VRNode* node) override;
  void tick(VRNode* node, long double now) override;
  GLNodeData* createData(VRNode* node) override;
};

// The viewer position in the coordinates of the model-view matrix `m`
// (column order), and whether it lies strictly inside the box; false with
// `position` untouched when the matrix cannot be inverted.
bool viewerInBox(const float m[16], const float center[3], const float size[3], float position[3],
                 bool* inside);

// The field of `name` that an output may write: the node's own field (made
// when `create`), or, for a field mapped with IS to an interface field the
// PROTO instance has not set, a field of the instance's own made from the
// default, so the default that every instance shares stays as declared.
// Null when neither exists.
VRField* outputField(VRNode* node, const char* name, bool create);
