#pragma once
/// Instruction-set levels of the hot loops. Each loop is compiled once per level with a
/// target attribute and one is picked at run time, so the library itself stays baseline
/// x86-64 and never runs an instruction the CPU lacks. Neither AVX2 nor AVX-512F enables
/// FMA, so every level rounds every product and every sum the same way: the results are
/// the same bits on every x86-64 CPU. Internal to src/models.

namespace vestrel::detail {

enum class Simd { baseline, avx2, avx512 };

/// The widest level this CPU runs (detected on the first call).
Simd best_simd();

/// Whether this CPU runs `level`.
bool cpu_runs(Simd level);

}  // namespace vestrel::detail

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
#define VESTREL_TARGET_AVX2 __attribute__((target("avx2")))
#define VESTREL_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define VESTREL_TARGET_AVX2
#define VESTREL_TARGET_AVX512
#endif
#define VESTREL_INLINE inline __attribute__((always_inline))

