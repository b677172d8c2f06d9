/*
 * Picks a pixel format for a canvas window and builds the render thread's GLX context on it.
 * choosePixelFormat runs on the UI thread: it lists the formats, scores them, falls back to the
 * platform's own choice, hands the pick to a setter and logs to standard output. GLContext then
 * connects to the window with that format's config id, retrying while keepTrying allows. It checks
 * the palette size, creates the context and makes it current. Teardown runs the test hook,
 * releases the context and deletes the target.
 */
#include "saver/glcontext.h"

#include <atomic>
#include <mutex>

#include "platform/ticks.h"

namespace qm {

namespace {

// Process-wide and atomic, so a test on any thread can flip it; each later create() reads it.
std::atomic<bool> g_failForTesting{false};

// Allocated once and never deleted, so the mutex and hook stay usable even while statics are being
// destroyed.
std::mutex& teardownHookMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::function<void()>& teardownHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

// A wait that gives up as soon as the canvas stops.
void sleepWhile(unsigned ms, const std::function<bool()>& keepTrying) {
  // Polls in 10 ms steps, so it gives up within about 10 ms of keepTrying answering false. An
  // empty keepTrying waits the full time: 1000 ms is 100 sleeps.
  for (unsigned waited = 0; waited < ms && (!keepTrying || keepTrying()); waited += 10) pf::sleepMilliseconds(10);
}

}  // namespace

std::optional<int> scorePixelFormat(const pf::PixelFormat& f, int wantedColorBits, bool doubleBuffer,
                                    bool avoidGeneric) {
  // Hard requirements: a format failing any of them gets no score at all.
  if (!(f.flags & pf::pfd::SupportOpenGL) || !(f.flags & pf::pfd::DrawToWindow)) return std::nullopt;
  if (static_cast<bool>(f.flags & pf::pfd::DoubleBuffer) != doubleBuffer) return std::nullopt;
  if (f.pixelType != pf::pfd::TypeRgba || f.colorBits != wantedColorBits || f.depthBits < 15) return std::nullopt;
  int score = 0;
  // Only a generic format without hardware acceleration is penalised.
  if (avoidGeneric && (f.flags & (pf::pfd::GenericFormat | pf::pfd::GenericAccelerated)) == pf::pfd::GenericFormat)
    score -= 64;
  if (!(f.flags & pf::pfd::SwapCopy)) score -= 16;
  if (f.alphaBits) score -= 4;
  if (f.accumBits) score -= 4;
  // Depth penalties add up: 32 bits costs 0, 24 costs 1, 16 costs 2 and 15 costs 3. For example,
  // no SwapCopy, alpha bits and 24 depth bits score -16-4-1 = -21.
  if (f.depthBits < 32) score -= 1;
  if (f.depthBits < 24) score -= 1;
  if (f.depthBits < 16) score -= 1;
  return score;
}

int pickPixelFormat(const std::vector<pf::PixelFormat>& formats, int wantedColorBits, bool doubleBuffer,
                    bool avoidGeneric, std::FILE* out) {
  int best = -1;
  // The lowest possible score is -64-16-4-4-3 = -91, so any qualifying format beats this start
  // value.
  int bestScore = -99;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    std::optional<int> score = scorePixelFormat(formats[i], wantedColorBits, doubleBuffer, avoidGeneric);
    if (!score) continue;
    if (out) std::fprintf(out, "pixel format quality %d %d\n", formats[i].index, *score);
    // Scores are never positive, so this takes the first perfect (0) format without looking
    // further.
    if (*score >= 0) return static_cast<int>(i);
    // A strict comparison keeps the earlier format at a tie.
    if (*score > bestScore) {
      best = static_cast<int>(i);
      bestScore = *score;
    }
  }
  return best;
}

void describePixelFormat(const pf::PixelFormat& f, std::FILE* out, bool header) {
  if (header) std::fprintf(out, " Pixel Format %d\n", f.index);
  std::fprintf(out, "   Version      %d\n", f.version);
  std::fprintf(out, "   dwFlags      %u\n", f.flags);
  static const struct {
    const char* label;
    unsigned bit;
  } kFlags[] = {
      {"     doubleBuf  ", pf::pfd::DoubleBuffer},     {"     stereo     ", pf::pfd::Stereo},
      {"     windowed   ", pf::pfd::DrawToWindow},     {"     bitmap     ", pf::pfd::DrawToBitmap},
      {"     gdi        ", pf::pfd::SupportGdi},       {"     opengl     ", pf::pfd::SupportOpenGL},
      {"     generic    ", pf::pfd::GenericFormat},    {"     palette    ", pf::pfd::NeedPalette},
      {"     syspalette ", pf::pfd::NeedSystemPalette}, {"     swap exch  ", pf::pfd::SwapExchange},
      {"     swap copy  ", pf::pfd::SwapCopy},         {"     swap layer ", pf::pfd::SwapLayerBuffers},
      {"     accelerate ", pf::pfd::GenericAccelerated}, {"     directdraw ", pf::pfd::SupportDirectDraw},
  };
  // Prints the masked bit's value, not 0 or 1.
  for (const auto& flag : kFlags) std::fprintf(out, "%s%u\n", flag.label, f.flags & flag.bit);
  std::fprintf(out, "   iPixelType   %d\n", f.pixelType);
  std::fprintf(out, "   cColorBits   %d\n", f.colorBits);
  std::fprintf(out, "   cAlphaBits   %d\n", f.alphaBits);
  std::fprintf(out, "   cAccumBits   %d\n", f.accumBits);
  std::fprintf(out, "   cDepthBits   %d\n", f.depthBits);
}

bool choosePixelFormat(bool doubleBuffer, bool avoidGeneric,
                       const std::function<bool(const pf::PixelFormat&)>& setFormat, pf::PixelFormat& chosen) {
  int wanted = pf::screenColorBits();
  std::vector<pf::PixelFormat> formats = pf::listPixelFormats();
  if (formats.empty()) return false;
  for (const pf::PixelFormat& f : formats) describePixelFormat(f, stdout, true);
  int pick = pickPixelFormat(formats, wanted, doubleBuffer, avoidGeneric, stdout);
  if (pick < 0) {
    std::fputs("  no pixel format match, trying ChoosePixelFormat\n", stdout);
    int id = pf::platformChoosePixelFormat(doubleBuffer, wanted);
    // An id of 0 from the platform matches no listed format, so the search ends with pick still
    // -1.
    for (std::size_t i = 0; i < formats.size() && pick < 0; ++i)
      if (id && formats[i].configId == id) pick = static_cast<int>(i);
    if (pick < 0) {
      std::fflush(stdout);
      return false;
    }
  }
  const pf::PixelFormat& format = formats[static_cast<std::size_t>(pick)];
  std::fprintf(stdout, "  pixel format sending to SetPixelFormat %d\n", format.index);
  std::fflush(stdout);
  // An empty setter counts as a failure. `chosen` is only written once the format has been set.
  if (!setFormat || !setFormat(format)) return false;
  chosen = format;
  std::fprintf(stdout, "PixelFormatChosen %d\n", chosen.index);
  describePixelFormat(chosen, stdout, false);
  std::fflush(stdout);
  return true;
}

// The buffering and "avoid generic" wishes already shaped the format chosen
// before the window was made; the context only takes that format.
GLContext::GLContext(pf::WindowHandle window, const pf::PixelFormat& format, bool doubleBuffer, bool avoidGeneric,
                     std::function<bool()> keepTrying)
    : window_(window),
      format_(format),
      keepTrying_(std::move(keepTrying)) {
  // When create fails nothing is current, and valid() answers false for the life of the object.
  if (create()) makeCurrent();
}

GLContext::~GLContext() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called outside it. A long-running hook then doesn't
    // block setTeardownHookForTesting, and a concurrent replacement can't change it mid-call.
    std::lock_guard lock(teardownHookMutex());
    hook = teardownHook();
  }
  if (hook) hook();
  release();
  target_.reset();   // deletes the context and closes the connection
}

bool GLContext::create() {
  bool found = false;
  // Up to six attempts: one at once and five retries, each after up to a second of waiting.
  for (int attempt = 0; attempt < 6 && !found; ++attempt) {
    if (attempt > 0) {
      if (keepTrying_ && !keepTrying_()) break;
      sleepWhile(1000, keepTrying_);
    }
    if (g_failForTesting || !format_.configId) break;   // nothing a retry could change
    target_ = std::make_unique<pf::GlxWindowTarget>(window_, format_.configId);
    // A failed target is deleted when the next attempt assigns a new one, or by the reset below.
    found = target_->connected() && target_->hasFormat();
  }
  if (!found) {
    target_.reset();
    return false;
  }
  // On a palette failure the connected target is kept, but no context is made and current_ stays
  // false.
  if (!makePalette()) return false;
  return target_->createContext();
}

bool GLContext::makePalette() {
  describePixelFormat(format_, stdout, false);
  if (!(format_.flags & pf::pfd::NeedPalette)) return true;
  // Guards the shift: 8 colour bits give 256 colours; 31 or more, or a negative count, give 0 and
  // fail the check.
  long colors = format_.colorBits >= 0 && format_.colorBits < 31 ? 1L << format_.colorBits : 0;
  std::printf(" number of colors needed %ld\n", colors);
  // The X colormap of the visual holds the colours; only the size is checked.
  return colors == 256;
}

bool GLContext::makeCurrent() {
  // Without a target this is simply false.
  current_ = target_ && target_->makeCurrent();
  return current_;
}

void GLContext::release() {
  if (target_) target_->release();
  current_ = false;
}

void GLContext::swapBuffers() {
  if (target_ && current_) target_->swapBuffers();
}

void GLContext::flushFront() {
  if (target_ && current_) target_->flushFront();
}

void GLContext::setFailForTesting(bool fail) { g_failForTesting = fail; }

void GLContext::setTeardownHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(teardownHookMutex());
  teardownHook() = std::move(hook);
}

}  // namespace qm
