// Points in the frame where a benchmark may take the time. Nothing observes them unless
// a caller installs an observer; then each mark costs one indirect call.
#pragma once

namespace render {

enum class FramePhase {
  kShaderSet,       // context, both compiles, checks, declaration, loads, lookups
  kUploads,         // clear, scene values, uniforms, textures, program binds
  kCubePass,        // vertex buffer and the six strips
  kBackgroundPass,  // fixed-function quad
  kPresent,         // end of scene and Present
  kRelease,         // the frame's objects released
};
constexpr int kFramePhaseCount = 6;

using FramePhaseObserver = void (*)(FramePhase finished);
extern FramePhaseObserver frame_phase_observer;

inline void mark_phase(FramePhase finished) {
  if (frame_phase_observer) frame_phase_observer(finished);
}

}  // namespace render
