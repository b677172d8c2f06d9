// The small 3-D math shared by the renderers and the world state: vectors of
// four floats (w is 1 for every vector made here) and 4x4 matrices in
// OpenGL's element order (element 4 * column + row; points are column
// vectors multiplied from the right). No angles anywhere: rotations go
// through OpenGL. Arithmetic is done in double and stored as float.
#pragma once
#include <cstddef>

struct Vector3f {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  Vector3f() = default;
  Vector3f(float x_, float y_, float z_, float w_ = 1.0f) : x(x_), y(y_), z(z_), w(w_) {}

  float* data() { return &x; }  // for glVertex3fv and friends
  const float* data() const { return &x; }

  // All four components.
  void copy(const Vector3f& v) { *this = v; }
  // x, y, z of v; w becomes 1.
  void assignPoint(const Vector3f& v);
  void setZero();

  float lengthSquared() const;
  float length() const;
  static float dot(const Vector3f& a, const Vector3f& b);

  // In place on x, y, z; w is left as it is.
  Vector3f& operator+=(const Vector3f& b);
  Vector3f& operator-=(const Vector3f& b);
  Vector3f& operator*=(float s);
  // A zero vector stays zero.
  void normalize();

  // Results written into *this with w = 1; operands may alias *this.
  Vector3f& sum(const Vector3f& a, const Vector3f& b);
  Vector3f& difference(const Vector3f& a, const Vector3f& b);
  Vector3f& scaled(const Vector3f& v, float s);
  Vector3f& cross(const Vector3f& a, const Vector3f& b);
  // Unit normal of the triangle a, b, c, facing the side from which the
  // corners run counter-clockwise; (0, 0, 0) for a degenerate triangle.
  Vector3f& triangleNormal(const Vector3f& a, const Vector3f& b, const Vector3f& c);
};

static_assert(sizeof(Vector3f) == 4 * sizeof(float) && offsetof(Vector3f, w) == 3 * sizeof(float),
              "Vector3f is handed to OpenGL as a float array");

// A 3x3 matrix in column order, the inverse of a Matrix4f's upper-left block.
struct Matrix3f {
  float m[9];
  // false, and `out` untouched, when the determinant is exactly zero.
  bool invert(Matrix3f& out) const;
};

struct Matrix4f {
  float m[16];

  // Uninitialised; call init() or fill it from OpenGL.
  Matrix4f() = default;
  explicit Matrix4f(bool identity) { init(identity); }

  // The identity, or sixteen zeros.
  void init(bool identity);
  void copy(const Matrix4f& other) { *this = other; }

  float* data() { return m; }  // for glGetFloatv and glMultMatrixf
  const float* data() const { return m; }
  float& operator[](std::size_t i) { return m[i]; }
  float operator[](std::size_t i) const { return m[i]; }

  // The affine image of (p.x, p.y, p.z, 1); the projective row is not read
  // and the result has w = 1. `out` may be `p`.
  void transformPoint(const Vector3f& p, Vector3f& out) const;
  Vector3f transformPoint(const Vector3f& p) const;

  // Inverse of the upper-left 3x3 block (translation and projective row
  // ignored); false, and `out` untouched, when that block is singular.
  bool invert3x3(Matrix3f& out) const;
};
