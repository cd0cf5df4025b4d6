#include "routing/lookahead_index.h"

#include <algorithm>

namespace vestrel {

LookaheadIndex::LookaheadIndex(std::uint32_t num_qubits) : start_(num_qubits + 1, 0), fill_(num_qubits, 0) {}

void LookaheadIndex::rebuild(const StableGraph& graph, const Generations& gens) {
    const std::size_t n = fill_.size();
    std::fill(start_.begin(), start_.end(), 0);
    const auto each_op = [&](auto&& visit) {
        for (std::size_t g = 0; g < gens.size(); ++g) {
            for (const NodeId node : gens[g]) {
                const Operation& op = graph.op(node);
                visit(static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(op.q0),
                      static_cast<std::uint32_t>(op.q1));
            }
        }
    };
    each_op([&](std::uint32_t, std::uint32_t q0, std::uint32_t q1) {
        ++start_[q0 + 1];
        if (q1 != q0) ++start_[q1 + 1];
    });
    for (std::size_t q = 0; q < n; ++q) start_[q + 1] += start_[q];
    entries_.resize(start_[n]);
    std::copy(start_.begin(), start_.end() - 1, fill_.begin());
    each_op([&](std::uint32_t g, std::uint32_t q0, std::uint32_t q1) {
        entries_[fill_[q0]++] = Entry{g, q1};
        if (q1 != q0) entries_[fill_[q1]++] = Entry{g, q0};
    });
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
            const VirtualQubit v = p2v[from];
            for (std::uint32_t e = start_[v.value]; e < start_[v.value + 1]; ++e) {
                const PhysicalQubit x = v2p[VirtualQubit(entries_[e].partner)];
                const std::int64_t gain = static_cast<std::int64_t>(device.dist(from, x)) - device.dist(to, x);
                // Branch-free: an operation on both ends of the candidate gains nothing.
                row[entries_[e].gen] += x == to ? 0.0f : static_cast<float>(gain);
            }
        };
        side(k.a, k.b);
        if (k.b != k.a) side(k.b, k.a);
    }
}

Candidates shuffled_candidate_edges(const StableGraph& graph, Generations& gens,
                                    const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device,
                                    Rng& rng, std::vector<std::uint32_t>& stamp, std::uint32_t& epoch) {
    if (++epoch == 0) {  // wrapped: old stamps could collide, so clear them
        std::fill(stamp.begin(), stamp.end(), 0);
        epoch = 1;
    }
    Candidates c;
    const auto add_edges_of = [&](std::uint64_t q) {
        for (const CouplingIndex k : device.qubit_edges(v2p[VirtualQubit(static_cast<std::uint32_t>(q))])) {
            if (stamp[k.value] == epoch) continue;
            stamp[k.value] = epoch;
            c.items[c.count++] = k;
            if (c.count == kMaxCandidates) return true;
        }
        return false;
    };
    for (std::size_t g = 0; g < gens.size(); ++g) {
        const auto layer = gens[g];
        for (std::size_t i = 0; i < layer.size(); ++i) {
            // Fisher-Yates, one draw per node read.
            const std::size_t j = i + static_cast<std::size_t>(rng.below(layer.size() - i));
            std::swap(layer[i], layer[j]);
            const Operation& op = graph.op(layer[i]);
            if (add_edges_of(op.q0) || add_edges_of(op.q1)) return c;
        }
    }
    return c;
}

}  // namespace vestrel
