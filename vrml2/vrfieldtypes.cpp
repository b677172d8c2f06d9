#include "vrml2/vrfieldtypes.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "vrml2/vrnode.h"

namespace {

template <class F>
const F& same(const VRField& other) {
  return static_cast<const F&>(other);
}

bool isBracket(const std::string& t) {
  return t.size() == 1 && (t[0] == '[' || t[0] == ']' || t[0] == '{' || t[0] == '}');
}

// A bracket where a number belongs ends the value without being consumed, so
// an element cut short ("[ 0 0 0, 1 1 ]") cannot take the list's or the
// node's closing bracket and make the caller skip the rest of the file.
bool bracketInstead(VRInput& in, const char* kind) {
  if (!in.hasToken() || !isBracket(in.token())) return false;
  const bool isFloat = kind[2] == 'F', isBool = kind[2] == 'B';
  std::fprintf(stderr, "%lld Illegal value for %s: %s%s%s\n", static_cast<long long>(in.lineNumber()), kind,
               in.token().c_str(), isFloat ? " " : isBool ? " (must be TRUE or FALSE)" : "",
               isFloat ? in.currentLine() : "");
  return true;
}

bool component(VRInput& in, VRFloat& v) { return !bracketInstead(in, "VRFloat") && readVRFloat(in, v); }
bool component(VRInput& in, VRInt& v) { return !bracketInstead(in, "VRInt") && readVRInt(in, v); }
bool component(VRInput& in, VRTime& v) { return !bracketInstead(in, "VRTime") && readVRTime(in, v); }
bool component(VRInput& in, VRBool& v) { return !bracketInstead(in, "VRBool") && readVRBool(in, v); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A pixel is read like VRInt but may use all 32 bits (0xFF0000FF is opaque
// red, not a clamped 0x7FFFFFFF).
bool readPixel(VRInput& in, std::uint32_t& value) {
  if (bracketInstead(in, "VRInt")) return false;
  const std::string& t = in.token();
  std::int64_t v;
  bool ok = vrnum::parseInteger(t.data(), t.data() + t.size(), std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::uint32_t>::max(), v);
  if (ok) value = static_cast<std::uint32_t>(v);
  else std::fprintf(stderr, "%lld Illegal value for VRInt: %s\n", static_cast<long long>(in.lineNumber()), t.c_str());
  in.nextToken();
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Single values.

bool SFBool::parse(VRInput& in) { return component(in, value); }
void SFBool::copyFrom(const VRField& other) { value = same<SFBool>(other).value; }

bool SFColor::parse(VRInput& in) {
  return component(in, value[0]) && component(in, value[1]) && component(in, value[2]);
}
void SFColor::copyFrom(const VRField& other) { std::memcpy(value, same<SFColor>(other).value, sizeof value); }

bool SFFloat::parse(VRInput& in) { return component(in, value); }
void SFFloat::copyFrom(const VRField& other) { value = same<SFFloat>(other).value; }

bool SFInt32::parse(VRInput& in) { return component(in, value); }
void SFInt32::copyFrom(const VRField& other) { value = same<SFInt32>(other).value; }

bool SFRotation::parse(VRInput& in) {
  return component(in, value[0]) && component(in, value[1]) && component(in, value[2]) &&
         component(in, value[3]);
}
void SFRotation::copyFrom(const VRField& other) { std::memcpy(value, same<SFRotation>(other).value, sizeof value); }

bool SFString::parse(VRInput& in) {
  const bool ok = readVRName(in, value);
  VRLoadBudget::charge(VRLoadBudget::heapBytes(value));
  return ok;
}
void SFString::copyFrom(const VRField& other) {
  if (&other != this) value = same<SFString>(other).value;
}

bool SFTime::parse(VRInput& in) { return component(in, value); }
void SFTime::copyFrom(const VRField& other) { value = same<SFTime>(other).value; }

bool SFVec2f::parse(VRInput& in) { return component(in, value[0]) && component(in, value[1]); }
void SFVec2f::copyFrom(const VRField& other) { std::memcpy(value, same<SFVec2f>(other).value, sizeof value); }

bool SFVec3f::parse(VRInput& in) {
  return component(in, value[0]) && component(in, value[1]) && component(in, value[2]);
}
void SFVec3f::copyFrom(const VRField& other) { std::memcpy(value, same<SFVec3f>(other).value, sizeof value); }

// The header's sizes are checked before anything is allocated, the array
// grows only as pixels actually arrive, and reading stops at the first bad
// pixel, leaving a closing bracket for the node's body. A failed image keeps
// no pixel array.
bool SFImage::parse(VRInput& in) {
  pixels.clear();
  if (!component(in, width) || !component(in, height) || !component(in, components)) return false;
  if (!in.hasToken() || !isHexDigit(in.token()[0])) return true;
  if (width < 0 || height < 0) return false;
  const std::int64_t count = std::int64_t{width} * height;
  if (count > kMaxPixels) return false;
  const bool keep = components >= 1 && components <= 4;
  const int c = keep ? components : 0;
  if (keep) pixels.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count * c, 1 << 16)));
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint32_t px;
    if (!in.hasToken() || !readPixel(in, px)) {
      pixels.clear();
      pixels.shrink_to_fit();
      return false;
    }
    for (int k = c - 1; k >= 0; --k) pixels.push_back(static_cast<unsigned char>(px >> (8 * k)));
  }
  VRLoadBudget::charge(pixels.capacity());
  return true;
}

SFNode::~SFNode() { delete node_; }

bool SFNode::parse(VRInput& in) {
  delete node_;
  node_ = nullptr;
  if (in.tokenIs("NULL")) {
    in.nextToken();
    return true;
  }
  bool skipped = false;
  node_ = parseNodeValue(in, owner(), &skipped);
  return node_ != nullptr || skipped;
}

void SFNode::renderNodes() {
  if (!node_) return;
  VRFieldNodesScope frame(this);
  node_->render();
}

// ---------------------------------------------------------------------------
// Multiple values.

template <class T, int N, int Growth>
VRMFieldArray<T, N, Growth>::~VRMFieldArray() {
  std::free(values_);
}

template <class T, int N, int Growth>
void VRMFieldArray<T, N, Growth>::makeRoom(int need) {
  constexpr std::size_t kElementBytes = sizeof(T) * N;
  if (!values_) {
    if (need > 0) {
      int cap = need > Growth ? need : Growth;
      VRLoadBudget::charge(static_cast<std::size_t>(cap) * kElementBytes);
      void* p = std::calloc(static_cast<std::size_t>(cap), kElementBytes);
      if (!p) throw std::bad_alloc();
      values_ = static_cast<T*>(p);
      capacity_ = cap;
    }
  } else if (capacity_ <= need) {
    // Half as much again, at least kGrowth: where realloc copies (most
    // allocators other than glibc's for big blocks) fixed steps would copy
    // the array once per step, which is quadratic in the count.
    const int step = std::max(Growth, capacity_ / 2);
    int cap = capacity_ > INT_MAX - step ? INT_MAX : capacity_ + step;
    if (cap < need) cap = need;
    VRLoadBudget::charge(static_cast<std::size_t>(cap - capacity_) * kElementBytes);
    void* p = std::realloc(values_, static_cast<std::size_t>(cap) * kElementBytes);
    if (!p) throw std::bad_alloc();
    // The new slots stay untouched, so the room not yet used costs no memory.
    values_ = static_cast<T*>(p);
    capacity_ = cap;
  } else if (need == 0) {
    // Given back, so a list emptied and filled again by events is not
    // charged over and over.
    VRLoadBudget::release(static_cast<std::size_t>(capacity_) * kElementBytes);
    std::free(values_);
    values_ = nullptr;
    capacity_ = 0;
  }
}

template <class T, int N, int Growth>
bool VRMFieldArray<T, N, Growth>::parseElement(VRInput& in) {
  if constexpr (std::is_pointer_v<T>) {
    return false;  // MFString and MFNode read their own elements
  } else {
    if (count_ == INT_MAX) return false;
    if (capacity_ <= count_ + 1) makeRoom(count_ + 1);
    T* slot = values_ + static_cast<std::size_t>(count_) * N;
    ++count_;
    for (int k = 0; k < N; ++k) {
      if (!component(in, slot[k])) {
        for (; k < N; ++k) slot[k] = T{};
        return false;
      }
    }
    return true;
  }
}

template <class T, int N, int Growth>
bool VRMFieldArray<T, N, Growth>::parse(VRInput& in) {
  // Numeric elements are read without a virtual call per element.
  auto element = [&]() -> bool {
    if constexpr (std::is_pointer_v<T>) return this->parseElement(in);
    else return this->VRMFieldArray::parseElement(in);
  };
  if (!in.tokenIs('[')) return element();
  in.nextToken();
  bool ok = true;
  if (!in.tokenIs(']')) {
    for (;;) {
      ok = element();
      if (!ok || in.tokenIs(']')) break;
    }
  }
  bool closed = in.skipBlock();
  return ok && closed;
}

template <class T, int N, int Growth>
void VRMFieldArray<T, N, Growth>::copyFrom(const VRField& other) {
  if (&other == this) return;
  const auto& src = static_cast<const VRMFieldArray&>(other);
  makeRoom(src.count_);
  count_ = src.count_;
  if (count_ > 0) std::memcpy(values_, src.values_, static_cast<std::size_t>(count_) * N * sizeof(T));
}

template class VRMFieldArray<float, 3, 21>;
template class VRMFieldArray<float, 2, 32>;
template class VRMFieldArray<float, 1, 64>;
template class VRMFieldArray<float, 4, 16>;
template class VRMFieldArray<VRInt, 1, 64>;
template class VRMFieldArray<VRTime, 1, 16>;
template class VRMFieldArray<std::string*, 1, 64>;
template class VRMFieldArray<VRNode*, 1, 64>;

MFString::~MFString() {
  for (int i = 0; i < count_; ++i) delete values_[i];
}

bool MFString::parseElement(VRInput& in) {
  if (count_ == INT_MAX) return false;
  if (capacity_ <= count_ + 1) makeRoom(count_ + 1);
  auto* s = new std::string;
  values_[count_++] = s;
  const bool ok = readVRName(in, *s);
  VRLoadBudget::charge(sizeof(std::string) + 16 + VRLoadBudget::heapBytes(*s));
  return ok;
}

void MFString::append(const std::string& value) {
  if (count_ == INT_MAX) return;
  if (capacity_ <= count_ + 1) makeRoom(count_ + 1);
  values_[count_] = new std::string(value);
  ++count_;
}

void MFString::copyFrom(const VRField& other) {
  if (&other == this) return;
  const auto& src = static_cast<const MFString&>(other);
  int old = count_;
  for (int i = src.count_; i < old; ++i) {
    delete values_[i];
    values_[i] = nullptr;
  }
  if (src.count_ < old) count_ = src.count_;
  // New slots stay null until filled, so a failed allocation leaves a field
  // its destructor can free.
  makeRoom(src.count_);
  for (; count_ < src.count_; ++count_) values_[count_] = new std::string;
  for (int i = 0; i < count_; ++i) *values_[i] = *src.values_[i];
}

MFNode::~MFNode() { delete nodes_; }

bool MFNode::parseElement(VRInput& in) {
  if (count_ == INT_MAX) return false;
  if (capacity_ <= count_ + 1) makeRoom(count_ + 1);
  bool skipped = false;
  std::unique_ptr<VRNode> n(parseNodeValue(in, owner(), &skipped));
  if (skipped) return true;  // takes no slot; the list goes on
  VRNode* raw = n.get();
  if (n) {
    if (!nodes_) nodes_ = new VRNodes;
    nodes_->addNode(n.release());  // the list owns it from here, also when this throws
  }
  values_[count_++] = raw;
  return raw != nullptr;
}

void MFNode::renderNodes() {
  if (!nodes_) return;
  VRFieldNodesScope frame(this);
  nodes_->render();
}
