#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "routing/dag.h"
#include "routing/lookahead.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using K = OperationKind;

Operation make(K kind, std::uint64_t q0, std::uint64_t q1) { return Operation{kind, 3, 0, 0, q0, q1}; }

// Short text of a circuit: one token per operation, kind letter(s) then the qubits.
std::string describe(const std::vector<Operation>& ops) {
    static const char* names[] = {"C", "W", "Y", "B3", "B2", "O", "F", "G"};
    std::ostringstream s;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (i) s << ' ';
        s << names[static_cast<int>(ops[i].kind)] << ops[i].q0 << ops[i].q1;
    }
    return s.str();
}

template <class Dag>
std::string contents(const Dag& dag) {
    std::vector<Operation> ops;
    dag.operations(ops);
    return describe(ops);
}

TEST(TwoQubitDAG, SimplificationTable) {
    // Each case pushes `prev`, then `next`, into an output DAG (merge on, absorption
    // off). Columns Fence and Gather can only precede an operation on one qubit (q0 == q1).
    struct Case {
        Operation prev, next;
        const char* expected;
    };
    const auto on01 = [](K k) { return make(k, 0, 1); };
    const auto on00 = [](K k) { return make(k, 0, 0); };
    const std::vector<Case> cases = {
        // new Cnot
        {on01(K::Cnot), on01(K::Cnot), ""},
        {make(K::Cnot, 1, 0), on01(K::Cnot), "C10 C01"},
        {on01(K::Swap), on01(K::Cnot), "C01 C10"},
        {on01(K::SymmetricCnot), on01(K::Cnot), "Y01 C01"},
        {on01(K::Block3), on01(K::Cnot), "B301"},
        {on01(K::Block2), on01(K::Cnot), "B301"},
        {on01(K::Opaque), on01(K::Cnot), "O01 C01"},
        {on00(K::Fence), on00(K::Cnot), "F00 C00"},
        {on00(K::Gather), on00(K::Cnot), "G00 C00"},
        // new Swap: commutes backwards past everything except a Swap (cancel), a Block2
        // (fuse) and the one-qubit kinds (add)
        {on01(K::Cnot), on01(K::Swap), "C10 C01"},
        {on01(K::Swap), on01(K::Swap), ""},
        {on01(K::SymmetricCnot), on01(K::Swap), "W01 Y10"},
        {on01(K::Block3), on01(K::Swap), "B310"},
        {on01(K::Block2), on01(K::Swap), "B301"},
        {on01(K::Opaque), on01(K::Swap), "W01 O10"},
        {on00(K::Fence), on00(K::Swap), "F00 W00"},
        {on00(K::Gather), on00(K::Swap), "G00 W00"},
        // new SymmetricCnot
        {on01(K::Cnot), on01(K::SymmetricCnot), "C01 Y01"},
        {on01(K::Swap), on01(K::SymmetricCnot), "W01 Y01"},
        {on01(K::SymmetricCnot), on01(K::SymmetricCnot), ""},
        {make(K::SymmetricCnot, 1, 0), on01(K::SymmetricCnot), ""},
        {on01(K::Block3), on01(K::SymmetricCnot), "B301"},
        {on01(K::Block2), on01(K::SymmetricCnot), "B301"},
        {on01(K::Opaque), on01(K::SymmetricCnot), "O01 Y01"},
        {on00(K::Fence), on00(K::SymmetricCnot), "F00 Y00"},
        {on00(K::Gather), on00(K::SymmetricCnot), "G00 Y00"},
        // new Block3: merges with everything, absorbed by a Block3
        {on01(K::Cnot), on01(K::Block3), "B301"},
        {on01(K::Swap), on01(K::Block3), "B301"},
        {on01(K::SymmetricCnot), on01(K::Block3), "B301"},
        {make(K::Block3, 1, 0), on01(K::Block3), "B310"},
        {on01(K::Block2), on01(K::Block3), "B301"},
        {on01(K::Opaque), on01(K::Block3), "B301"},
        {on00(K::Fence), on00(K::Block3), "B300"},
        {on00(K::Gather), on00(K::Block3), "B300"},
        // new Block2: becomes a Block3 with its neighbour
        {on01(K::Cnot), on01(K::Block2), "B301"},
        {on01(K::Swap), on01(K::Block2), "B301"},
        {on01(K::SymmetricCnot), on01(K::Block2), "B301"},
        {make(K::Block3, 1, 0), on01(K::Block2), "B310"},
        {make(K::Block2, 1, 0), on01(K::Block2), "B301"},
        {on01(K::Opaque), on01(K::Block2), "B301"},
        {on00(K::Fence), on00(K::Block2), "B300"},
        {on00(K::Gather), on00(K::Block2), "B300"},
        // new Opaque
        {on01(K::Cnot), on01(K::Opaque), "C01 O01"},
        {on01(K::Swap), on01(K::Opaque), "W01 O01"},
        {on01(K::SymmetricCnot), on01(K::Opaque), "Y01 O01"},
        {on01(K::Block3), on01(K::Opaque), "B301"},
        {on01(K::Block2), on01(K::Opaque), "B301"},
        {on01(K::Opaque), on01(K::Opaque), "O01 O01"},
        {on00(K::Fence), on00(K::Opaque), "F00 O00"},
        {on00(K::Gather), on00(K::Opaque), "G00 O00"},
    };
    for (const Case& c : cases) {
        // Both graphs: the compact one of routing runs, and the general one.
        OutputDAG merged(true, false, 3, false);
        merged.push(c.prev);
        merged.push(c.next);
        EXPECT_EQ(contents(merged), c.expected) << describe({c.prev}) << " then " << describe({c.next});
        TwoQubitDAG general(true, false, 3, false);
        general.push(c.prev);
        general.push(c.next);
        EXPECT_EQ(contents(general), c.expected) << describe({c.prev}) << " then " << describe({c.next});
        // Without merge every push adds a node.
        TwoQubitDAG plain(false, false, 3, true);
        plain.push(c.prev);
        plain.push(c.next);
        EXPECT_EQ(contents(plain), describe({c.prev, c.next}));
    }
}

TEST(TwoQubitDAG, LeadingSwapAbsorption) {
    OutputDAG dag(true, true, 3, false);
    dag.push(make(K::Swap, 0, 1));
    EXPECT_TRUE(dag.is_empty());
    EXPECT_EQ(dag.initial_permutation(), (std::vector<std::uint64_t>{1, 0, 2}));

    OutputDAG off(true, false, 3, false);
    off.push(make(K::Swap, 0, 1));
    EXPECT_EQ(contents(off), "W01");
    EXPECT_EQ(off.initial_permutation(), (std::vector<std::uint64_t>{0, 1, 2}));

    // A SWAP after a CNOT commutes to the front and is absorbed there.
    OutputDAG after(true, true, 3, false);
    after.push(make(K::Cnot, 0, 1));
    after.push(make(K::Swap, 0, 1));
    EXPECT_EQ(contents(after), "C10");
    EXPECT_EQ(after.initial_permutation(), (std::vector<std::uint64_t>{1, 0, 2}));

    // Not absorbed once one of its qubits has history.
    OutputDAG busy(true, true, 3, false);
    busy.push(make(K::Cnot, 1, 2));
    busy.push(make(K::Swap, 0, 1));
    EXPECT_EQ(contents(busy), "C12 W01");
}

TEST(TwoQubitDAG, SwapCommutesBackThroughALongChainWithoutRecursion) {
    // 100,000 opaque gates on one pair, then a SWAP: it travels to the very front.
    constexpr int kChain = 100000;
    OutputDAG dag(true, true, 2, false);
    for (int i = 0; i < kChain; ++i) dag.push(make(K::Opaque, 0, 1));
    dag.push(make(K::Swap, 0, 1));
    EXPECT_EQ(dag.graph().node_count(), static_cast<std::size_t>(kChain));
    EXPECT_EQ(dag.initial_permutation(), (std::vector<std::uint64_t>{1, 0}));
    std::vector<Operation> ops;
    dag.operations(ops);
    for (const Operation& op : ops) ASSERT_EQ(std::make_pair(op.q0, op.q1), std::make_pair(1ul, 0ul));
}

TEST(TwoQubitDAG, RemoveRepairsLatestOperationPerQubit) {
    TwoQubitDAG dag(true, false, 3, false);
    dag.push(make(K::Cnot, 0, 2));
    dag.push(make(K::Cnot, 0, 1));
    dag.push(make(K::Cnot, 0, 1));  // cancels the previous one
    ASSERT_EQ(contents(dag), "C02");
    ASSERT_TRUE(dag.last_on_qubit(0).has_value());
    EXPECT_EQ(dag.graph().op(*dag.last_on_qubit(0)).q1, 2u);
    EXPECT_FALSE(dag.last_on_qubit(1).has_value());
    // The next CNOT on (0, 1) must depend on C02 through qubit 0.
    dag.push(make(K::Cnot, 0, 1));
    EXPECT_EQ(dag.graph().in_count(*dag.last_on_qubit(1)), 1u);
}

TEST(TwoQubitDAG, RemoveIgnoresTheSecondQubitOfAFence) {
    // The fence acts on 0 only; naming 1 must not make it the latest operation on 1 when
    // a removal repairs qubit 1, or CX(3, 1) would lose its order after CX(1, 2).
    TwoQubitDAG dag(true, false, 4, false);
    dag.push(make(K::Cnot, 1, 2));
    dag.push(make(K::Fence, 0, 1));
    dag.push(make(K::Cnot, 0, 1));
    dag.push(make(K::Cnot, 0, 1));  // cancels the previous one
    ASSERT_TRUE(dag.last_on_qubit(1).has_value());
    const NodeId cx12 = *dag.last_on_qubit(1);
    const Operation& latest = dag.graph().op(cx12);
    EXPECT_EQ(latest.kind, K::Cnot);
    EXPECT_EQ(std::make_pair(latest.q0, latest.q1), std::make_pair(1ul, 2ul));
    dag.push(make(K::Cnot, 3, 1));
    EXPECT_TRUE(dag.graph().contains_edge(cx12, *dag.last_on_qubit(3)));
}

TEST(TwoQubitDAG, FencesKeepTheirOrder) {
    TwoQubitDAG dag(false, false, 5, true);
    dag.push(make(K::Fence, 0, 0));
    dag.push(make(K::Fence, 3, 3));
    dag.push(make(K::Cnot, 3, 4));
    const NodeId f0 = 0, f3 = 1, cx = 2;
    EXPECT_TRUE(dag.graph().contains_edge(f0, f3));
    EXPECT_TRUE(dag.graph().contains_edge(f3, cx));
    EXPECT_FALSE(dag.graph().contains_edge(f0, cx));
    EXPECT_EQ(dag.graph().in_count(cx), 1u);
}

TEST(TwoQubitDAG, GatherWaitsForEveryQubitOnce) {
    TwoQubitDAG dag(false, false, 4, true);
    dag.push(make(K::Cnot, 0, 1));  // latest on 0 and 1: one edge, not two
    dag.push(make(K::Cnot, 2, 3));
    dag.push(make(K::Gather, 1, 1));
    EXPECT_EQ(dag.graph().in_count(2), 2u);
    dag.push(make(K::Cnot, 0, 2));  // 0's latest is still the first CNOT
    EXPECT_TRUE(dag.graph().contains_edge(0, 3));
    EXPECT_TRUE(dag.graph().contains_edge(1, 3));
}

TEST(TwoQubitDAG, GatherWithManyPredecessorsMergesAway) {
    // A gather after three independent CNOTs has three predecessors (the compact graph
    // keeps more than two beside the node). A Block3 on its own qubit merges with it, so
    // removing the gather must point qubit 1 back at C01, which the Block3 then absorbs;
    // the CNOT on (1, 0) follows. The compact graph lists in creation order, the general
    // one in another topological order of the same operations.
    const auto run = [](auto dag) {
        dag.push(make(K::Cnot, 0, 1));
        dag.push(make(K::Cnot, 2, 3));
        dag.push(make(K::Cnot, 4, 5));
        dag.push(make(K::Gather, 1, 1));
        dag.push(make(K::Block3, 1, 1));
        dag.push(make(K::Cnot, 1, 0));
        return contents(dag);
    };
    EXPECT_EQ(run(OutputDAG(true, false, 6, false)), "C23 C45 B311 C10");
    EXPECT_EQ(run(TwoQubitDAG(true, false, 6, false)), "B311 C10 C23 C45");
}

TEST(TwoQubitDAG, InputDagKeepsEveryOperation) {
    TwoQubitDAG dag(false, false, 2, true);
    for (int i = 0; i < 10; ++i) dag.push(make(K::Cnot, 0, 1));
    EXPECT_EQ(dag.graph().node_count(), 10u);
}

TEST(TwoQubitDAG, QubitOutOfRangeIsAnInternalError) {
    TwoQubitDAG dag(false, false, 3, true);
    EXPECT_THROW(dag.push(make(K::Cnot, 0, 3)), InternalError);
    EXPECT_THROW(dag.push(make(K::Fence, 7, 7)), InternalError);
}

TEST(TopologicalGenerations, PeekLeavesTheDagUnchanged) {
    TwoQubitDAG dag(false, false, 2, true);
    for (int i = 0; i < 20; ++i) dag.push(make(K::Cnot, i % 2, 1 - i % 2));
    dag.compute_generations();
    const auto before = dag.generations();
    Generations gens;
    dag.peek_generations(gens);
    ASSERT_EQ(gens.size(), 8u);
    for (std::size_t g = 0; g < 8; ++g) {
        ASSERT_EQ(gens[g].size(), 1u);
        EXPECT_EQ(gens[g][0], g);
    }
    EXPECT_EQ(dag.generations().front, before.front);
    EXPECT_EQ(dag.generations().in_degree, before.in_degree);

    // Removing the front node moves its successor to the front.
    dag.remove_node(0);
    EXPECT_EQ(dag.generations().front, std::vector<NodeId>{1});
    dag.peek_generations(gens);
    EXPECT_EQ(gens[0][0], 1u);
}

TEST(TopologicalGenerations, StopsAtTheFirstEmptyGeneration) {
    TwoQubitDAG dag(false, false, 4, true);
    dag.push(make(K::Cnot, 0, 1));
    dag.push(make(K::Cnot, 2, 3));
    dag.push(make(K::Cnot, 1, 2));
    dag.compute_generations();
    Generations gens;
    dag.peek_generations(gens);
    ASSERT_EQ(gens.size(), 2u);
    EXPECT_EQ(gens[0].size(), 2u);
    EXPECT_EQ(gens[1].size(), 1u);
}

TEST(Lookahead, CandidateEdgesAreDistinctAndAtMostSixteen) {
    // A star of 30 leaves: the hub's couplings alone exceed 16.
    CouplingMap star;
    for (std::uint64_t i = 1; i <= 30; ++i) star.emplace_back(0, i);
    const auto td = testing::make_device(31, star);
    const Device device(td.coupling, td.dists, td.n);
    TwoQubitDAG dag(false, false, 31, true);
    dag.push(make(K::Cnot, 0, 5));
    dag.push(make(K::Cnot, 7, 8));
    dag.compute_generations();
    Generations gens;
    dag.peek_generations(gens);
    const auto v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(31);
    const Candidates c = candidate_edges(dag.graph(), gens, v2p, device);
    ASSERT_EQ(c.count, 16u);
    for (std::uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(c.items[i].value, i);  // hub edges first, in order
}

TEST(Lookahead, EdgeScoresFollowTheGainRules) {
    // Line 0-1-2-3-4. Generation 0: CNOT(0, 3) and a fence on 2 (nothing precedes it);
    // generation 1: CNOT(3, 4). The fence's second qubit is ignored, whichever it is.
    for (const std::uint64_t fence_q1 : {2, 0, 4}) {
        SCOPED_TRACE("fence q1 " + std::to_string(fence_q1));
        const auto td = testing::line_device(5);
        const Device device(td.coupling, td.dists, td.n);
        TwoQubitDAG dag(false, false, 5, true);
        dag.push(make(K::Cnot, 0, 3));
        dag.push(make(K::Cnot, 3, 4));
        dag.push(make(K::Fence, 2, fence_q1));
        dag.compute_generations();
        Generations gens;
        dag.peek_generations(gens);
        ASSERT_EQ(gens.size(), 2u);
        const auto v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(5);
        Candidates c;
        c.count = 4;
        for (std::uint32_t k = 0; k < 4; ++k) c.items[k] = CouplingIndex(3 - k);  // (3,4), (2,3), (1,2), (0,1)
        std::vector<std::uint16_t> slots(5, 0);
        EdgeScores s;
        edge_scores(dag.graph(), gens, c, v2p, device, slots, s);
        const auto at = [&](int slot, int g) { return s[static_cast<std::size_t>(slot * 8 + g)]; };
        // (3,4) takes 3 away from 0; CNOT(3,4) stays adjacent.
        EXPECT_EQ(at(0, 0), -1.0f);
        EXPECT_EQ(at(0, 1), 0.0f);
        // (2,3) brings 3 closer to 0 (+1) but moves the fence's qubit (0 - 1 = -1), and takes
        // 3 away from 4.
        EXPECT_EQ(at(1, 0), 0.0f);
        EXPECT_EQ(at(1, 1), -1.0f);
        // (1,2) only moves the fence's qubit.
        EXPECT_EQ(at(2, 0), -1.0f);
        EXPECT_EQ(at(2, 1), 0.0f);
        // (0,1) brings 0 closer to 3.
        EXPECT_EQ(at(3, 0), 1.0f);
        EXPECT_EQ(at(3, 1), 0.0f);
        for (std::size_t i = 4 * 8; i < s.size(); ++i) EXPECT_EQ(s[i], 0.0f);
        for (auto v : slots) EXPECT_EQ(v, 0);  // scratch left clean
    }
}

TEST(Lookahead, OneQubitKindsBringOnlyTheCouplingsOfTheirQubit) {
    const auto td = testing::line_device(5);
    const Device device(td.coupling, td.dists, td.n);
    const auto v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(5);
    for (const K kind : {K::Fence, K::Gather}) {
        TwoQubitDAG dag(false, false, 5, true);
        dag.push(make(kind, 0, 3));
        dag.compute_generations();
        Generations gens;
        dag.peek_generations(gens);
        ASSERT_EQ(gens.qubits(0).size(), 1u);
        EXPECT_EQ(gens.qubits(0)[0].q1, 0u);  // routing sees (0, 0)
        const Candidates c = candidate_edges(dag.graph(), gens, v2p, device);
        ASSERT_EQ(c.count, 1u);
        EXPECT_EQ(c.items[0].value, 0u);  // (0, 1), not the couplings of 3
    }
}

}  // namespace
}  // namespace vestrel
