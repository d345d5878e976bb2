// Matrix and vector operations of the left-handed, row-vector convention: points are row
// vectors multiplied on the left (v' = v * M), a translation sits in the fourth row.
// Every operation writes its result through `out` and returns it; `out` may be one of the
// inputs, since each operation reads all inputs before it writes.
#pragma once

struct Matrix {
  // m[row][column]; row by row in memory, the layout the device's transform calls take.
  float m[4][4];
};

struct Vector3 {
  float x;
  float y;
  float z;
};

Matrix* matrix_identity(Matrix* out);
Matrix* matrix_translation(Matrix* out, float x, float y, float z);
// Rz(roll) * Rx(pitch) * Ry(yaw): roll about z first, then pitch about x, then yaw about y.
Matrix* matrix_rotation_yaw_pitch_roll(Matrix* out, float yaw, float pitch, float roll);
Matrix* matrix_perspective_fov_lh(Matrix* out, float fovy, float aspect, float zn, float zf);
Matrix* matrix_look_at_lh(Matrix* out, const Vector3* eye, const Vector3* at, const Vector3* up);
Matrix* matrix_multiply(Matrix* out, const Matrix* a, const Matrix* b);
Matrix* matrix_transpose(Matrix* out, const Matrix* m);
// The general inverse (adjugate / determinant). A singular matrix leaves `out` untouched
// and returns null; `determinant`, when given, is written either way.
Matrix* matrix_inverse(Matrix* out, float* determinant, const Matrix* m);
// A vector shorter than kNormalizeEpsilon normalises to (0, 0, 0).
Vector3* vector3_normalize(Vector3* out, const Vector3* v);

Matrix operator*(const Matrix& a, const Matrix& b);
