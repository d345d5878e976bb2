// The numbers of the picture that change or are derived per frame, split at the four
// points where the frame needs them: the projection, the animation step, the vertex
// program's four values, and the background's world matrix. Nothing here touches the
// device or the shader runtime.
#pragma once

#include "scene/matrix.h"

// The animation angle in radians: 0 at start, grows by kAngleStep per drawn frame by
// repeated single-precision addition, never wrapped.
extern float my_angle;

namespace scene {

constexpr float kFieldOfView = 0.7853982f;
constexpr float kAspectRatio = 1.3333334f;
constexpr float kNearPlane = 0.1f;
constexpr float kFarPlane = 500.0f;
constexpr Vector3 kCameraEye{0.0f, 0.0f, -5.0f};
constexpr Vector3 kCameraTarget{0.0f, 0.0f, 0.0f};
constexpr Vector3 kCameraUp{0.0f, 1.0f, 0.0f};
constexpr Vector3 kCubeTranslation{0.0f, 0.0f, 2.0f};
// Decimal constants as the scene has always used them, not pi/2 and 3pi/2.
constexpr float kCubeYaw = 1.57f;
constexpr float kCubePitch = 4.71f;
constexpr float kCubeRollBase = 1.57f;
constexpr float kAngleStep = 0.08f;
constexpr Vector3 kEyePosition{0.0f, 0.0f, 0.0f};
constexpr Vector3 kLightVector{0.0f, 0.0f, -1.0f};
constexpr Vector3 kBackgroundTranslation{-15.0f, -10.0f, 20.0f};

// What the vertex program receives. worldViewProj is stored transposed (its memory rows
// are the columns of world * view * projection); worldViewInv is not.
struct VertexProgramValues {
  Matrix worldViewProj;
  Matrix worldViewInv;
  Vector3 vEyePosition;
  Vector3 vLightVector;
};

// The same every frame, recomputed every frame.
Matrix projection();
void advance_animation();
// matProj is this frame's projection(). Uses my_angle as advanced by this frame's advance_animation().
VertexProgramValues vertex_program_values(const Matrix& matProj);
Matrix background_world();

}  // namespace scene
