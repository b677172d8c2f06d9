// The twenty VRML 97 field types. The renderer reads the values directly:
// single values are public members, multiple values contiguous arrays of
// count() elements of kComponents values each (an MFVec3f is x y z x y z ...).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vrml2/vrfield.h"

class VRNodes;  // vrml2/vrnode.h

class SFBool : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  VRBool value = false;
};

class SFColor : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  float value[3] = {0.0f, 0.0f, 0.0f};  // r g b
};

class SFFloat : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  float value = 0.0f;
};

class SFImage : public VRSField {
 public:
  // Largest width x height accepted from a file.
  static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;

  bool parse(VRInput& in) override;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t components = 0;
  // width x height x components bytes, rows as written, or empty when the
  // image has no pixel array (also for a component count outside 1 to 4).
  std::vector<unsigned char> pixels;
};

class SFInt32 : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  VRInt value = 0;
};

// Owns its node.
class SFNode : public VRSField {
 public:
  ~SFNode() override;
  // "NULL" or one node statement, read with the owner node as scope.
  bool parse(VRInput& in) override;
  void renderNodes() override;
  VRNode* node() const { return node_; }

 private:
  VRNode* node_ = nullptr;
};

class SFRotation : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  float value[4] = {0.0f, 0.0f, 1.0f, 0.0f};  // axis x y z, angle in radians
};

class SFString : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  VRName value;  // as written, quotes and backslashes included
};

class SFTime : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  VRTime value = -1.0;
};

class SFVec2f : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  float value[2] = {0.0f, 0.0f};
};

class SFVec3f : public VRSField {
 public:
  bool parse(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  float value[3] = {0.0f, 0.0f, 0.0f};
};

// Multiple values of kComponents x T per element, grown by half the capacity
// at a time, at least kGrowth elements.
template <class T, int N, int Growth>
class VRMFieldArray : public VRMField {
 public:
  static constexpr int kComponents = N;
  static constexpr int kGrowth = Growth;
  using value_type = T;

  ~VRMFieldArray() override;
  bool parse(VRInput& in) override;
  bool parseElement(VRInput& in) override;
  void copyFrom(const VRField& other) override;

  T* values() { return values_; }
  const T* values() const { return values_; }

 protected:
  // Room for `need` elements. Slots past the count hold no defined value
  // (every read and copy fills the slots it counts). need 0 releases the array.
  void makeRoom(int need);
  T* values_ = nullptr;
};

using VRMFloat3Array = VRMFieldArray<float, 3, 21>;
using VRMFloat2Array = VRMFieldArray<float, 2, 32>;
using VRMFloatArray = VRMFieldArray<float, 1, 64>;
using VRMFloat4Array = VRMFieldArray<float, 4, 16>;
using VRMInt32Array = VRMFieldArray<VRInt, 1, 64>;
using VRMTimeArray = VRMFieldArray<VRTime, 1, 16>;
using VRMStringArray = VRMFieldArray<std::string*, 1, 64>;
using VRMNodeArray = VRMFieldArray<VRNode*, 1, 64>;

extern template class VRMFieldArray<float, 3, 21>;
extern template class VRMFieldArray<float, 2, 32>;
extern template class VRMFieldArray<float, 1, 64>;
extern template class VRMFieldArray<float, 4, 16>;
extern template class VRMFieldArray<VRInt, 1, 64>;
extern template class VRMFieldArray<VRTime, 1, 16>;
extern template class VRMFieldArray<std::string*, 1, 64>;
extern template class VRMFieldArray<VRNode*, 1, 64>;

class MFColor : public VRMFloat3Array {};     // r g b per element
class MFFloat : public VRMFloatArray {};
class MFInt32 : public VRMInt32Array {};
class MFRotation : public VRMFloat4Array {};  // axis x y z, angle
class MFTime : public VRMTimeArray {};
class MFVec2f : public VRMFloat2Array {};
class MFVec3f : public VRMFloat3Array {};

// Each element its own string, kept as written like SFString.
class MFString : public VRMStringArray {
 public:
  ~MFString() override;
  bool parseElement(VRInput& in) override;
  void copyFrom(const VRField& other) override;
  const std::string& string(int i) const { return *values_[i]; }
  // Adds one element holding the text as it stands.
  void append(const std::string& value);
};

// Node pointers, and the same nodes in a VRNodes list that the field owns
// (a failed element is counted with a null pointer).
class MFNode : public VRMNodeArray {
 public:
  ~MFNode() override;
  bool parseElement(VRInput& in) override;
  void copyFrom(const VRField& other) override {}
  void renderNodes() override;
  VRNodes* nodes() const { return nodes_; }

 private:
  VRNodes* nodes_ = nullptr;
};
