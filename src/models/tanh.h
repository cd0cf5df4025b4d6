#pragma once
/// A vectorised single-precision tanh. Internal to src/models.
#include <cstddef>

#include "models/simd.h"

namespace vestrel::detail {

/// h[i] = tanh(h[i]) for i < n, in single precision. Each result is within one ulp of the
/// correctly rounded value (checked on every float, Tanh.DISABLED_EveryFloat); tanh(+-0) =
/// +-0, tanh(+-inf) = +-1, a NaN stays NaN. Requires: h holds n floats.
void tanh_in_place(float* h, std::size_t n);

/// The same with the loop compiled for `level`; the same bits at every level.
/// Requires: cpu_runs(level).
void tanh_in_place(float* h, std::size_t n, Simd level);

}  // namespace vestrel::detail
