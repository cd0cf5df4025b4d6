#include "routing/lookahead_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vestrel {

LookaheadIndex::LookaheadIndex(std::uint32_t num_qubits)
    : empty_place_(num_qubits),
      used_(num_qubits, 0),
      partner_p_(std::size_t{num_qubits} * G, num_qubits),
      partner_v_(std::size_t{num_qubits} * G, 0) {}

void LookaheadIndex::rebuild(const Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p) {
    std::fill(used_.begin(), used_.end(), 0);
    std::fill(partner_p_.begin(), partner_p_.end(), empty_place_);
    for (std::size_t g = 0; g < gens.size(); ++g) {
        const auto gen = static_cast<std::uint32_t>(g);
        for (const OpQubits q : gens.qubits(g)) add(q, gen, v2p);
    }
}

void LookaheadIndex::add(OpQubits q, std::uint32_t g, const QubitMap<VirtualQubit, PhysicalQubit>& v2p) {
    const std::uint32_t bit = std::uint32_t{1} << g;
    require((used_[q.q0] & bit) == 0 && (used_[q.q1] & bit) == 0,
            "look-ahead: two operations of one generation on one qubit");
    used_[q.q0] |= bit;
    used_[q.q1] |= bit;
    partner_p_[slot(q.q0, g)] = v2p[VirtualQubit(q.q1)].value;
    partner_v_[slot(q.q0, g)] = q.q1;
    partner_p_[slot(q.q1, g)] = v2p[VirtualQubit(q.q0)].value;
    partner_v_[slot(q.q1, g)] = q.q0;
}

void LookaheadIndex::remove(OpQubits q, std::uint32_t g) {
    const std::uint32_t bit = std::uint32_t{1} << g;
    used_[q.q0] &= ~bit;
    used_[q.q1] &= ~bit;
    partner_p_[slot(q.q0, g)] = empty_place_;
    partner_p_[slot(q.q1, g)] = empty_place_;
}

void LookaheadIndex::moved_to(PhysicalQubit p, const QubitMap<PhysicalQubit, VirtualQubit>& p2v) {
    for_each_slot(p2v[p].value,
                  [&](std::uint32_t g, std::size_t i) { partner_p_[slot(partner_v_[i], g)] = p.value; });
}

void LookaheadIndex::swapped(PhysicalQubit a, PhysicalQubit b, const QubitMap<PhysicalQubit, VirtualQubit>& p2v) {
    moved_to(a, p2v);
    moved_to(b, p2v);
}

void LookaheadIndex::edge_scores(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                 const Device& device, EdgeScores& scores) const {
    scores.fill(0.0f);
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const Coupling k = device.coupling(cands.items[c]);
        float* row = scores.data() + static_cast<std::size_t>(c) * G;
        // The operation holding the qubit on `from`, whose other qubit sits on x, gains
        // dist(from, x) - dist(to, x) when `from` moves to `to`; nothing when x is `to`.
        const auto side = [&](PhysicalQubit from, PhysicalQubit to) {
            const std::int32_t* from_dist = device.dist_row(from);
            const std::int32_t* to_dist = device.dist_row(to);
            for_each_slot(p2v[from].value, [&](std::uint32_t g, std::size_t i) {
                const std::uint32_t x = partner_p_[i];
                const std::int64_t gain = static_cast<std::int64_t>(from_dist[x]) - to_dist[x];
                // An operation on both ends of the candidate gains nothing.
                row[g] += x == to.value ? 0.0f : static_cast<float>(gain);
            });
        };
        side(k.a, k.b);
        if (k.b != k.a) side(k.b, k.a);
    }
}

namespace {

/// Bit g of the first (second) word is set when sum[g] > 0 (!= 0).
std::pair<std::uint64_t, std::uint64_t> sign_bits(const std::int32_t (&sum)[Generations::kMaxGenerations]) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 4));
    // Lanes of -1 / 0 packed to bytes (signed saturation keeps them), one movemask each.
    const __m128i gt = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(lo, zero), _mm_cmpgt_epi32(hi, zero)), zero);
    const __m128i eq = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(lo, zero), _mm_cmpeq_epi32(hi, zero)), zero);
    const auto pos = static_cast<std::uint64_t>(_mm_movemask_epi8(gt) & 0xff);
    // The upper eight bytes are padding and give 0 bits in the mask. The complement sets them, so
    // the low byte must be cut out afterwards.
    const auto nonzero = static_cast<std::uint64_t>(~_mm_movemask_epi8(eq) & 0xff);
    return {pos, nonzero};
#else
    std::uint64_t pos = 0, nonzero = 0;
    for (unsigned g = 0; g < Generations::kMaxGenerations; ++g) {
        pos |= static_cast<std::uint64_t>(sum[g] > 0) << g;
        nonzero |= static_cast<std::uint64_t>(sum[g] != 0) << g;
    }
    return {pos, nonzero};
#endif
}

}  // namespace

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define VESTREL_ROUTING_AVX2 1
/// One end's part of a coupling's 8 sums: the gains of the partners' places, read as
/// 4-byte words at byte offsets from the gain row and sign-extended from their low byte.
__attribute__((target("avx2"))) inline __m256i side_avx2(const std::uint32_t* places, const std::int8_t* row) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(places));
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), x, 1);
    return _mm256_srai_epi32(_mm256_slli_epi32(words, 24), 24);
}

/// edge_signs over a whole candidate list: the same integer sums as the scalar loop.
__attribute__((target("avx2"))) void list_signs_avx2(const Candidates& cands,
                                                     const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                                     const std::uint32_t* partner_p, const Device& device,
                                                     ScoreSigns& out) {
    const __m256i zero = _mm256_setzero_si256();
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const CouplingIndex k = cands.items[c];
        const Coupling ends = device.coupling(k);
        const std::uint32_t va = p2v[ends.a].value, vb = p2v[ends.b].value;
        // A coupling of a qubit with itself moves nothing: both its rows are zero.
        const __m256i sum = _mm256_add_epi32(side_avx2(partner_p + std::size_t{va} * 8, device.gain_row(k, true)),
                                             side_avx2(partner_p + std::size_t{vb} * 8, device.gain_row(k, false)));
        const auto pos = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, zero))));
        const auto nonzero =
            static_cast<std::uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(sum, zero)))) & 0xffu;
        const unsigned shift = (c % 8) * 8;
        out.positive[c / 8] |= static_cast<std::uint64_t>(pos) << shift;
        out.nonzero[c / 8] |= static_cast<std::uint64_t>(nonzero) << shift;
        out.pattern[c] = sign_pattern(pos, nonzero);
    }
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

bool LookaheadIndex::vector_signs_ = LookaheadIndex::cpu_has_vector_signs();

bool LookaheadIndex::cpu_has_vector_signs() {
#if defined(VESTREL_ROUTING_AVX2)
    static const bool has = detect_avx2();
    return has;
#else
    return false;
#endif
}

void LookaheadIndex::use_vector_signs(bool on) { vector_signs_ = on && cpu_has_vector_signs(); }

std::uint16_t LookaheadIndex::coupling_signs(CouplingIndex k, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                             const Device& device) const {
    const Coupling ends = device.coupling(k);
    const std::uint32_t* xa = partner_p_.data() + slot(p2v[ends.a].value, 0);
    const std::uint32_t* xb = partner_p_.data() + slot(p2v[ends.b].value, 0);
    const std::int8_t* row_a = device.gain_row(k, true);
    const std::int8_t* row_b = device.gain_row(k, false);
    std::int32_t sum[G];
    for (std::uint32_t g = 0; g < G; ++g) sum[g] = std::int32_t{row_a[xa[g]]} + row_b[xb[g]];
    const auto [pos, nonzero] = sign_bits(sum);
    return static_cast<std::uint16_t>(pos | nonzero << 8);
}

ScoreSigns LookaheadIndex::edge_signs(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                      const Device& device) const {
    ScoreSigns out;
#if defined(VESTREL_ROUTING_AVX2)
    if (vector_signs_) {
        list_signs_avx2(cands, p2v, partner_p_.data(), device, out);
        return out;
    }
#endif
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const std::uint16_t bits = coupling_signs(cands.items[c], p2v, device);
        const unsigned shift = (c % 8) * 8;
        out.positive[c / 8] |= static_cast<std::uint64_t>(bits & 0xff) << shift;
        out.nonzero[c / 8] |= static_cast<std::uint64_t>(bits >> 8) << shift;
        out.pattern[c] = sign_pattern(bits & 0xffu, bits >> 8);
    }
    return out;
}

namespace {

/// shuffled_candidate_edges on a device with few couplings: the list is a bit set of
/// coupling indices, so taking a generation is an OR of its qubits' sets, and whether it
/// fits is a population count of the union (a generation that fits draws nothing). Only a
/// generation whose union overflows, or a wide one, is read in shuffled order, coupling by
/// coupling. The list comes out in increasing coupling order.
/// With the word count fixed at compile time, the sets live in registers.
template <std::uint32_t words>
__attribute__((always_inline)) inline Candidates masked_candidate_edges_of(
    Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device, Rng& rng) {
    std::array<std::uint64_t, words> taken{};
    std::uint32_t count = 0;
    const auto population = [&](const std::array<std::uint64_t, words>& set) {
        std::uint32_t n = 0;
        for (std::uint32_t w = 0; w < words; ++w) n += static_cast<std::uint32_t>(std::popcount(set[w]));
        return n;
    };
    for (std::size_t g = 0; g < gens.size() && count < kMaxCandidates; ++g) {
        const auto layer = gens.qubits(g);
        // A wide generation (more nodes than half the list) is read shuffled at once: its
        // union almost always overflows, and shuffling is never wrong, only drawing.
        if (layer.size() <= kMaxCandidates / 2) {
            std::array<std::uint64_t, words> with = taken;
            for (const OpQubits q : layer) {
                const std::uint64_t* m0 = device.qubit_mask(v2p[VirtualQubit(q.q0)]);
                const std::uint64_t* m1 = device.qubit_mask(v2p[VirtualQubit(q.q1)]);
                for (std::uint32_t w = 0; w < words; ++w) with[w] |= m0[w] | m1[w];
            }
            const std::uint32_t with_count = population(with);
            if (with_count <= kMaxCandidates) {
                taken = with;
                count = with_count;
                continue;
            }
        }
        // The union overflows: the nodes read in shuffled order decide which couplings make it.
        // A qubit's couplings in increasing index order, as qubit_edges lists them: the
        // new ones of each word at once, and of the word that fills the list its lowest.
        const auto add_edges_of = [&](std::uint32_t q) {
            const std::uint64_t* mask = device.qubit_mask(v2p[VirtualQubit(q)]);
            for (std::uint32_t w = 0; w < words; ++w) {
                std::uint64_t fresh = mask[w] & ~taken[w];
                const auto n = static_cast<std::uint32_t>(std::popcount(fresh));
                if (count + n < kMaxCandidates) {
                    taken[w] |= fresh;
                    count += n;
                    continue;
                }
                for (; count < kMaxCandidates; ++count) {
                    taken[w] |= fresh & (~fresh + 1);  // the lowest new coupling
                    fresh &= fresh - 1;
                }
                return true;
            }
            return false;
        };
        for (std::size_t i = 0; i < layer.size(); ++i) {
            // Fisher-Yates, one draw per node read (none for the last one left).
            const std::size_t left = layer.size() - i;
            if (left > 1) gens.swap_within(g, i, i + static_cast<std::size_t>(rng.below(left)));
            const OpQubits q = layer[i];
            if (add_edges_of(q.q0) || add_edges_of(q.q1)) break;
        }
        break;
    }
    Candidates c;
    for (std::uint32_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = taken[w]; bits != 0; bits &= bits - 1) {
            c.items[c.count++] = CouplingIndex(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
        }
    }
    return c;
}

#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
// The population counts want the CPU's instruction, which the baseline target lacks.
__attribute__((target_clones("popcnt", "default")))
#endif
Candidates masked_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                  const Device& device, Rng& rng) {
    static_assert(Device::kMaxMaskWords == 4, "one case per word count");
    switch (device.mask_words()) {
        case 1: return masked_candidate_edges_of<1>(gens, v2p, device, rng);
        case 2: return masked_candidate_edges_of<2>(gens, v2p, device, rng);
        case 3: return masked_candidate_edges_of<3>(gens, v2p, device, rng);
        default: return masked_candidate_edges_of<4>(gens, v2p, device, rng);
    }
}

}  // namespace

Candidates shuffled_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                    const Device& device, Rng& rng, std::vector<std::uint32_t>& stamp,
                                    std::uint32_t& epoch) {
    if (++epoch == 0) {  // wrapped: old stamps could collide, so clear them
        std::fill(stamp.begin(), stamp.end(), 0);
        epoch = 1;
    }
    if (device.mask_words() > 0) return masked_candidate_edges(gens, v2p, device, rng);
    Candidates c;
    const auto add_edges_of = [&](std::uint32_t q) {
        if (c.count == kMaxCandidates) return true;
        for (const CouplingIndex k : device.qubit_edges(v2p[VirtualQubit(q)])) {
            if (stamp[k.value] == epoch) continue;
            stamp[k.value] = epoch;
            c.items[c.count++] = k;
            if (c.count == kMaxCandidates) return true;
        }
        return false;
    };
    for (std::size_t g = 0; g < gens.size(); ++g) {
        const auto layer = gens.qubits(g);
        if (c.count + layer.size() * 2 * std::size_t{device.max_degree()} <= kMaxCandidates) {
            // Every new coupling of this generation fits: all of them are taken whatever
            // the order, so no draw can change the outcome.
            for (const OpQubits q : layer) {
                add_edges_of(q.q0);
                add_edges_of(q.q1);
            }
            if (c.count == kMaxCandidates) return c;
            continue;
        }
        for (std::size_t i = 0; i < layer.size(); ++i) {
            // Fisher-Yates, one draw per node read (none for the last one left).
            const std::size_t left = layer.size() - i;
            if (left > 1) gens.swap_within(g, i, i + static_cast<std::size_t>(rng.below(left)));
            const OpQubits q = layer[i];
            if (add_edges_of(q.q0) || add_edges_of(q.q1)) return c;
        }
    }
    return c;
}

}  // namespace vestrel
