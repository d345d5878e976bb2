// The fast path's kernels for the baseline CPU target.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/lane_math.h"
#include "platform/d3d9/shader/simd.h"

namespace d3d9::fast_generic {
#include "platform/d3d9/shader/fast_kernels.h"
}  // namespace d3d9::fast_generic
