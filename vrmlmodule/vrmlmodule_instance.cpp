// The one VRML module of the program. A unit of its own, linked whole into the
// program only, so tests can make modules of their own.
#include "vrmlmodule/vrmlmodule.h"

namespace {
VrmlModule gVrmlModule;
}  // namespace
