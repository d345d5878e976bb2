/*
 * Derives the frame's matrices and vectors from the scene constants and one running angle.
 * advance_animation alone changes that angle here, and vertex_program_values reads it, so the step
 * must come first.
 */
#include "scene/animation.h"

float my_angle = 0.0f;

namespace scene {

Matrix projection() {
  Matrix matProj;
  matrix_perspective_fov_lh(&matProj, kFieldOfView, kAspectRatio, kNearPlane, kFarPlane);
  return matProj;
}

void advance_animation() { my_angle = my_angle + kAngleStep; }

VertexProgramValues vertex_program_values(const Matrix& matProj) {
  Matrix matTrans, matRot, matView;
  matrix_translation(&matTrans, kCubeTranslation.x, kCubeTranslation.y, kCubeTranslation.z);
  // Only the roll moves: on the first frame it is 1.57 + 0.08 = 1.65 radians.
  matrix_rotation_yaw_pitch_roll(&matRot, kCubeYaw, kCubePitch, kCubeRollBase + my_angle);
  // Rotation stands before translation, so the cube turns about its own centre and is then moved
  // to z = 2. Swapped, it would circle the origin.
  const Matrix matWorld = matRot * matTrans;

  matrix_identity(&matView);
  matrix_look_at_lh(&matView, &kCameraEye, &kCameraTarget, &kCameraUp);

  VertexProgramValues values;
  values.worldViewProj = matWorld * matView * matProj;
  matrix_transpose(&values.worldViewProj, &values.worldViewProj);
  values.worldViewInv = matWorld * matView;
  matrix_inverse(&values.worldViewInv, nullptr, &values.worldViewInv);
  values.vEyePosition = kEyePosition;
  values.vLightVector = kLightVector;
  // Keeps the direction at unit length even if the constant is changed to a longer vector.
  vector3_normalize(&values.vLightVector, &values.vLightVector);
  return values;
}

Matrix background_world() {
  Matrix matW;
  matrix_translation(&matW, kBackgroundTranslation.x, kBackgroundTranslation.y,
                     kBackgroundTranslation.z);
  return matW;
}

}  // namespace scene
