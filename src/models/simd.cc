#include "models/simd.h"

namespace vestrel::detail {
namespace {

Simd detect() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Simd::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Simd::avx2;
#endif
    return Simd::baseline;
}

}  // namespace

Simd best_simd() {
    static const Simd level = detect();
    return level;
}

bool cpu_runs(Simd level) { return static_cast<int>(level) <= static_cast<int>(best_simd()); }

}  // namespace vestrel::detail
