#include "routing/lookahead_index.h"

#include <algorithm>

namespace vestrel {

LookaheadIndex::LookaheadIndex(std::uint32_t num_qubits)
    : count_(num_qubits, 0), entries_(std::size_t{num_qubits} * Generations::kMaxGenerations) {}

void LookaheadIndex::rebuild(const Generations& gens) {
    std::fill(count_.begin(), count_.end(), std::uint8_t{0});
    const auto add = [&](std::uint32_t q, Entry e) {
        std::uint8_t& c = count_[q];
        require(c < Generations::kMaxGenerations, "look-ahead: more operations on one qubit than generations");
        entries_[std::size_t{q} * Generations::kMaxGenerations + c++] = e;
    };
    for (std::size_t g = 0; g < gens.size(); ++g) {
        const auto gen = static_cast<std::uint32_t>(g);
        for (const OpQubits q : gens.qubits(g)) {
            add(q.q0, Entry{gen, q.q1});
            if (q.q1 != q.q0) add(q.q1, Entry{gen, q.q0});
        }
    }
}

void LookaheadIndex::edge_scores(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                 const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device,
                                 EdgeScores& scores) const {
    scores.fill(0.0f);
    for (std::uint32_t c = 0; c < cands.count; ++c) {
        const Coupling k = device.coupling(cands.items[c]);
        float* row = scores.data() + static_cast<std::size_t>(c) * Generations::kMaxGenerations;
        // The operation holding the qubit on `from`, whose other qubit sits on x, gains
        // dist(from, x) - dist(to, x) when `from` moves to `to`; nothing when x is `to`.
        const auto side = [&](PhysicalQubit from, PhysicalQubit to) {
            const std::int32_t* from_dist = device.dist_row(from);
            const std::int32_t* to_dist = device.dist_row(to);
            for (const Entry e : entries_of(p2v[from])) {
                const PhysicalQubit x = v2p[VirtualQubit(e.partner)];
                const std::int64_t gain = static_cast<std::int64_t>(from_dist[x.value]) - to_dist[x.value];
                // Branch-free: an operation on both ends of the candidate gains nothing.
                row[e.gen] += x == to ? 0.0f : static_cast<float>(gain);
            }
        };
        side(k.a, k.b);
        if (k.b != k.a) side(k.b, k.a);
    }
}

Candidates shuffled_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                    const Device& device, Rng& rng, std::vector<std::uint32_t>& stamp,
                                    std::uint32_t& epoch) {
    if (++epoch == 0) {  // wrapped: old stamps could collide, so clear them
        std::fill(stamp.begin(), stamp.end(), 0);
        epoch = 1;
    }
    Candidates c;
    const auto add_edges_of = [&](std::uint32_t q) {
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
        for (std::size_t i = 0; i < layer.size(); ++i) {
            // Fisher-Yates, one draw per node read.
            const std::size_t j = i + static_cast<std::size_t>(rng.below(layer.size() - i));
            gens.swap_within(g, i, j);
            const OpQubits q = layer[i];
            if (add_edges_of(q.q0) || add_edges_of(q.q1)) return c;
        }
    }
    return c;
}

}  // namespace vestrel
