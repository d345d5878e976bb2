/*
 * Gives the shared observer pointer its one definition, null so mark_phase does nothing.
 */
#include "render/frame_phases.h"

namespace render {
FramePhaseObserver frame_phase_observer = nullptr;
}
