/*
 * Implements the vector and matrix arithmetic: each operation widens float components to double,
 * computes, and rounds the result back to float once. triangleNormal chains difference, cross and
 * normalize, and Matrix4f::invert3x3 copies its upper-left block into a Matrix3f and hands it to
 * Matrix3f::invert.
 */
#include "vrml2/vrmath.h"

#include <cmath>

// Unlike copy, w is reset to 1 rather than taken from v.
void Vector3f::assignPoint(const Vector3f& v) {
  x = v.x;
  y = v.y;
  z = v.z;
  w = 1.0f;
}

// The default-constructed vector also sets w back to 1.
void Vector3f::setZero() { *this = Vector3f(); }

float Vector3f::lengthSquared() const {
  double dx = x, dy = y, dz = z;
  return static_cast<float>(dx * dx + dy * dy + dz * dz);
}

// Summing in double keeps large components finite: (1e20, 1e20, 1e20) gives about 1.73e20, though
// its square would overflow a float.
float Vector3f::length() const {
  double dx = x, dy = y, dz = z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float Vector3f::dot(const Vector3f& a, const Vector3f& b) {
  return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

// w is not touched, so a vector keeps whatever w it had.
Vector3f& Vector3f::operator+=(const Vector3f& b) {
  x = static_cast<float>(double(x) + b.x);
  y = static_cast<float>(double(y) + b.y);
  z = static_cast<float>(double(z) + b.z);
  return *this;
}

Vector3f& Vector3f::operator-=(const Vector3f& b) {
  x = static_cast<float>(double(x) - b.x);
  y = static_cast<float>(double(y) - b.y);
  z = static_cast<float>(double(z) - b.z);
  return *this;
}

Vector3f& Vector3f::operator*=(float s) {
  x = static_cast<float>(double(x) * s);
  y = static_cast<float>(double(y) * s);
  z = static_cast<float>(double(z) * s);
  return *this;
}

// Example: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
void Vector3f::normalize() {
  double dx = x, dy = y, dz = z;
  double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (len == 0.0) return;
  x = static_cast<float>(dx / len);
  y = static_cast<float>(dy / len);
  z = static_cast<float>(dz / len);
}

// All operands are read into the new Vector3f before *this is assigned, which is why a or b may be
// *this; the constructor gives w = 1.
Vector3f& Vector3f::sum(const Vector3f& a, const Vector3f& b) {
  *this = Vector3f(static_cast<float>(double(a.x) + b.x), static_cast<float>(double(a.y) + b.y),
                   static_cast<float>(double(a.z) + b.z));
  return *this;
}

Vector3f& Vector3f::difference(const Vector3f& a, const Vector3f& b) {
  *this = Vector3f(static_cast<float>(double(a.x) - b.x), static_cast<float>(double(a.y) - b.y),
                   static_cast<float>(double(a.z) - b.z));
  return *this;
}

Vector3f& Vector3f::scaled(const Vector3f& v, float s) {
  *this = Vector3f(static_cast<float>(double(v.x) * s), static_cast<float>(double(v.y) * s),
                   static_cast<float>(double(v.z) * s));
  return *this;
}

namespace {

struct D3 {
  double x, y, z;
};

D3 crossD(const D3& a, const D3& b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}

}  // namespace

// The operands are widened to double and the cross product is rounded to float once.
Vector3f& Vector3f::cross(const Vector3f& a, const Vector3f& b) {
  D3 r = crossD({a.x, a.y, a.z}, {b.x, b.y, b.z});
  *this = Vector3f(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z));
  return *this;
}

// Example: a = (1,0,0), b = (0,0,0), c = (0,1,0) gives cb = (0,1,0) and ab = (1,0,0), and the
// normal is (0,0,-1). Working in the local n lets a, b or c be *this.
Vector3f& Vector3f::triangleNormal(const Vector3f& a, const Vector3f& b, const Vector3f& c) {
  // (c - b) x (a - b), each difference stored as float as the vector operations do.
  Vector3f cb, ab;
  cb.difference(c, b);
  ab.difference(a, b);
  Vector3f n;
  n.cross(cb, ab);
  n.normalize();
  *this = n;
  return *this;
}

namespace {
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void Matrix4f::init(bool identity) {
  for (int i = 0; i < 16; ++i) m[i] = identity ? kIdentity[i] : 0.0f;
}

// Translation comes from m[12..14]; m[3], m[7], m[11] and m[15] are never read. Coordinates are
// copied first, so out may be p.
void Matrix4f::transformPoint(const Vector3f& p, Vector3f& out) const {
  double x = p.x, y = p.y, z = p.z;
  out = Vector3f(static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]),
                 static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]),
                 static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]));
}

Vector3f Matrix4f::transformPoint(const Vector3f& p) const {
  Vector3f r;
  transformPoint(p, r);
  return r;
}

bool Matrix4f::invert3x3(Matrix3f& out) const {
  // Elements 0-2, 4-6 and 8-10 are rows 0-2 of columns 0-2.
  const Matrix3f block{{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}};
  return block.invert(out);
}

bool Matrix3f::invert(Matrix3f& out) const {
  const double s0 = m[0], s1 = m[1], s2 = m[2], s3 = m[3], s4 = m[4], s5 = m[5], s6 = m[6], s7 = m[7],
               s8 = m[8];
  double det = s0 * s4 * s8 + s1 * s5 * s6 + s2 * s3 * s7 - s2 * s4 * s6 - s1 * s3 * s8 - s0 * s5 * s7;
  if (det == 0.0) return false;
  // A double determinant such as 1e-50 rounds to 0 as a float, and is refused as well.
  const double d = static_cast<float>(det);
  if (d == 0.0) return false;  // too small for a float: dividing would give infinities
  // Adjugate divided by the determinant; out is written only after both checks have passed.
  out.m[0] = static_cast<float>((s4 * s8 - s5 * s7) / d);
  out.m[1] = static_cast<float>((s2 * s7 - s1 * s8) / d);
  out.m[2] = static_cast<float>((s1 * s5 - s2 * s4) / d);
  out.m[3] = static_cast<float>((s5 * s6 - s3 * s8) / d);
  out.m[4] = static_cast<float>((s0 * s8 - s2 * s6) / d);
  out.m[5] = static_cast<float>((s2 * s3 - s0 * s5) / d);
  out.m[6] = static_cast<float>((s3 * s7 - s4 * s6) / d);
  out.m[7] = static_cast<float>((s1 * s6 - s0 * s7) / d);
  out.m[8] = static_cast<float>((s0 * s4 - s1 * s3) / d);
  return true;
}
