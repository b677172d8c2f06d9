#include "vrml2/vrmath.h"

#include "vrml2/vrframecost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

void expectVec(const Vector3f& v, float x, float y, float z, float w, const char* what) {
  EXPECT_FLOAT_EQ(v.x, x) << what;
  EXPECT_FLOAT_EQ(v.y, y) << what;
  EXPECT_FLOAT_EQ(v.z, z) << what;
  EXPECT_FLOAT_EQ(v.w, w) << what;
}

TEST(Vector3f, DefaultAndArraysAreOriginPoints) {
  expectVec(Vector3f(), 0, 0, 0, 1, "default");
  std::unique_ptr<Vector3f[]> many(new Vector3f[5]);
  for (int i = 0; i < 5; ++i) expectVec(many[i], 0, 0, 0, 1, "array element");
  EXPECT_EQ(static_cast<const void*>(many[1].data()), static_cast<const void*>(&many[0].x + 4));
}

TEST(Vector3f, OperationsAndTheirW) {
  const Vector3f a(1, 2, 3, 5), b(4, -1, 0.5f, 7);
  struct Case {
    const char* what;
    Vector3f got;
    float x, y, z, w;
  } cases[] = {
      {"sum", Vector3f().sum(a, b), 5, 1, 3.5f, 1},
      {"difference", Vector3f().difference(a, b), -3, 3, 2.5f, 1},
      {"scaled", Vector3f().scaled(a, -2), -2, -4, -6, 1},
      {"cross", Vector3f().cross(a, b), 2 * 0.5f - (-1) * 3, 3 * 4 - 0.5f * 1, 1 * -1 - 4 * 2, 1},
      {"cross x y", Vector3f().cross(Vector3f(1, 0, 0), Vector3f(0, 1, 0)), 0, 0, 1, 1},
      {"+= keeps w", Vector3f(a) += b, 5, 1, 3.5f, 5},
      {"-= keeps w", Vector3f(a) -= b, -3, 3, 2.5f, 5},
      {"*= keeps w", Vector3f(a) *= 3, 3, 6, 9, 5},
  };
  for (const Case& c : cases) expectVec(c.got, c.x, c.y, c.z, c.w, c.what);

  Vector3f p;
  p.copy(a);
  expectVec(p, 1, 2, 3, 5, "copy");
  p.assignPoint(b);
  expectVec(p, 4, -1, 0.5f, 1, "assignPoint");
  p.setZero();
  expectVec(p, 0, 0, 0, 1, "setZero");

  EXPECT_FLOAT_EQ(Vector3f::dot(a, b), 4 - 2 + 1.5f);  // w takes no part
  EXPECT_FLOAT_EQ(a.lengthSquared(), 14);
  EXPECT_FLOAT_EQ(Vector3f(3, 0, 4, 9).length(), 5);

  Vector3f alias(1, 2, 3);
  alias.sum(alias, alias);
  expectVec(alias, 2, 4, 6, 1, "operands aliasing the result");
  alias.cross(alias, Vector3f(0, 0, 1));
  expectVec(alias, 4, -2, 0, 1, "cross aliasing the result");
}

TEST(Vector3f, NormalizeLeavesZeroAndW) {
  Vector3f v(3, 0, 4, 2);
  v.normalize();
  expectVec(v, 0.6f, 0, 0.8f, 2, "normalize (3, 0, 4)");
  Vector3f zero(0, 0, 0, 7);
  zero.normalize();
  expectVec(zero, 0, 0, 0, 7, "normalize of zero");
  // Tiny components survive: the length is taken in double.
  Vector3f tiny(1e-30f, 0, 0);
  tiny.normalize();
  expectVec(tiny, 1, 0, 0, 1, "normalize of a tiny vector");
}

TEST(Vector3f, TriangleNormal) {
  struct Case {
    const char* what;
    Vector3f a, b, c;
    float x, y, z;
  } cases[] = {
      {"counter-clockwise in xy", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0, 1},
      {"clockwise in xy", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0, 0, -1},
      {"scaled and moved", {5, 5, 5, 3}, {5, 5, 9, 3}, {5, 8, 5, 3}, -1, 0, 0},
      {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0, 0, 0},
      {"coincident", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Vector3f n;
    n.triangleNormal(c.a, c.b, c.c);
    expectVec(n, c.x, c.y, c.z, 1, c.what);
    if (c.x != 0 || c.y != 0 || c.z != 0) {
      // The same as the normalised (b - a) x (c - a).
      Vector3f ba, ca, m;
      ba.difference(c.b, c.a);
      ca.difference(c.c, c.a);
      m.cross(ba, ca).normalize();
      expectVec(n, m.x, m.y, m.z, 1, c.what);
    }
  }
}

TEST(Matrix4f, InitAndTransformPoint) {
  Matrix4f zero(false), id(true);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(zero[i], 0.0f);
    EXPECT_EQ(id[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
  }

  // Column-major: translation in 12..14; the projective row must not be read.
  Matrix4f m(true);
  m[0] = 2;   // x scale
  m[4] = 1;   // x += y
  m[9] = -1;  // y -= z
  m[12] = 10, m[13] = 20, m[14] = 30;
  m[3] = 5, m[7] = 6, m[11] = 7, m[15] = 9;
  Vector3f p(1, 2, 3, 4);
  expectVec(m.transformPoint(p), 2 * 1 + 2 + 10, 2 - 3 + 20, 3 + 30, 1, "affine");
  m.transformPoint(p, p);
  expectVec(p, 14, 19, 33, 1, "in place");

  Matrix4f c;
  c.copy(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], m[i]);
}

TEST(Matrix4f, Invert3x3) {
  Matrix3f out{{9, 9, 9, 9, 9, 9, 9, 9, 9}};

  Matrix4f translate(true);
  translate[12] = 7, translate[13] = -3, translate[14] = 2;
  translate[3] = 4;  // projective row ignored too
  ASSERT_TRUE(translate.invert3x3(out));
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out.m[i], (i % 4 == 0) ? 1.0f : 0.0f) << i;

  // A rotation of 90 degrees about z with scale 2: inverse is the transpose / 4.
  Matrix4f rs(false);
  rs[1] = 2, rs[4] = -2, rs[10] = 2, rs[15] = 1;
  ASSERT_TRUE(rs.invert3x3(out));
  const float expected[9] = {0, -0.5f, 0, 0.5f, 0, 0, 0, 0, 0.5f};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out.m[i], expected[i]) << i;

  // A general block: the inverse times the block is the identity.
  const float g[9] = {2, 1, 0, -1, 3, 1, 0.5f, 0, 4};
  Matrix4f gm(true);
  int idx[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i = 0; i < 9; ++i) gm[idx[i]] = g[i];
  ASSERT_TRUE(gm.invert3x3(out));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(out.m[3 * k + r]) * g[3 * c + k];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-6) << r << "," << c;
    }

  // Singular blocks leave the output as it was.
  Matrix3f untouched{{9, 9, 9, 9, 9, 9, 9, 9, 9}};
  Matrix4f flat(true);
  flat[10] = 0;  // z squashed
  EXPECT_FALSE(flat.invert3x3(untouched));
  Matrix4f dependent(true);
  dependent[4] = 2, dependent[5] = 0;  // second column = 2 x first
  EXPECT_FALSE(dependent.invert3x3(untouched));
  // A determinant too small for a float would divide by zero.
  Matrix4f tiny(true);
  tiny[0] = tiny[5] = tiny[10] = 1e-20f;
  EXPECT_FALSE(tiny.invert3x3(untouched));
  for (float v : untouched.m) EXPECT_EQ(v, 9.0f);
}

// Faces and polylines of index lists as exporters write them and as hostile
// files do: runs too short to draw, -1 repeated or first, no -1 at the end.
TEST(FrameCost, IndexRunsCountTrianglesAndSegments) {
  struct Case {
    std::vector<int> index;
    std::uint64_t triangles, segments;
  } cases[] = {
      {{}, 0, 0},
      {{-1, -1}, 0, 0},
      {{7}, 0, 0},
      {{0, 1}, 0, 1},
      {{0, 1, 2}, 1, 2},
      {{0, 1, 2, 3, -1, 4, 5, 6}, 3, 5},
      {{-1, 0, -1, 1, 2, -1, -1, 3, 4, 5, -1}, 1, 3},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 0}, 8, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polygonTriangles(c.index.data(), c.index.size()), c.triangles) << testing::PrintToString(c.index);
    EXPECT_EQ(polylineSegments(c.index.data(), c.index.size()), c.segments) << testing::PrintToString(c.index);
  }
}

}  // namespace
