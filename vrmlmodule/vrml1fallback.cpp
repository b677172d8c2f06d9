// Worlds the VRML 97 reader refused go to the VRML 1.0 reader.
#include "vrmlmodule/vrml1model.h"

#include "vrmlmodule/vrmlmodel.h"

std::unique_ptr<VrmlModel> createVrml1Model(const std::string& file) { return std::make_unique<Vrml1Model>(file); }
