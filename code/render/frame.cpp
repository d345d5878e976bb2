// Stand-in until the frame sequence exists: the frame's step 1 only, advancing the
// animation and computing what the frame would upload.
#include "render/frame.h"

#include "scene/animation.h"

void render_frame() {
  const Matrix matProj = scene::projection();
  scene::advance_animation();
  const scene::VertexProgramValues values = scene::vertex_program_values(matProj);
  const Matrix matWorld = scene::background_world();
  (void)values;
  (void)matWorld;
}
