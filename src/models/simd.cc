/*
 * Chooses the instruction-set level for the hot loops. The CPU is probed once and the answer kept;
 * best_simd() returns the lower of that and a process-wide limit, which a SimdLimit swaps in and
 * puts back when destroyed.
 */
#include "models/simd.h"

#include <algorithm>
#include <atomic>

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

Simd detected() {
    static const Simd level = detect();
    return level;
}

// Starts at the highest level, so it holds nothing back until a SimdLimit lowers it.
std::atomic<Simd> limit{Simd::avx512};

}  // namespace

Simd best_simd() { return std::min(detected(), limit.load(std::memory_order_relaxed)); }

// Relies on the enumerators being declared from narrowest to widest.
bool cpu_runs(Simd level) { return static_cast<int>(level) <= static_cast<int>(detected()); }

SimdLimit::SimdLimit(Simd level) : previous_(limit.exchange(level)) {}

SimdLimit::~SimdLimit() { limit.store(previous_); }

}  // namespace vestrel::detail
