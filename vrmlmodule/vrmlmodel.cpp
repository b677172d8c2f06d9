/*
 * Turns a world file into a model and helps run it safely. loadWorldFile refuses names that are
 * not regular files, unpacks the text into the memory file under one shared budget, and hands it
 * to createWorld, which tries the VRML 97 reader first and falls back to VRML 1.0. Vrml2Model
 * passes each call straight to its VRScene. refusalOfStep turns memory and budget exceptions from
 * a step into a refusal line. setupWorldGLState and GLFrameStacks set and restore the OpenGL state
 * worlds draw in; a GLFrameStacks must be made before a world pushes anything.
 */
#include "vrmlmodule/vrmlmodel.h"

#include <GL/gl.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <stdexcept>

#include "platform/memfile.h"
#include "vrml1/qvreader.h"
#include "vrml2/gunzip.h"
#include "vrml2/vrinput.h"

Vrml2Model::Vrml2Model(const std::string& file, const std::string& displayName) {
  // loaded_ is fixed here from load's answer; isLoaded only reports it.
  loaded_ = scene_.load(file, displayName);
}

Vrml2Model::~Vrml2Model() = default;

void Vrml2Model::advance(float seconds) { scene_.advanceTime(static_cast<double>(seconds)); }
void Vrml2Model::render() { scene_.render(); }
void Vrml2Model::setName(const std::string& name) { scene_.setDisplayName(name); }
void Vrml2Model::setRotation(float x, float y) { scene_.setRotation(x, y); }
void Vrml2Model::setAspect(float aspect) { scene_.setAspect(aspect); }
void Vrml2Model::setActive(bool on) { scene_.setActive(on); }
void Vrml2Model::setViewpointsEnabled(bool on) { scene_.setViewpoints(on); }
void Vrml2Model::setDefaultViewDistance(float distance) { scene_.setDefaultViewDistance(distance); }
void Vrml2Model::setTexturing(bool on) { scene_.setTexturing(on); }
void Vrml2Model::setCycleTime(float seconds) { scene_.setCycleTime(seconds); }
void Vrml2Model::setEventsEnabled(bool on) { scene_.setEvents(on); }

namespace {

// What stands for a name that is not a regular file: no reader may open it.
class RefusedModel : public VrmlModel {
 public:
  void advance(float) override {}
  void render() override {}
  bool isLoaded() override { return false; }
  void setName(const std::string&) override {}
  void setRotation(float, float) override {}
  void setAspect(float) override {}
  void setActive(bool) override {}
  void setViewpointsEnabled(bool) override {}
};

}  // namespace

std::unique_ptr<VrmlModel> createWorld(const std::string& file, const std::string& displayName) {
  // Only the VRML 97 model gets the display name; the VRML 1.0 model is built from the file alone
  // and ignores setName.
  auto vrml2 = std::make_unique<Vrml2Model>(file, displayName);
  if (vrml2->isLoaded()) return vrml2;
  // The refused world goes first: the two readers never hold a world together.
  vrml2.reset();
  return createVrml1Model(file);
}

std::unique_ptr<VrmlModel> loadWorldFile(const std::string& path) {
  // Refused unread, so nothing is unpacked, yet the caller still gets a model, never null.
  if (refuseIrregularFile(path)) return std::make_unique<RefusedModel>();
  UnpackFailure failure = UnpackFailure::None;
  // The text is held while the world is read: neither reader takes one
  // larger than its budget.
  const std::size_t budget = std::max(VRLoadBudget::bytesPerWorld, QvReadBudget::bytesPerFile);
  // A nonzero answer means the unpack failed, and failure tells why.
  if (gunzipToMemoryFile(path, kWorldMemoryFile, &failure, budget) != 0) {
    if (failure == UnpackFailure::PastRoom)
      std::cerr << path << ": " << VRLoadBudget::shortOf(budget) << "; file refused" << std::endl;
    // Too large or damaged: neither reader would get more from it, and each
    // would unpack it again.
    if (failure == UnpackFailure::Refused || failure == UnpackFailure::PastRoom)
      return std::make_unique<RefusedModel>();
    // Any other failure reads the file as it lies on disk, under its own name.
    return createWorld(path, path);
  }
  std::unique_ptr<VrmlModel> model = createWorld(kWorldMemoryFile, path);
  // The world was read from the memory file, so the real path is set again for relative URLs to
  // resolve against.
  model->setName(path);
  // Removed once the model is built, so the next load unpacks into a new file of the same name.
  pf::removeMemoryFile(kWorldMemoryFile);
  return model;
}

// Only these three exception types are caught; any other leaves through the caller. An empty
// answer means the step finished. A VRFileRefused's text is returned as it is, while the other two
// get the "; file refused" ending.
std::string refusalOfStep(const std::function<void()>& step, const char* doing) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    return std::string("out of memory while ") + doing + "; file refused";
  } catch (const VRFileRefused& e) {
    return e.what();
  } catch (const std::length_error& e) {
    return std::string(e.what()) + "; file refused";
  }
  return {};
}

void setupWorldGLState(int quality) {
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  // The back face is chosen but culling is off, so both sides draw and two-sided lighting lights
  // them.
  glDisable(GL_CULL_FACE);
  glShadeModel(GL_SMOOTH);
  // Any quality other than 1 or 2 fills faces, so 3 and 0 both draw solid.
  glPolygonMode(GL_FRONT_AND_BACK, quality == 1 ? GL_POINT : quality == 2 ? GL_LINE : GL_FILL);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
  const GLfloat lightPosition[] = {0.0f, 1.0f, 1.0f, 0.0f};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
  glEnable(GL_LIGHT0);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glColor3f(0.8f, 0.8f, 0.8f);
  const GLfloat black[] = {0.0f, 0.0f, 0.0f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 25.6f);
  glEnable(GL_LIGHTING);
  glEnable(GL_AUTO_NORMAL);
  glEnable(GL_NORMALIZE);
  // Only the blend function is set; blending itself is not enabled here.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Records the depths current at construction; restore pops back down to them.
GLFrameStacks::GLFrameStacks() {
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_);
  glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projection_);
  glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &texture_);
  glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attrib_);
}

void GLFrameStacks::restore() const {
  // Outside a primitive this only sets an error, cleared below.
  glEnd();
  while (glGetError() != GL_NO_ERROR) {
  }
  const struct {
    GLenum mode, depth;
    int kept;
  } stacks[] = {{GL_PROJECTION, GL_PROJECTION_STACK_DEPTH, projection_},
                {GL_TEXTURE, GL_TEXTURE_STACK_DEPTH, texture_},
                {GL_MODELVIEW, GL_MODELVIEW_STACK_DEPTH, modelview_}};
  // Matrix stacks are popped before the attribute stack, each in its own matrix mode.
  for (const auto& s : stacks) {
    glMatrixMode(s.mode);
    GLint depth = 0;
    glGetIntegerv(s.depth, &depth);
    // Pops only down to the recorded depth; a stack already shallower is left as it is.
    for (; depth > s.kept; --depth) glPopMatrix();
  }
  GLint depth = 0;
  glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
  for (; depth > attrib_; --depth) glPopAttrib();
  // Popping attributes can bring back another matrix mode, so the mode is set after them.
  glMatrixMode(GL_MODELVIEW);
  // Depth writes come back on even if a world turned them off and nothing popped restored them.
  glDepthMask(GL_TRUE);
}
