// Stand-in until graphics start-up exists: nothing to create, nothing to release.
#include "main/graphics.h"

void init_graphics() {}
void cleanup_graphics() {}
