// The VRML 1.0 reader joins here: until it does, a world the VRML 97 reader
// refused stays refused.
#include "vrmlmodule/vrmlmodel.h"

std::unique_ptr<VrmlModel> createVrml1Model(const std::string& file) { return nullptr; }
