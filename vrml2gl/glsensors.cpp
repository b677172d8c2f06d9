/*
 * Turns world time and the viewer's place into sensor events. Each sensor process reaches its
 * record through sensorData, which binds the node's fields and hands the record out only once
 * every field is found; the record holds pointers, and the values live in the fields.
 * VisibilitySensor and ProximitySensor measure in render, once per draw pass but not in its
 * blended phase, and keep the result in the record. Their tick then compares it with isActive and
 * sends enter and exit events. TimeSensor does all its work in tick and update.
 */
#include "vrml2gl/glsensors.h"

#include <GL/gl.h>

#include <cmath>
#include <typeinfo>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrmath.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"
#include "vrml2gl/glviewpoint.h"

namespace {

// A field of another type than the node type declares (a user PROTO reusing
// a built-in name) is treated as absent.
template <class F>
F* input(VRNode* node, const char* name) {
  // The field is not created here. dynamic_cast gives null for a field of another type, so
  // complete() fails and the sensor stays silent.
  return dynamic_cast<F*>(node->field(name, false));
}

template <class F>
F* output(VRNode* node, const char* name) {
  // Outputs go through outputField with create set, so a default output mapped with IS can be
  // written on the PROTO instance instead.
  return dynamic_cast<F*>(outputField(node, name, true));
}

template <class D>
D* sensorData(GLProcess* process, VRNode* node) {
  if (!node) return nullptr;
  auto* d = dynamic_cast<D*>(getNodeData(process, node));
  if (!d) return nullptr;
  // An output mapped into a PROTO instance can be found only once the body
  // node knows its instance (from its first render); until then try again.
  if (!d->complete()) d->bind(node);
  // Null until every field is bound; callers then skip the sensor for this call.
  return d->complete() ? d : nullptr;
}

void send(VRField* f, long double time) { VRField::sendEvent(*f, time); }

void setBool(SFBool* f, bool value, long double time) {
  f->value = value;
  send(f, time);
}

void setTime(SFTime* f, long double value, long double time) {
  f->value = value;
  send(f, time);
}

// time := t, then the fraction of the cycle that t lies in.
void emitFraction(GLTimeSensorData* d, long double t, long double now) {
  setTime(d->time, t, now);
  const long double start = d->startTime->value;
  const long double interval = d->cycleInterval->value;
  long double fraction = 0.0L;
  // A cycle without length has no fraction to give; 0 keeps receivers sane.
  if (interval > 0.0L) {
    const long double r = std::fmod(t - start, interval);
    // An exact end of cycle gives 1 rather than 0. With start 0 and interval 2, t 3 gives r 1 and
    // fraction 0.5, and t 4 gives r 0, which becomes 1.0 because now > start. When now equals
    // start the fraction stays 0.
    fraction = (r == 0.0L && now > start) ? 1.0L : r / interval;
  }
  d->fractionChanged->value = static_cast<float>(fraction);
  send(d->fractionChanged, now);
}

// Enter and exit events of a sensor whose state is `in` after the last draw.
void enterOrExit(SFBool* enabled, SFBool* isActive, SFTime* enterTime, SFTime* exitTime, bool in,
                 long double now) {
  // A disabled sensor sends nothing, and isActive keeps whatever it held.
  if (!enabled->value) return;
  if (!isActive->value && in) {
    setBool(isActive, true, now);
    setTime(enterTime, now, now);
  }
  // After the first branch sets isActive, `in` is true, so this branch cannot also fire in the
  // same call; at most one of enter and exit is sent.
  if (isActive->value && !in) {
    setBool(isActive, false, now);
    setTime(exitTime, now, now);
  }
}

void drawSensorBox(const SFVec3f* center, const SFVec3f* size, bool on) {
  VRWorldState* ws = currentWorldState();
  // Outlines are drawn only when the world shows bounding boxes: blue while detected, red
  // otherwise.
  if (!ws || !ws->showBoundingBoxes) return;
  if (on)
    glstate::setColour(0, 0, 1);
  else
    glstate::setColour(1, 0, 0);
  drawBoxOutline(center, size);
}

}  // namespace

VRField* outputField(VRNode* node, const char* name, bool create) {
  if (!node) return nullptr;
  VRField* f = node->field(name, create);
  // A null field, or one that holds its own value, is the answer as it stands.
  if (!f || !f->isDefault()) return f;
  VRField* own = node->ownField(name);
  // Only a default field mapped with IS can be redirected to the instance.
  if (!own || own->isName().empty()) return nullptr;
  VRNode* instance = currentProtoInstance();
  // The instance being rendered is preferred; if there is none, or it is the node itself, the
  // node's enclosing instance is used.
  if (!instance || instance == node) instance = node->enclosingInstance();
  if (!instance || instance == node || !nodeExists(instance)) return nullptr;
  VRField* g = instance->field(own->isName(), true);
  // Null when the instance's field is still default or has a different dynamic type from the
  // body's field.
  if (!g || g->isDefault() || typeid(*g) != typeid(*f)) return nullptr;
  return g;
}

// ---------------------------------------------------------------- TimeSensor

void GLTimeSensorData::bind(VRNode* node) {
  cycleInterval = input<SFTime>(node, "cycleInterval");
  cycleTime = output<SFTime>(node, "cycleTime");
  startTime = input<SFTime>(node, "startTime");
  stopTime = input<SFTime>(node, "stopTime");
  time = output<SFTime>(node, "time");
  enabled = input<SFBool>(node, "enabled");
  loop = input<SFBool>(node, "loop");
  isActive = output<SFBool>(node, "isActive");
  fractionChanged = output<SFFloat>(node, "fraction_changed");
}

bool GLTimeSensorData::complete() const {
  return cycleInterval && cycleTime && startTime && stopTime && time && enabled && loop && isActive &&
         fractionChanged;
}

GLNodeData* GLTimeSensorProcess::createData(VRNode*) { return new GLTimeSensorData; }

void GLTimeSensorProcess::tick(VRNode* node, long double now) {
  GLTimeSensorData* d = sensorData<GLTimeSensorData>(this, node);
  // sensorData returned a complete record, so these field pointers are all non-null.
  if (!d || !d->enabled->value) return;
  const long double start = d->startTime->value;
  const long double stop = d->stopTime->value;
  const long double interval = d->cycleInterval->value;
  const bool loop = d->loop->value;
  // Without a cycle length the sensor has nothing to run through.
  if (!(interval > 0.0L)) return;
  const bool stopApplies = stop > start;  // a stopTime at or before startTime is ignored
  // An inactive sensor starts only from startTime on, not after an applying stopTime, and for a
  // non-looping sensor only before its one cycle ends.
  if (!d->isActive->value) {
    if (now < start) return;
    if (stopApplies && now > stop) return;
    if (!loop && now >= start + interval) return;  // the one cycle is already over
    setBool(d->isActive, true, now);
  }
  // The last fraction is taken at the clamped end, not at now. With start 10, interval 2, no loop
  // and now 12.5, end is 12, fmod gives 0, and fraction_changed is 1.
  if ((!loop && now >= start + interval) || (stopApplies && now >= stop)) {
    long double end = now;
    if (stopApplies && end > stop) end = stop;
    if (!loop && end > start + interval) end = start + interval;
    setBool(d->isActive, false, now);
    emitFraction(d, end, now);
  } else {
    emitFraction(d, now, now);
  }
  const long double last = d->cycleTime->value;
  // cycleTime is sent on the first tick after start, and again whenever more than an interval has
  // passed since the last one. With interval 2 and last 10, now 12.1 sends it.
  if (last <= start || now - last > interval) setTime(d->cycleTime, now, now);
}

void GLTimeSensorProcess::update(VRNode* node, VRField* destination, VRField* source,
                                 long double time) {
  GLTimeSensorData* d = nullptr;
  if (node) {
    // Events are rare: bind again, so fields made since the first bind count.
    if (auto* data = dynamic_cast<GLTimeSensorData*>(getNodeData(this, node))) {
      data->bind(node);
      // Without a complete record, the guards below are skipped and the event is stored as it
      // comes.
      if (data->complete()) d = data;
    }
  }
  if (d && destination) {
    if (d->isActive->value) {
      // A running cycle keeps its start and length.
      if (destination == d->cycleInterval || destination == d->startTime) return;
      if (destination == d->stopTime) {
        if (auto* s = dynamic_cast<SFTime*>(source)) {
          // While active, a stopTime before startTime is dropped.
          if (s->value < d->startTime->value) return;
          if (time > s->value) {
            VRProcess::update(node, destination, source, time);
            // The new value is stored first, so this tick sees it.
            tick(node, time);  // a stop already passed ends the cycle now
            return;
          }
        }
      }
    }
    if (destination == d->enabled) {
      if (auto* s = dynamic_cast<SFBool*>(source)) {
        // An enabled event that repeats the current value is dropped, and no event follows.
        if (s->value == d->enabled->value) return;
        // Disabling sends isActive false and a last fraction at the event time, before the enabled
        // field itself is changed below.
        if (!s->value) {
          setBool(d->isActive, false, time);
          emitFraction(d, time, time);
        }
      }
    }
  }
  VRProcess::update(node, destination, source, time);
}

// ---------------------------------------------------------- VisibilitySensor

void GLVisibilitySensorData::bind(VRNode* node) {
  center = input<SFVec3f>(node, "center");
  size = input<SFVec3f>(node, "size");
  enabled = input<SFBool>(node, "enabled");
  isActive = output<SFBool>(node, "isActive");
  enterTime = output<SFTime>(node, "enterTime");
  exitTime = output<SFTime>(node, "exitTime");
}

bool GLVisibilitySensorData::complete() const {
  return center && size && enabled && isActive && enterTime && exitTime;
}

GLNodeData* GLVisibilitySensorProcess::createData(VRNode*) { return new GLVisibilitySensorData; }

void GLVisibilitySensorProcess::render(VRNode* node) {
  // Once per frame: the blended phase only draws shapes again.
  if (RenderPass != kPassDraw || DrawPhase == kDrawBlended) return;
  GLVisibilitySensorData* d = sensorData<GLVisibilitySensorData>(this, node);
  if (!d) return;
  // Kept for the next tick; until a draw pass runs it stays false.
  d->visible = isBoxVisible(d->center, d->size);
  drawSensorBox(d->center, d->size, d->visible);
}

void GLVisibilitySensorProcess::tick(VRNode* node, long double now) {
  GLVisibilitySensorData* d = sensorData<GLVisibilitySensorData>(this, node);
  if (!d) return;
  enterOrExit(d->enabled, d->isActive, d->enterTime, d->exitTime, d->visible, now);
}

// ---------------------------------------------------------- ProximitySensor

bool viewerInBox(const float m[16], const float center[3], const float size[3], float position[3],
                 bool* inside) {
  Matrix4f mv;
  for (int i = 0; i < 16; ++i) mv.m[i] = m[i];
  Matrix3f inv;
  // When the upper 3x3 cannot be inverted, the function returns false and leaves position and
  // *inside untouched.
  if (!mv.invert3x3(inv)) return false;
  // The eye sits at the origin of eye coordinates. Its position in the model coordinates is the
  // inverse 3x3 applied to the negated translation.
  const float v[3] = {-m[12], -m[13], -m[14]};
  const float* I = inv.m;
  const float p[3] = {v[0] * I[0] + v[1] * I[3] + v[2] * I[6], v[0] * I[1] + v[1] * I[4] + v[2] * I[7],
                      v[0] * I[2] + v[1] * I[5] + v[2] * I[8]};
  bool in = true;
  for (int i = 0; i < 3; ++i) {
    position[i] = p[i];
    const float half = 0.5f * size[i];
    // The test is strict, so a point on a face is outside. With center 0 and size 2, p 1 is
    // outside. The negated form also counts NaN as outside.
    if (!(center[i] - half < p[i] && p[i] < center[i] + half)) in = false;
  }
  if (inside) *inside = in;
  return true;
}

void GLProximitySensorData::bind(VRNode* node) {
  center = input<SFVec3f>(node, "center");
  size = input<SFVec3f>(node, "size");
  positionChanged = output<SFVec3f>(node, "position_changed");
  enabled = input<SFBool>(node, "enabled");
  isActive = output<SFBool>(node, "isActive");
  orientationChanged = output<SFRotation>(node, "orientation_changed");
  enterTime = output<SFTime>(node, "enterTime");
  exitTime = output<SFTime>(node, "exitTime");
}

bool GLProximitySensorData::complete() const {
  return center && size && positionChanged && enabled && isActive && orientationChanged &&
         enterTime && exitTime;
}

GLNodeData* GLProximitySensorProcess::createData(VRNode*) { return new GLProximitySensorData; }

void GLProximitySensorProcess::render(VRNode* node) {
  // Once per frame: the blended phase only draws shapes again.
  if (RenderPass != kPassDraw || DrawPhase == kDrawBlended) return;
  GLProximitySensorData* d = sensorData<GLProximitySensorData>(this, node);
  if (!d) return;
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  float p[3];
  bool inside = false;
  // When the matrix cannot be inverted, inside and position_changed keep their values from the
  // last draw pass.
  if (!viewerInBox(m, d->center->value, d->size->value, p, &inside)) return;
  d->inside = inside;
  for (int i = 0; i < 3; ++i) d->positionChanged->value[i] = p[i];
  // The axis points from the box center to the viewer.
  Vector3f axis(p[0] - d->center->value[0], p[1] - d->center->value[1], p[2] - d->center->value[2]);
  axis.normalize();
  float* o = d->orientationChanged->value;
  o[0] = axis.x;
  o[1] = axis.y;
  o[2] = axis.z;
  // The angle is always 0, so the orientation sent is the identity whatever the axis.
  o[3] = 0.0f;
  drawSensorBox(d->center, d->size, d->inside);
}

void GLProximitySensorProcess::tick(VRNode* node, long double now) {
  GLProximitySensorData* d = sensorData<GLProximitySensorData>(this, node);
  if (!d) return;
  enterOrExit(d->enabled, d->isActive, d->enterTime, d->exitTime, d->inside, now);
  // While active, both outputs are sent on every tick, including the tick that sent enterTime.
  if (d->enabled->value && d->isActive->value) {
    send(d->positionChanged, now);
    send(d->orientationChanged, now);
  }
}
