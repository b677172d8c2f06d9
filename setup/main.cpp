// setup: installs the screen saver after the licence is accepted, or removes
// it again when the command line holds "/u".
#include <gtk/gtk.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "setup/installer.h"
#include "setup/messagebox.h"

namespace {

using Answer = qm::setup::MessageBoxes::Answer;

// Why the licence question got no answer, and how to give one.
Answer unanswered(const std::string& why) {
  std::fprintf(stderr,
               "setup: %s; nothing installed (without a display, QUILLMOOR_SETUP_ANSWER=\"ok\" accepts the "
               "licence and QUILLMOOR_SETUP_ANSWER=\"cancel\" declines it)\n",
               why.c_str());
  return Answer::None;
}

// GTK message boxes without an owner window; GTK starts at the first box.
class GtkBoxes : public qm::setup::MessageBoxes {
 public:
  Answer ask(const std::string& text, const std::string& caption) override {
    if (!start()) return unanswered("cannot open the display to ask for the licence");
    return show(text, caption, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_OK_CANCEL) == Gtk::RESPONSE_OK ? Answer::Ok
                                                                                                  : Answer::Cancel;
  }
  void inform(const std::string& text, const std::string& caption) override {
    if (start())
      show(text, caption, Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK);
    else
      std::printf("%s\n", text.c_str());
  }
  void error(const std::string& text, const std::string& caption) override {
    if (start())
      show(text, caption, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK);
    else
      std::fprintf(stderr, "%s\n", text.c_str());
  }

 private:
  bool start() {
    if (!tried_) {
      tried_ = true;
      started_ = gtk_init_check(nullptr, nullptr);
      if (started_) Gtk::Main::init_gtkmm_internals();
    }
    return started_;
  }
  static int show(const std::string& text, const std::string& caption, Gtk::MessageType type,
                  Gtk::ButtonsType buttons) {
    return qm::setup::makeMessageBox(text, caption, type, buttons)->run();
  }
  bool tried_ = false;
  bool started_ = false;
};

// Boxes answered by $QUILLMOOR_SETUP_ANSWER ("ok" or "cancel"), for runs
// without a display; every box is written to stdout.
class AnsweredBoxes : public qm::setup::MessageBoxes {
 public:
  explicit AnsweredBoxes(std::string answer) : answer_(std::move(answer)) {}
  Answer ask(const std::string& text, const std::string& caption) override {
    if (answer_ != "ok" && answer_ != "cancel")
      return unanswered("QUILLMOOR_SETUP_ANSWER=\"" + answer_ + "\" is no answer to the licence question");
    print(text, caption);
    return answer_ == "ok" ? Answer::Ok : Answer::Cancel;
  }
  void inform(const std::string& text, const std::string& caption) override { print(text, caption); }
  void error(const std::string& text, const std::string& caption) override { print(text, caption); }

 private:
  static void print(const std::string& text, const std::string& caption) {
    std::printf("[%s]\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stdout);
  }
  std::string answer_;
};

}  // namespace

int main(int argc, char** argv) {
  // Under a file-size limit a write past it then fails with EFBIG, which is
  // reported and cleaned up, instead of killing setup half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) arguments += ' ';
    arguments += argv[i];
  }
  std::string dir = qm::setup::systemDirectory();
  if (const char* answer = std::getenv("QUILLMOOR_SETUP_ANSWER"); answer && *answer) {
    AnsweredBoxes boxes(answer);
    return qm::setup::runSetup(arguments, dir, boxes);
  }
  GtkBoxes boxes;
  return qm::setup::runSetup(arguments, dir, boxes);
}
