// Fuzz target of the renderers: a world loaded as the saver loads it (gzip or
// plain, VRML 97 or else VRML 1.0) and a few frames drawn through the real
// processes into a small off-screen buffer. The context is EGL's surfaceless
// one, so no display is needed.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/glguard.h"
#include "platform/memfile.h"
#include "platform/resources.h"
#include "vrml1/qvreader.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glprocesses.h"
#include "vrmlmodule/vrmlmodel.h"

// The software renderer keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL\nleak:libGL\nleak:libglapi\nleak:libgallium\nleak:swrast_dri\nleak:libLLVM\n";
}

namespace {

constexpr int kSize = 32;
constexpr char kWorld[] = "fuzz-world.wrl";

bool makeContext() {
  // One thread of the software renderer: the runs repeat, and the
  // renderer's helper threads only add noise to a fuzzer.
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!platformDisplay) return false;
  EGLDisplay display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return false;
  const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                          EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                          EGL_DEPTH_SIZE, 16, EGL_NONE};
  EGLConfig config;
  EGLint found = 0;
  if (!eglChooseConfig(display, attrs, &config, 1, &found) || found < 1) return false;
  if (!eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint size[] = {EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, size);
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
         eglMakeCurrent(display, surface, surface, context);
}

bool setUp() {
  // A quarter of a world's budget: inputs are small, so this reaches the
  // refusals as readily, and the target's memory limit holds whatever an
  // input asks for.
  VRLoadBudget::bytesPerWorld = VRLoadBudget::kBytesPerWorld / 4;
  QvReadBudget::bytesPerFile = QvReadBudget::kBytesPerFile / 4;
  if (auto lib = pf::findRcData(300))
    pf::putMemoryFile("vrml2.ini", std::vector<unsigned char>(lib->data, lib->data + lib->size));
  registerOpenGLProcesses();
  // A url "WAIT" asks the reader to wait and read again; here nothing comes.
  setExternProtoSleep([](int) {});
  if (!makeContext()) {
    std::fprintf(stderr, "no off-screen OpenGL context (EGL surfaceless)\n");
    std::abort();
  }
  glViewport(0, 0, kSize, kSize);
  return true;
}

bool ready() {
  static const bool done = setUp();
  return done;
}

}  // namespace

// The context is made before the first input, outside its time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return ready() ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ready();
  pf::putMemoryFile(kWorld, std::vector<unsigned char>(data, data + size));
  {
    std::unique_ptr<VrmlModel> model = loadWorldFile(kWorld);
    if (model->isLoaded()) {
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      setupWorldGLState(3);
      // The world's own viewpoints, or the automatic camera that frames it.
      const bool viewpoints = size % 2 == 0;
      model->setRotation(30.0f, 45.0f);
      model->setAspect(1.0f);
      model->setActive(true);
      model->setViewpointsEnabled(viewpoints);
      model->setTexturing(true);
      model->setEventsEnabled(true);
      for (int frame = 0; frame < 3; ++frame) {
        model->advance(0.5f);
        const pf::GLMatrixPush saved;
        model->render();
      }
      glFinish();
      model->setActive(false);
    }
  }
  pf::removeFile(kWorld);
  return 0;
}
