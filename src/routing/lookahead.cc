/*
 * Narrows the look-ahead generations down to a few couplings and rates each one. candidate_edges
 * picks the couplings, edge_scores sums their gains per generation, and score_signs reduces the
 * sums to bits. The slot a coupling gets in the candidate list ties the steps together: it is the
 * bit in qubit_slots, the row of the score table and the byte in the sign words.
 */
#include "routing/lookahead.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vestrel {

ScoreSigns score_signs(const EdgeScores& scores) {
    ScoreSigns out;
    std::uint64_t (&nonzero)[2] = out.nonzero;
    std::uint64_t (&positive)[2] = out.positive;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    // Compare 16 inputs at a time and pack the all-ones / all-zero lanes down to bytes
    // (signed saturation keeps -1 and 0), so one movemask gives 16 bits.
    const auto bits16 = [&](const float* x, auto cmp) {
        const __m128i a = _mm_castps_si128(cmp(_mm_loadu_ps(x), zero));
        const __m128i b = _mm_castps_si128(cmp(_mm_loadu_ps(x + 4), zero));
        const __m128i c = _mm_castps_si128(cmp(_mm_loadu_ps(x + 8), zero));
        const __m128i d = _mm_castps_si128(cmp(_mm_loadu_ps(x + 12), zero));
        // Both packs keep their operands in order, so bit i of the mask belongs to x[i].
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes)));
    };
    // This comparison is true for NaN and false for -0.0, just as != is in the scalar branch.
    const auto neq = [](__m128 x, __m128 y) { return _mm_cmpneq_ps(x, y); };
    const auto gt = [](__m128 x, __m128 y) { return _mm_cmpgt_ps(x, y); };
    for (int w = 0; w < 2; ++w) {
        std::uint64_t nz = 0, pos = 0;
        for (int k = 0; k < 4; ++k) {
            // A word covers 8 slots of 8 generations: w = 1 and k = 2 read entries 96 to 111 into
            // bits 32 to 47 of word 1.
            const float* x = scores.data() + w * 64 + k * 16;
            nz |= bits16(x, neq) << (k * 16);
            pos |= bits16(x, gt) << (k * 16);
        }
        nonzero[w] = nz;
        positive[w] = pos;
    }
#else
    for (int w = 0; w < 2; ++w) {
        nonzero[w] = positive[w] = 0;
        for (int k = 0; k < 64; ++k) {
            nonzero[w] |= static_cast<std::uint64_t>(scores[w * 64 + k] != 0.0f) << k;
            positive[w] |= static_cast<std::uint64_t>(scores[w * 64 + k] > 0.0f) << k;
        }
    }
#endif
    for (std::size_t slot = 0; slot < kMaxCandidates; ++slot) {
        const unsigned shift = (slot % 8) * 8;
        // The shift brings the slot's byte to the bottom and sign_pattern masks off the rest. Slot
        // 10 is in word 1 at shift 16; if positive in generation 0, negative in generation 1 and
        // zero elsewhere, it gives 3280 + 1 - 3 = 3278.
        out.pattern[slot] = sign_pattern(static_cast<std::uint32_t>(positive[slot / 8] >> shift),
                                         static_cast<std::uint32_t>(nonzero[slot / 8] >> shift));
    }
    return out;
}

Candidates candidate_edges(const StableGraph& graph, const Generations& gens,
                           const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device) {
    Candidates c;
    const auto add_edges_of = [&](std::uint64_t q) {
        for (const CouplingIndex k : device.qubit_edges(v2p[VirtualQubit(static_cast<std::uint32_t>(q))])) {
            const auto end = c.items.begin() + c.count;
            if (std::find(c.items.begin(), end, k) != end) continue;
            c.items[c.count++] = k;
            // Stopping here keeps the next write inside items, and lets earlier generations win
            // the places when there are too many couplings.
            if (c.count == kMaxCandidates) return true;
        }
        return false;
    };
    for (std::size_t g = 0; g < gens.size(); ++g) {
        for (const NodeId n : gens[g]) {
            const Operation& op = graph.op(n);
            if (add_edges_of(op.q0) || add_edges_of(paired_qubit(op))) return c;
        }
    }
    return c;
}

void edge_scores(const StableGraph& graph, const Generations& gens, const Candidates& cands,
                 const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device,
                 std::vector<std::uint16_t>& qubit_slots, EdgeScores& scores) {
    scores.fill(0.0f);
    // Only candidates that touch one of an operation's qubits can have a nonzero gain,
    // so mark each physical qubit with the slots of the candidates touching it. Per
    // table entry the gains are still added in operation order, as floats.
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const Coupling k = device.coupling(cands.items[c]);
        qubit_slots[k.a.value] |= static_cast<std::uint16_t>(1u << c);
        qubit_slots[k.b.value] |= static_cast<std::uint16_t>(1u << c);
    }
    for (std::size_t g = 0; g < gens.size(); ++g) {
        for (const NodeId n : gens[g]) {
            const Operation& op = graph.op(n);
            const PhysicalQubit p0 = v2p[VirtualQubit(static_cast<std::uint32_t>(op.q0))];
            const PhysicalQubit p1 = v2p[VirtualQubit(static_cast<std::uint32_t>(paired_qubit(op)))];
            // The union visits a candidate that touches both qubits just once; swap_gain returns 0
            // for it, as the pair only trades places.
            unsigned mask = qubit_slots[p0.value] | qubit_slots[p1.value];
            while (mask != 0) {
                const int c = std::countr_zero(mask);
                mask &= mask - 1;
                const Coupling k = device.coupling(cands.items[static_cast<std::size_t>(c)]);
                // A swap that takes the pair from distance 3 to 2 gains 1; for c = 2 and g = 3
                // that is added to entry 19.
                const std::int64_t gain = swap_gain(device, k.a, k.b, p0, p1);
                if (gain != 0) scores[static_cast<std::size_t>(c) * Generations::kMaxGenerations + g] += static_cast<float>(gain);
            }
        }
    }
    // Clears just the entries marked above, at most 32, so the cost does not grow with the device;
    // a bit left behind would pass for a candidate of the next call.
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const Coupling k = device.coupling(cands.items[c]);
        qubit_slots[k.a.value] = 0;
        qubit_slots[k.b.value] = 0;
    }
}

}  // namespace vestrel
