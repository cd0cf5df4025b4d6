#pragma once
/// Instruction-set levels of the hot loops. Each loop is compiled once per level with a
/// target attribute and one is picked at run time, so the library itself stays baseline
/// x86-64 and never runs an instruction the CPU lacks. The compiler never fuses a multiply
/// and an add on its own here (-ffp-contract=off), so a loop gives the same bits at every
/// level unless it asks for fused multiply-adds (the layer products do, on the levels that
/// have them). Internal to src/models.

namespace vestrel::detail {

/// avx2 means AVX2 and FMA; avx512 means AVX-512F (which has FMA).
enum class Simd { baseline, avx2, avx512 };

/// The widest level this CPU runs (detected on the first call).
Simd best_simd();

/// Whether this CPU runs `level`.
bool cpu_runs(Simd level);

/// While alive, best_simd() returns at most `level` (on every thread), so that a test can
/// run whole networks at each level this CPU has. Not for use while other threads evaluate.
class SimdLimit {
   public:
    explicit SimdLimit(Simd level);
    ~SimdLimit();
    SimdLimit(const SimdLimit&) = delete;
    SimdLimit& operator=(const SimdLimit&) = delete;

   private:
    Simd previous_;
};

}  // namespace vestrel::detail

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
#define VESTREL_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define VESTREL_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define VESTREL_TARGET_AVX2
#define VESTREL_TARGET_AVX512
#endif
#define VESTREL_INLINE inline __attribute__((always_inline))

