// Node behaviour lives in processes registered by node-type name; the scene
// model only looks them up, so it never depends on the renderer.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class VRNode;
class VRField;

// Per-node working data a process attaches to a node; the node owns it.
class GLNodeData {
 public:
  GLNodeData() = default;
  GLNodeData(const GLNodeData&) = delete;
  GLNodeData& operator=(const GLNodeData&) = delete;
  virtual ~GLNodeData();
  // Looks the node's fields up and keeps pointers to them; never owns them.
  virtual void bind(VRNode* node);
};

class VRProcess {
 public:
  explicit VRProcess(std::string name);
  VRProcess(const VRProcess&) = delete;
  VRProcess& operator=(const VRProcess&) = delete;
  virtual ~VRProcess();

  virtual void render(VRNode* node) = 0;
  // An event arrived at `destination`: copy the value and pass it on.
  virtual void update(VRNode* node, VRField* destination, VRField* source, long double time);
  virtual void tick(VRNode* node, long double time);

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Enters the process under its name. A name already taken keeps the first
// process; the new one is deleted, reported, and false is answered.
bool registerProcess(std::unique_ptr<VRProcess> process);
bool registerProcess(VRProcess* process);
// The process registered under exactly that name, or null.
VRProcess* findProcess(std::string_view name);
