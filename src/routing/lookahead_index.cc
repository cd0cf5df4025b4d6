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
    : used_(num_qubits, 0), entries_(std::size_t{num_qubits} * G) {}

void LookaheadIndex::rebuild(const Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p) {
    std::fill(used_.begin(), used_.end(), 0);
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
    entry(q.q0, g) = Entry{v2p[VirtualQubit(q.q1)].value, q.q1};
    entry(q.q1, g) = Entry{v2p[VirtualQubit(q.q0)].value, q.q0};
}

void LookaheadIndex::remove(OpQubits q, std::uint32_t g) {
    const std::uint32_t bit = std::uint32_t{1} << g;
    used_[q.q0] &= ~bit;
    used_[q.q1] &= ~bit;
}

void LookaheadIndex::moved_to(PhysicalQubit p, const QubitMap<PhysicalQubit, VirtualQubit>& p2v) {
    for_each_entry(p2v[p].value, [&](std::uint32_t g, const Entry& e) { entry(e.partner_v, g).partner_p = p.value; });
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
            for_each_entry(p2v[from].value, [&](std::uint32_t g, const Entry& e) {
                const std::uint32_t x = e.partner_p;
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
/// coupling_signs' sums for the 8 generations in one AVX2 register: the partners' places
/// of a qubit's 8 slots gathered from the two distance rows at once. The same integer
/// sums as the scalar loop.
/// One end's part of coupling_signs' 8 sums: slots are (partner place, partner qubit)
/// pairs; the places are gathered from both distance rows at once.
__attribute__((target("avx2"))) inline __m256i side_avx2(const std::uint32_t* slots, std::uint32_t used,
                                                         const std::int32_t* from_dist, const std::int32_t* to_dist,
                                                         std::uint32_t to) {
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + 8));
    const __m256i x =
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, evens), _mm256_permutevar8x32_epi32(hi, evens), 0xF0);
    const __m256i gain = _mm256_sub_epi32(_mm256_i32gather_epi32(from_dist, x, 4), _mm256_i32gather_epi32(to_dist, x, 4));
    const __m256i in_use =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(used)), lane_bits), lane_bits);
    const __m256i at_to = _mm256_cmpeq_epi32(x, _mm256_set1_epi32(static_cast<int>(to)));
    return _mm256_andnot_si256(at_to, _mm256_and_si256(in_use, gain));
}

/// coupling_signs' sums for the 8 generations in one AVX2 register: the same integer sums
/// as the scalar loop.
__attribute__((target("avx2"))) inline std::uint16_t coupling_signs_avx2(const std::uint32_t* slots_a, std::uint32_t used_a,
                                                                   const std::uint32_t* slots_b, std::uint32_t used_b,
                                                                   const std::int32_t* dist_a, const std::int32_t* dist_b,
                                                                   std::uint32_t a, std::uint32_t b, bool both) {
    __m256i sum = side_avx2(slots_a, used_a, dist_a, dist_b, b);
    if (both) sum = _mm256_add_epi32(sum, side_avx2(slots_b, used_b, dist_b, dist_a, a));
    const __m256i zero = _mm256_setzero_si256();
    const auto pos = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, zero))));
    const auto nonzero =
        static_cast<std::uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(sum, zero)))) & 0xffu;
    return static_cast<std::uint16_t>(pos | nonzero << 8);
}

/// edge_signs over a whole candidate list in one AVX2 function: the same sums per
/// candidate as coupling_signs_avx2, without a call per candidate.
__attribute__((target("avx2"))) void list_signs_avx2(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                                     const std::uint32_t* used, const std::uint32_t* slots,
                                                     const Device& device, ScoreSigns& out) {
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const Coupling k = device.coupling(cands.items[c]);
        const std::uint32_t va = p2v[k.a].value, vb = p2v[k.b].value;
        const std::uint16_t bits =
            coupling_signs_avx2(slots + std::size_t{va} * 2 * Generations::kMaxGenerations, used[va],
                                slots + std::size_t{vb} * 2 * Generations::kMaxGenerations, used[vb],
                                device.dist_row(k.a), device.dist_row(k.b), k.a.value, k.b.value, k.b != k.a);
        const unsigned shift = (c % 8) * 8;
        out.positive[c / 8] |= static_cast<std::uint64_t>(bits & 0xff) << shift;
        out.nonzero[c / 8] |= static_cast<std::uint64_t>(bits >> 8) << shift;
        out.pattern[c] = sign_pattern(bits & 0xffu, bits >> 8);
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

std::uint16_t LookaheadIndex::coupling_signs(Coupling k, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                             const Device& device) const {
    static_assert(sizeof(Entry) == 2 * sizeof(std::uint32_t), "slots are read as pairs of 32-bit words");
#if defined(VESTREL_ROUTING_AVX2)
    if (vector_signs_) {
        const std::uint32_t va = p2v[k.a].value, vb = p2v[k.b].value;
        return coupling_signs_avx2(&entries_[std::size_t{va} * G].partner_p, used_[va],
                                   &entries_[std::size_t{vb} * G].partner_p, used_[vb], device.dist_row(k.a),
                                   device.dist_row(k.b), k.a.value, k.b.value, k.b != k.a);
    }
#endif
    std::int32_t sum[G] = {};
    const auto side = [&](PhysicalQubit from, PhysicalQubit to) {
        const std::int32_t* from_dist = device.dist_row(from);
        const std::int32_t* to_dist = device.dist_row(to);
        const std::uint32_t v = p2v[from].value;
        const std::uint32_t used = used_[v];
        const Entry* e = entries_.data() + std::size_t{v} * G;
        // All 8 slots without branches: a free slot's partner is still a valid qubit
        // (slots start at 0 and keep their last partner), and its gain is masked off.
        for (std::uint32_t g = 0; g < G; ++g) {
            const std::uint32_t x = e[g].partner_p;
            const bool counts = ((used >> g) & 1u) != 0 && x != to.value;
            sum[g] += counts ? from_dist[x] - to_dist[x] : 0;
        }
    };
    side(k.a, k.b);
    if (k.b != k.a) side(k.b, k.a);
    const auto [pos, nonzero] = sign_bits(sum);
    return static_cast<std::uint16_t>(pos | nonzero << 8);
}

ScoreSigns LookaheadIndex::edge_signs(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                      const Device& device) const {
    ScoreSigns out;
#if defined(VESTREL_ROUTING_AVX2)
    if (vector_signs_) {
        list_signs_avx2(cands, p2v, used_.data(), &entries_.data()->partner_p, device, out);
        return out;
    }
#endif
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const std::uint16_t bits = coupling_signs(device.coupling(cands.items[c]), p2v, device);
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
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
// The population counts want the CPU's instruction, which the baseline target lacks.
__attribute__((target_clones("popcnt", "default")))
#endif
Candidates masked_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                  const Device& device, Rng& rng) {
    const std::uint32_t words = device.mask_words();
    std::array<std::uint64_t, Device::kMaxMaskWords> taken{};
    std::uint32_t count = 0;
    const auto population = [&](const std::array<std::uint64_t, Device::kMaxMaskWords>& set) {
        std::uint32_t n = 0;
        for (std::uint32_t w = 0; w < words; ++w) n += static_cast<std::uint32_t>(std::popcount(set[w]));
        return n;
    };
    for (std::size_t g = 0; g < gens.size() && count < kMaxCandidates; ++g) {
        const auto layer = gens.qubits(g);
        // A wide generation (more nodes than half the list) is read shuffled at once: its
        // union almost always overflows, and shuffling is never wrong, only drawing.
        if (layer.size() <= kMaxCandidates / 2) {
            std::array<std::uint64_t, Device::kMaxMaskWords> with = taken;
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
        const auto add_edges_of = [&](std::uint32_t q) {
            for (const CouplingIndex k : device.qubit_edges(v2p[VirtualQubit(q)])) {
                std::uint64_t& word = taken[k.value / 64];
                const std::uint64_t bit = std::uint64_t{1} << (k.value % 64);
                if (word & bit) continue;
                word |= bit;
                if (++count == kMaxCandidates) return true;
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
