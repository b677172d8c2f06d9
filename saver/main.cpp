#include "platform/x11/window.h"
#include "saver/shell.h"

int main(int argc, char** argv) {
  pf::initXThreads();   // before any other Xlib call, on any thread
  qm::saverEntry(argc, argv);
}
