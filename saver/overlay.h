// One line of text drawn over the model each frame in a dot-matrix font of
// OpenGL points: a message that stays 5 seconds, or else, when enabled, the
// local date and time.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace qm {

constexpr float kMessageSeconds = 5.0f;

void showMessage(std::string_view text);  // shows it for 5 s of unscaled frame time
void clearMessage();
void setShowTime(bool show);
bool showTime();
// Counts the message time down by a frame's unscaled seconds.
void countDownMessage(float seconds);
bool messageShowing();
std::string currentMessage();

// Render thread, after the model has drawn: draws the message, or the date and
// time. Changes no OpenGL state when there is nothing to draw.
void drawOverlay();
// Each character is 9 x 19 units of 1-unit points on a 2-unit grid; characters
// stand 12 units apart, from the current model-view origin.
void drawOverlayText(std::string_view text);
void drawOverlayTime();
void drawDotCharacter(char c);

// The date and time as the runtime's 26-character time text gives it, e.g.
// "Wed Jun  3 21:49:08 1998\n".
std::string overlayTimeText();
// The calendar clock of the date and time; nullptr restores the system clock.
using OverlayClock = std::time_t (*)();
void setOverlayClock(OverlayClock clock);

// The font: 94 glyphs of 10 rows by 5 columns, row by row from the top,
// 1 = lit. Digits, a-z, A-Z, then the signs in kGlyphOrder.
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 10;
extern const char kGlyphOrder[];  // 94 characters
// The glyph's 50 dots, or nullptr for a character without one.
const unsigned char* dotGlyph(char c);

}  // namespace qm
