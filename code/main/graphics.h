// Graphics start-up and shutdown: the process-lifetime device objects, made on my_hWnd
// before the loop and released after it.
#pragma once

void init_graphics();
void cleanup_graphics();
