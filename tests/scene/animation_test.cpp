#include "scene/animation.h"

#include <gtest/gtest.h>

namespace {

TEST(Animation, AngleAccumulatesByRepeatedSinglePrecisionAddition) {
  my_angle = 0.0f;
  float expected = 0.0f;
  for (int frame = 1; frame <= 5000; ++frame) {
    scene::advance_animation();
    expected += 0.08f;
    ASSERT_EQ(my_angle, expected) << "frame " << frame;
  }
  // The product differs from the sum after this many frames, which is the point.
  EXPECT_NE(my_angle, 5000 * 0.08f);
  my_angle = 0.0f;
}

TEST(Animation, FirstFrameValues) {
  my_angle = 0.0f;
  const Matrix proj = scene::projection();
  scene::advance_animation();
  EXPECT_EQ(my_angle, 0.08f);
  const scene::VertexProgramValues v = scene::vertex_program_values(proj);

  Matrix rot, trans, view;
  matrix_rotation_yaw_pitch_roll(&rot, 1.57f, 4.71f, 1.57f + 0.08f);
  matrix_translation(&trans, 0, 0, 2);
  matrix_translation(&view, 0, 0, 5);
  Matrix wvp = rot * trans * view * proj;
  matrix_transpose(&wvp, &wvp);
  Matrix wv_inv, wv = rot * trans * view;
  matrix_inverse(&wv_inv, nullptr, &wv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(v.worldViewProj.m[i][j], wvp.m[i][j], 1e-5f);
      EXPECT_NEAR(v.worldViewInv.m[i][j], wv_inv.m[i][j], 1e-5f);
    }
  // The cube's centre sits 7 units in front of the camera.
  EXPECT_NEAR(wv.m[3][2], 7.0f, 1e-6f);
  EXPECT_EQ(v.vEyePosition.x, 0.0f);
  EXPECT_EQ(v.vEyePosition.z, 0.0f);
  EXPECT_NEAR(v.vLightVector.z, -1.0f, 1e-6f);
  EXPECT_EQ(v.vLightVector.x, 0.0f);
  my_angle = 0.0f;
}

TEST(Animation, BackgroundCoversTheViewAtItsDepth) {
  // At z = 20 the projection's half-height is 20 tan(pi/8) < 10 and the half-width that
  // times 4/3 < 15, so the 30 x 20 quad fills the picture.
  const Matrix proj = scene::projection();
  const float half_height = 20.0f / proj.m[1][1];
  const float half_width = 20.0f / proj.m[0][0];
  EXPECT_LT(half_height, 10.0f);
  EXPECT_LT(half_width, 15.0f);
}

}  // namespace
