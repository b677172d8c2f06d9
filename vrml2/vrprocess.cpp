/*
 * Keeps one table for the whole program that maps a name to the VRProcess it owns. registerProcess
 * fills the table and findProcess reads it. The base process's update copies the value and passes
 * it on, and its tick and GLNodeData::bind do nothing.
 */
#include "vrml2/vrprocess.h"

#include <iostream>
#include <map>

#include "vrml2/vrfield.h"

namespace {

// Made on first use: processes register from static constructors in any order.
std::map<std::string, std::unique_ptr<VRProcess>, std::less<>>& registry() {
  // Allocated once and never deleted, so the table stays usable for every static object that
  // registers or looks up, whenever that runs.
  static auto* r = new std::map<std::string, std::unique_ptr<VRProcess>, std::less<>>;
  return *r;
}

}  // namespace

GLNodeData::~GLNodeData() = default;
void GLNodeData::bind(VRNode*) {}

VRProcess::VRProcess(std::string name) : name_(std::move(name)) {}
VRProcess::~VRProcess() = default;

void VRProcess::update(VRNode*, VRField* destination, VRField* source, long double time) {
  if (!destination || !source) return;
  destination->copyFrom(*source);
  VRField::sendEvent(*destination, time);
}

void VRProcess::tick(VRNode*, long double) {}

bool registerProcess(std::unique_ptr<VRProcess> process) {
  if (!process) return false;
  auto& r = registry();
  if (r.count(process->name())) {
    std::cerr << "A process has been multiply registered, '" << process->name()
              << "' has already been registered and may not be redefined, please notify the "
                 "developer of this error, processing will continue."
              << std::endl;
    return false;
  }
  // The name is copied first because emplace's arguments are evaluated in no fixed order, so
  // reading process->name() while process is moved could go through a moved-from pointer.
  std::string name = process->name();
  r.emplace(std::move(name), std::move(process));
  return true;
}

bool registerProcess(VRProcess* process) { return registerProcess(std::unique_ptr<VRProcess>(process)); }

VRProcess* findProcess(std::string_view name) {
  auto& r = registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second.get();
}
