/*
 * Tests the matrix and vector functions against hand-written matrices, against each other and
 * against algebraic rules. Everything follows the row-vector convention: translation sits in the
 * fourth row, and in a product the left factor acts first. Output may be the same object as an
 * input, and several tests depend on that.
 */
#include "scene/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

Matrix identity() {
  Matrix m;
  return *matrix_identity(&m);
}

// A tolerance of 0 demands equal entries. Failures name entries from 1, so m[3][0] is reported as
// m41.
void expect_near(const Matrix& actual, const Matrix& expected, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(actual.m[i][j], expected.m[i][j], tolerance) << "entry m" << i + 1 << j + 1;
}

// Independent references for the three axis turns. Rows are the images of the axes: with a quarter
// turn about x, row 2 becomes (0, 0, 1), so y goes to z.
Matrix rotation_x(float a) { return Matrix{{{1, 0, 0, 0}, {0, std::cos(a), std::sin(a), 0}, {0, -std::sin(a), std::cos(a), 0}, {0, 0, 0, 1}}}; }
Matrix rotation_y(float a) { return Matrix{{{std::cos(a), 0, -std::sin(a), 0}, {0, 1, 0, 0}, {std::sin(a), 0, std::cos(a), 0}, {0, 0, 0, 1}}}; }
Matrix rotation_z(float a) { return Matrix{{{std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

TEST(Matrix, DocumentedIdentities) {
  struct Case {
    const char* name;
    Matrix actual;
    Matrix expected;
  };
  Matrix proj, view, scratch;
  matrix_perspective_fov_lh(&proj, 0.7853982f, 1.3333334f, 0.1f, 500.0f);
  // The field of view is an eighth of a turn, so this is 1 / tan(22.5 degrees), about 2.414, and
  // the x scale is that divided by 4/3, about 1.811.
  const float m22 = 1.0f / std::tan(0.7853982f / 2);
  const float m33 = 500.0f / (500.0f - 0.1f);
  // An eye at z = -5 looking at the origin sees it 5 units ahead, hence the 5 in the fourth row of
  // the expected view.
  const Vector3 eye{0, 0, -5}, at{0, 0, 0}, up{0, 1, 0};
  matrix_look_at_lh(&view, &eye, &at, &up);
  const Case cases[] = {
      {"projection", proj, Matrix{{{m22 / 1.3333334f, 0, 0, 0}, {0, m22, 0, 0}, {0, 0, m33, 1}, {0, 0, -0.1f * m33, 0}}}},
      {"look-at", view, Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}}},
      {"translation", *matrix_translation(&scratch, 1, 2, 3), Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}}},
      {"identity", identity(), Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_near(c.actual, c.expected, 1e-6f);
  }
}

TEST(Matrix, NormaliseKeepsUnitAndZeroVectors) {
  struct Case {
    Vector3 in, expected;
  };
  // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). The zero vector has no direction and must
  // stay zero instead of turning into NaN.
  const Case cases[] = {{{0, 0, -1}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 0}}, {{3, 0, 4}, {0.6f, 0, 0.8f}}};
  for (const Case& c : cases) {
    Vector3 v = c.in;
    Vector3* r = vector3_normalize(&v, &v);
    EXPECT_EQ(r, &v);
    EXPECT_NEAR(v.x, c.expected.x, 2e-6f);
    EXPECT_NEAR(v.y, c.expected.y, 2e-6f);
    EXPECT_NEAR(v.z, c.expected.z, 2e-6f);
  }
}

TEST(Matrix, InPlaceEqualsSeparateOutput) {
  Matrix a, b;
  matrix_rotation_yaw_pitch_roll(&a, 0.3f, 1.1f, -2.0f);
  // Entries in the fourth row make the matrix more than a rotation, so transposing and inverting
  // must handle the translation too.
  a.m[3][0] = 4;
  a.m[3][2] = -7;
  Matrix separate, in_place = a;
  matrix_transpose(&separate, &a);
  EXPECT_EQ(matrix_transpose(&in_place, &in_place), &in_place);
  expect_near(in_place, separate, 0);

  // Each call overwrites in_place, so it is reloaded before the next function is tried.
  in_place = a;
  matrix_inverse(&separate, nullptr, &a);
  matrix_inverse(&in_place, nullptr, &in_place);
  expect_near(in_place, separate, 0);

  in_place = a;
  b = a * a;
  // The hardest case of sharing: both factors and the result are one object, so writing an entry
  // early would spoil the later sums.
  matrix_multiply(&in_place, &in_place, &in_place);
  expect_near(in_place, b, 0);
}

TEST(Matrix, YawPitchRollIsRollThenPitchThenYaw) {
  const float angles[][3] = {{0, 0, 0}, {1.57f, 4.71f, 1.65f}, {-0.5f, 0.25f, 3.0f}, {2.0f, -1.0f, 0.1f}, {0, 0, 1}};
  for (const auto& a : angles) {
    Matrix m;
    matrix_rotation_yaw_pitch_roll(&m, a[0], a[1], a[2]);
    // The leftmost factor acts first, so roll about z comes before pitch about x and yaw about y.
    expect_near(m, rotation_z(a[2]) * rotation_x(a[1]) * rotation_y(a[0]), 2e-6f);
  }
}

TEST(Matrix, RandomRigidTransformsTimesInverseGiveIdentity) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-6.3f, 6.3f), offset(-20, 20);
  for (int n = 0; n < 200; ++n) {
    Matrix m = identity();
    for (int k = 0; k < 3; ++k) {
      Matrix r, t;
      matrix_rotation_yaw_pitch_roll(&r, angle(rng), angle(rng), angle(rng));
      matrix_translation(&t, offset(rng), offset(rng), offset(rng));
      m = m * r * t;
    }
    Matrix inv;
    float det = 0;
    ASSERT_NE(matrix_inverse(&inv, &det, &m), nullptr);
    // Rotations and translations keep volume, so the determinant stays 1 however many are chained.
    EXPECT_NEAR(det, 1.0f, 1e-4f);
    expect_near(m * inv, identity(), 2e-5f);
  }
}

TEST(Matrix, SingularInverseLeavesOutputAlone) {
  Matrix zero{};
  Matrix out = identity();
  // Starting at 5 shows that the determinant is written even when the inverse fails, while the
  // identity in out shows that the output is not.
  float det = 5;
  EXPECT_EQ(matrix_inverse(&out, &det, &zero), nullptr);
  EXPECT_EQ(det, 0.0f);
  expect_near(out, identity(), 0);
}

}  // namespace
