// The GL canvas that shows one GLModel: installs it on the render thread,
// hands it speed-scaled and clamped time steps, draws it and the overlay, and
// keeps the model's window fixed and centred, bouncing (floating) inside the
// parent, or jumping to a random place every minute.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/x11/window.h"
#include "saver/glcanvas.h"
#include "saver/modelmodule.h"

namespace qm {

// The rectangle of a model window of the given scale (1 to 10 tenths of the
// client, multiples of 4, centred; the whole client when it is narrower than
// 500 pixels).
pf::Rect windowRectForSize(int clientWidth, int clientHeight, float scale);
pf::Rect windowRectForSize(const pf::Window* window, float scale);
// v scaled by a random factor between 0.75 and 1.25 (this thread's generator).
float randomSpeed(float v);

class ModelCanvas : public GLCanvas {
 public:
  static constexpr unsigned kRelocateMs = 60000;

  ModelCanvas(pf::Window* parent, bool doubleBuffered);
  ~ModelCanvas() override;

  // UI thread. The canvas owns the model from here on; the render thread
  // installs it when it next begins rendering. A model still waiting for that
  // is replaced (and deleted on the render thread, or with the canvas).
  void setModel(std::unique_ptr<GLModel> model);
  // UI thread, by the relocation timer: moves a jumping window elsewhere.
  void relocate();
  // UI thread: the canvas is placed in its resized parent as its model asks.
  void parentSizeChanged(int width, int height) override;

  void setJumping(bool jumping) { jumping_ = jumping; }
  bool jumping() const { return jumping_; }
  bool bouncing() const { return bouncing_; }
  bool hasModel() const { return hasModel_; }
  float speedFactor() const { return speedFactor_; }
  float windowScale() const { return windowScale_; }
  // The model's window: in the canvas (GL coordinates, origin bottom left)
  // when bouncing, else the canvas in its parent.
  pf::Rect modelWindow() const;

  // Render thread.
  void reshape(int width, int height) override;
  void initGL() override;  // installs the pending model
  void beginFrame() override;
  void advance(float seconds) override;
  void renderFrame() override;
  float framesPerSecond() override;
  float maxTimeStep() override;

 private:
  void setupModel();
  void discardModels();
  int place(int n);

  std::unique_ptr<GLModel> model_;  // render thread (UI thread once it has stopped)
  std::mutex pendingMutex_;
  std::unique_ptr<GLModel> pending_;
  std::vector<std::unique_ptr<GLModel>> discarded_;  // replaced before they were installed
  std::atomic<bool> hasModel_{false};
  // The parent's window, asked for its size on the render thread: the parent
  // object may go before the canvas does.
  std::atomic<pf::WindowHandle> parentHandle_{0};

  std::atomic<int> areaWidth_{0}, areaHeight_{0};
  std::atomic<int> winWidth_{0}, winHeight_{0};
  std::atomic<int> x_{0}, y_{0};
  int vx_ = 0, vy_ = 0;
  int baseSpeed_ = 1;
  std::atomic<float> speedFactor_{1.0f};
  std::atomic<float> windowScale_{10.0f};
  // The scale the canvas is placed at in its parent: 10 for a floating model.
  std::atomic<float> placementScale_{10.0f};
  std::atomic<bool> bouncing_{false};
  std::atomic<bool> jumping_{false};
  pf::TimerId relocationTimer_ = 0;
};

// The two canvases of the process, made on first request with `parent` and
// shared: double-buffered for windowed models, single-buffered otherwise. A
// canvas that its window took down is made anew on the next request.
ModelCanvas* doubleBufferedCanvas(pf::Window* parent);
ModelCanvas* singleBufferedCanvas(pf::Window* parent);
// Whether the canvas is one of those two and still exists.
bool isLiveModelCanvas(const ModelCanvas* canvas);

}  // namespace qm
