/*
 * Builds 4x4 transforms from closed formulas and combines them by product, transpose and inverse,
 * keeping no state between calls. The view matrix is put together from cross, dot and
 * vector3_normalize, and operator* wraps matrix_multiply. Product and transpose gather their
 * elements in a local first, which is what lets the output share storage with an input. Only the
 * inverse and the normaliser test their numbers; elsewhere degenerate ranges are the caller's to
 * avoid.
 */
#include "scene/matrix.h"

#include <cmath>

namespace {

// Below this length a vector has no direction worth keeping; the scene only normalises
// vectors of length near 1, so any tiny threshold serves.
constexpr float kNormalizeEpsilon = 1e-30f;

// Order matters, since swapping the arguments negates the result: x cross y gives +z.
Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

Matrix* matrix_identity(Matrix* out) {
  *out = Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  return out;
}

Matrix* matrix_translation(Matrix* out, float x, float y, float z) {
  *out = Matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
  return out;
}

// Angles are in radians. A yaw of a quarter turn alone makes the third row (1, 0, 0), so +z turns
// to +x.
Matrix* matrix_rotation_yaw_pitch_roll(Matrix* out, float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  const float cr = std::cos(roll), sr = std::sin(roll);
  // Rz(roll) * Rx(pitch) * Ry(yaw) multiplied out.
  *out = Matrix{{
      {cr * cy + sr * sp * sy, sr * cp, -cr * sy + sr * sp * cy, 0},
      {-sr * cy + cr * sp * sy, cr * cp, sr * sy + cr * sp * cy, 0},
      {cp * sy, -sp, cp * cy, 0},
      {0, 0, 0, 1},
  }};
  return out;
}

// Needs zn != zf, a nonzero aspect and a fovy whose half-angle has a nonzero sine. The 1 in the
// third row copies view z into w, so after the divide depth runs from 0 at zn to 1 at zf: with zn
// = 1 and zf = 2, q is 2 and z = 2 gives (4 - 2) / 2 = 1.
Matrix* matrix_perspective_fov_lh(Matrix* out, float fovy, float aspect, float zn, float zf) {
  const float y_scale = std::cos(fovy / 2) / std::sin(fovy / 2);
  const float x_scale = y_scale / aspect;
  const float q = zf / (zf - zn);
  *out = Matrix{{{x_scale, 0, 0, 0}, {0, y_scale, 0, 0}, {0, 0, q, 1}, {0, 0, -zn * q, 0}}};
  return out;
}

Matrix* matrix_look_at_lh(Matrix* out, const Vector3* eye, const Vector3* at, const Vector3* up) {
  Vector3 z{at->x - eye->x, at->y - eye->y, at->z - eye->z};
  vector3_normalize(&z, &z);
  // If up is parallel to the view direction, or eye equals at, this product is zero and stays zero
  // when normalised, leaving a singular matrix.
  Vector3 x = cross(*up, z);
  vector3_normalize(&x, &x);
  // Already of unit length, because z and x are perpendicular unit vectors.
  const Vector3 y = cross(z, x);
  const Vector3 e = *eye;
  *out = Matrix{{
      {x.x, y.x, z.x, 0},
      {x.y, y.y, z.y, 0},
      {x.z, y.z, z.z, 0},
      {-dot(x, e), -dot(y, e), -dot(z, e), 1},
  }};
  return out;
}

Matrix* matrix_multiply(Matrix* out, const Matrix* a, const Matrix* b) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

Matrix* matrix_transpose(Matrix* out, const Matrix* m) {
  // Transposing in place would overwrite m[0][1] before m[1][0] had read it.
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

Matrix* matrix_inverse(Matrix* out, float* determinant, const Matrix* m) {
  // Cofactor expansion through the 2x2 minors of the top and bottom row pairs, carried in
  // double so products of rotations and translations invert to within float rounding.
  double a[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a[i][j] = m->m[i][j];
  // s0 to s5 take column pairs 01, 02, 03, 12, 13, 23 of the top rows; c0 to c5 take the same
  // pairs of the bottom rows. The determinant therefore pairs each s with the c whose index brings
  // the sum to 5, the complementary columns.
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // Narrowing can turn a tiny determinant into 0 although the inverse exists, as for a diagonal of
  // 1e-16, 1e-16, 1e-16, 1, so the return value is the test for success.
  if (determinant) *determinant = static_cast<float>(det);
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  const double k = 1.0 / det;
  const double r[4][4] = {
      {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k,
       (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k},
      {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k,
       (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k},
      {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k,
       (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k},
      {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k,
       (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k},
  };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(r[i][j]);
  return out;
}

Vector3* vector3_normalize(Vector3* out, const Vector3* v) {
  const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // Written as a negated comparison so that a NaN length also lands here.
  if (!(length > kNormalizeEpsilon)) {
    *out = Vector3{0, 0, 0};
    return out;
  }
  const float k = 1.0f / length;
  *out = Vector3{v->x * k, v->y * k, v->z * k};
  return out;
}

// With row vectors, a * b applies a first and then b.
Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r;
  matrix_multiply(&r, &a, &b);
  return r;
}
