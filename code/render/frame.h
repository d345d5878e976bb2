// One frame: build the shader set, clear, draw both passes, present, release.
#pragma once

void render_frame();
