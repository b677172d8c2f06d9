#include "saver/modelcanvas.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/glguard.h"
#include "platform/random.h"
#include "platform/ticks.h"
#include "saver/overlay.h"

namespace qm {

namespace {

int g_nextCanvasId = 3;

// Where the floating window stood before the previous frame's move (one
// canvas draws at a time): after a swap the back buffer holds that picture.
pf::Rect g_previousRect;

pf::Rect boundingRect(const pf::Rect& a, const pf::Rect& b) {
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Clears to black what `window` leaves of `region` (GL window coordinates).
void blackenAround(const pf::Rect& region, const pf::Rect& window) {
  const int rx0 = region.x, ry0 = region.y, rx1 = region.x + region.width, ry1 = region.y + region.height;
  const int wx0 = std::clamp(window.x, rx0, rx1), wx1 = std::clamp(window.x + window.width, rx0, rx1);
  const int wy0 = std::clamp(window.y, ry0, ry1), wy1 = std::clamp(window.y + window.height, ry0, ry1);
  const pf::Rect strips[] = {
      {rx0, ry0, rx1 - rx0, wy0 - ry0},  // below
      {rx0, wy1, rx1 - rx0, ry1 - wy1},  // above
      {rx0, wy0, wx0 - rx0, wy1 - wy0},  // left
      {wx1, wy0, rx1 - wx1, wy1 - wy0},  // right
  };
  const pf::GLAttribPush saved(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  for (const pf::Rect& r : strips) {
    if (r.width <= 0 || r.height <= 0) continue;
    glScissor(r.x, r.y, r.width, r.height);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

ModelCanvas* g_doubleBuffered = nullptr;
ModelCanvas* g_singleBuffered = nullptr;

}  // namespace

pf::Rect windowRectForSize(int cw, int ch, float scale) {
  scale = std::clamp(scale, 1.0f, 10.0f);
  if (!(scale == scale)) scale = 10.0f;  // NaN
  int w = static_cast<int>(static_cast<float>(cw) * scale) / 10;
  int h = static_cast<int>(static_cast<float>(ch) * scale) / 10;
  w -= w % 4;
  h -= h % 4;
  if (cw < 500) {
    w = cw;
    h = ch;
  }
  w = std::min(w, cw);
  h = std::min(h, ch);
  return {(cw - w) / 2, (ch - h) / 2, w, h};
}

pf::Rect windowRectForSize(const pf::Window* window, float scale) {
  pf::Size s = window ? window->clientSize() : pf::Size{};
  return windowRectForSize(s.width, s.height, scale);
}

float randomSpeed(float v) {
  return v * (0.75f + 0.5f * static_cast<float>(pf::nextRandom()) / static_cast<float>(pf::kRandMax));
}

ModelCanvas::ModelCanvas(pf::Window* parent, bool doubleBuffered)
    : GLCanvas(g_nextCanvasId++, parent, parent, pf::Rect{0, 0, 128, 128}, doubleBuffered) {
  setSwapBuffers(doubleBuffered);
  relocationTimer_ = pf::startTimer(kRelocateMs, [this] { relocate(); });
}

ModelCanvas::~ModelCanvas() {
  if (relocationTimer_) pf::stopTimer(relocationTimer_);
  relocationTimer_ = 0;
  // The render thread must be gone before the model is touched here: it may
  // be in the middle of a frame of that very model.
  finishRendering();
  if (model_) model_->deactivate();
  model_.reset();
  hasModel_ = false;
  {
    std::lock_guard lock(pendingMutex_);
    pending_.reset();
    discarded_.clear();
  }
  if (g_doubleBuffered == this) g_doubleBuffered = nullptr;
  if (g_singleBuffered == this) g_singleBuffered = nullptr;
}

void ModelCanvas::setModel(std::unique_ptr<GLModel> model) {
  parentHandle_ = parent() ? parent()->handle() : 0;
  placementScale_ = !model ? 10.0f : model->isFloating() ? 10.0f : model->windowSize();
  {
    std::lock_guard lock(pendingMutex_);
    // A model that was never installed must not leak; its module may be
    // drawing the installed model right now, so it goes on the render thread.
    if (pending_) discarded_.push_back(std::move(pending_));
    pending_ = std::move(model);
  }
  restartFrameLoop();
}

void ModelCanvas::discardModels() {
  std::vector<std::unique_ptr<GLModel>> gone;
  {
    std::lock_guard lock(pendingMutex_);
    gone.swap(discarded_);
  }
  gone.clear();
}

pf::Rect ModelCanvas::modelWindow() const {
  if (bouncing_) return {x_, y_, winWidth_, winHeight_};
  pf::Point p = position();
  pf::Size s = clientSize();
  return {p.x, p.y, s.width, s.height};
}

int ModelCanvas::place(int n) { return n > 0 ? pf::nextRandom() % n : n / 2; }

void ModelCanvas::reshape(int width, int height) {
  glViewport(0, 0, width, height);
  // Models divide by the height for their aspect.
  if (model_) model_->reshape(width, std::max(height, 1));
}

void ModelCanvas::initGL() { setupModel(); }

void ModelCanvas::setupModel() {
  pf::Size own = clientSize();
  pf::Size area = own;
  if (!parentHandle_ || !pf::getClientSize(parentHandle_, area.width, area.height)) area = own;
  areaWidth_ = area.width;
  areaHeight_ = area.height;
  winWidth_ = own.width;
  winHeight_ = own.height;
  bouncing_ = false;
  jumping_ = false;
  baseSpeed_ = 1;
  speedFactor_ = 1.0f;
  windowScale_ = 10.0f;

  if (model_) {
    model_->deactivate();
    model_.reset();
    hasModel_ = false;
    clearMessage();
  }
  discardModels();
  {
    std::lock_guard lock(pendingMutex_);
    model_ = std::move(pending_);
  }
  if (!model_) return;
  hasModel_ = true;

  if (model_->hasWindowSettings() && model_->settings())
    speedFactor_ = static_cast<float>(model_->settings()->intValue("Speed")) * 0.5f;
  windowScale_ = model_->windowSize();
  const bool floating = model_->isFloating();
  placementScale_ = floating ? 10.0f : windowScale_.load();
  pf::Rect target = windowRectForSize(area.width, area.height, floating ? 10.0f : windowScale_.load());
  pf::Point at = position();
  if (at.x != target.x || at.y != target.y) moveTo(target.x, target.y);

  glDisable(GL_SCISSOR_TEST);
  const float scale = windowScale_;
  if (floating && area.width > 500 && scale < 10.0f) {
    bouncing_ = true;
    winWidth_ = static_cast<int>(static_cast<float>(area.width) * scale) / 10;
    winHeight_ = static_cast<int>(static_cast<float>(area.height) * scale) / 10;
    x_ = place(area.width - winWidth_);
    y_ = place(area.height - winHeight_);
    baseSpeed_ = area.width / 250;
    vx_ = vy_ = baseSpeed_;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    if (doubleBuffered()) {
      glDrawBuffer(GL_FRONT);
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawBuffer(GL_BACK);
    }
    glClear(GL_COLOR_BUFFER_BIT);
  } else if (model_->canJump() && area.width > 500 && scale > 1.0f) {
    jumping_ = true;
    winWidth_ = static_cast<int>(static_cast<float>(area.width) * scale) / 10;
    winHeight_ = static_cast<int>(static_cast<float>(area.height) * scale) / 10;
    x_ = place(area.width - winWidth_);
    y_ = place(area.height - winHeight_);
    moveTo(x_, y_);
  } else {
    pf::Point p = position();
    x_ = p.x;
    y_ = p.y;
  }
  model_->activate();
}

void ModelCanvas::beginFrame() {
  if (model_) model_->beginFrame();
}

void ModelCanvas::advance(float seconds) {
  if (!model_) return;
  const float limit = maxTimeStep();
  const float step = seconds * speedFactor_;
  // Running out of memory ends the step, not the program.
  try {
    model_->advance(step < limit ? step : limit);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory in a step of the model; the step is left out\n", stderr);
  }
  // Messages last in real time, whatever the speed.
  countDownMessage(seconds);
}

float ModelCanvas::framesPerSecond() { return model_ ? model_->framesPerSecond() : 6.0f; }
float ModelCanvas::maxTimeStep() { return model_ ? model_->maxTimeStep() : 1.0f; }

void ModelCanvas::renderFrame() {
  if (!model_) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    pf::sleepMilliseconds(500);
    return;
  }
  pf::Rect window, dirty;
  if (bouncing_) {
    const int aw = areaWidth_, ah = areaHeight_, ww = winWidth_, wh = winHeight_;
    int x = x_, y = y_;
    const pf::Rect old{x, y, ww, wh};
    if (aw <= x + ww) vx_ = -static_cast<int>(randomSpeed(static_cast<float>(baseSpeed_)));
    if (x <= 0) vx_ = static_cast<int>(randomSpeed(static_cast<float>(baseSpeed_)));
    if (ah <= y + wh) vy_ = -static_cast<int>(randomSpeed(static_cast<float>(baseSpeed_)));
    if (y <= 0) vy_ = static_cast<int>(randomSpeed(static_cast<float>(baseSpeed_)));
    // A step may take the window a few pixels past the edge; the next one
    // turns it back.
    x += vx_;
    y += vy_;
    x_ = x;
    y_ = y;
    window = {x, y, ww, wh};
    dirty = boundingRect(g_previousRect, window);
    g_previousRect = old;
    glScissor(dirty.x, dirty.y, dirty.width, dirty.height);
    glViewport(x, y, ww, wh);
  }
  // Running out of memory ends the frame, not the program.
  try {
    model_->draw();
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory in a frame of the model; the frame is left out\n", stderr);
  }
  if (model_->redrawContinuously()) requestRedraw();
  drawOverlay();
  if (bouncing_) {
    // Outside the window the screen stays black, whatever the model cleared:
    // within the old and new places, or everywhere when it let the scissor
    // test go (as a world's first frames do).
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const bool kept = glIsEnabled(GL_SCISSOR_TEST) && box[0] == dirty.x && box[1] == dirty.y &&
                      box[2] == dirty.width && box[3] == dirty.height;
    blackenAround(kept ? dirty : pf::Rect{0, 0, areaWidth_, areaHeight_}, window);
    // The first floating frame clears and draws everything; from then on
    // only the window's old and new places.
    if (!glIsEnabled(GL_SCISSOR_TEST)) glEnable(GL_SCISSOR_TEST);
  }
}

void ModelCanvas::parentSizeChanged(int width, int height) {
  const float scale = windowScale_;
  areaWidth_ = width;
  areaHeight_ = height;
  pf::Rect rect = windowRectForSize(width, height, placementScale_);
  if (bouncing_ || jumping_) {
    winWidth_ = std::min(width, static_cast<int>(static_cast<float>(width) * scale) / 10);
    winHeight_ = std::min(height, static_cast<int>(static_cast<float>(height) * scale) / 10);
  }
  if (bouncing_) {
    // The floating window stays where it was, within the new area.
    x_ = std::clamp(x_.load(), 0, width - winWidth_);
    y_ = std::clamp(y_.load(), 0, height - winHeight_);
  } else if (jumping_) {
    x_ = place(width - winWidth_);
    y_ = place(height - winHeight_);
    rect.x = x_;
    rect.y = y_;
  }
  setRect(rect);
}

void ModelCanvas::relocate() {
  if (!hasModel_ || !jumping_) return;
  const int aw = areaWidth_, ah = areaHeight_, ww = winWidth_, wh = winHeight_;
  if (aw == ww && ah == wh) return;
  x_ = place(aw - ww);
  y_ = place(ah - wh);
  moveTo(x_, y_);
}

ModelCanvas* doubleBufferedCanvas(pf::Window* parent) {
  if (!g_doubleBuffered) g_doubleBuffered = new ModelCanvas(parent, true);
  return g_doubleBuffered;
}

ModelCanvas* singleBufferedCanvas(pf::Window* parent) {
  if (!g_singleBuffered) g_singleBuffered = new ModelCanvas(parent, false);
  return g_singleBuffered;
}

bool isLiveModelCanvas(const ModelCanvas* canvas) {
  return canvas && (canvas == g_doubleBuffered || canvas == g_singleBuffered);
}

}  // namespace qm
