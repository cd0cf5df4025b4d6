#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>

#include "routing/search.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using K = OperationKind;

Operation make(K kind, std::uint64_t q0, std::uint64_t q1) { return Operation{kind, 3, 0, 0, q0, q1}; }

const ErrorMap kNoErrors;
const std::vector<std::string> kCnots = {"n_cnots"};

// The order of the members matters: device is initialised from td, so td has to be declared first.
struct Fixture {
    testing::TestDevice td;
    Device device;
    explicit Fixture(testing::TestDevice t) : td(std::move(t)), device(td.coupling, td.dists, td.n) {}

    RouteResult run(const std::vector<Operation>& ops, bool absorb, std::uint64_t seed,
                    RoutingPolicy policy = testing::test_policy()) const {
        Rng rng(seed);
        const CompiledPolicy compiled(policy);
        // RouteInputs is given the addresses of the device, error map and compiled policy, so they
        // must outlive the call; compiled does, being a local of this function.
        return _route(absorb, RouteInputs{ops, &device, &kNoErrors, kCnots, &compiled}, rng);
    }
};

std::size_t count(const CompactCircuit& ops, K kind) {
    std::size_t n = 0;
    for (const auto& op : ops) n += op.kind == kind;
    return n;
}

TEST(Route, AdjacentOperationsNeedNoSwap) {
    const Fixture f(testing::line_device(4));
    const std::vector<Operation> ops = {make(K::Cnot, 0, 1), make(K::Cnot, 2, 3), make(K::Cnot, 1, 2),
                                        make(K::Fence, 3, 3), make(K::Opaque, 2, 1)};
    const RouteResult r = f.run(ops, false, 1);
    ASSERT_EQ(r.operations.size(), ops.size());
    EXPECT_EQ(count(r.operations, K::Swap), 0u);
    EXPECT_EQ(r.layout, Layout::identity(4));
    // Three CNOTs cost 1 each, the fence 0 and the opaque operation its cnot_count of 3, giving 6.
    EXPECT_EQ(r.values, std::vector<std::uint64_t>{6});
}

TEST(Route, EmptyCircuit) {
    const Fixture f(testing::line_device(3));
    const RouteResult r = f.run({}, false, 1);
    EXPECT_TRUE(r.operations.empty());
    EXPECT_EQ(r.layout, Layout::identity(3));
    EXPECT_EQ(r.values, std::vector<std::uint64_t>{0});
}

TEST(Route, DistantCnotGetsSwapsBeforeIt) {
    const Fixture f(testing::line_device(4));
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const RouteResult r = f.run({make(K::Cnot, 0, 3)}, false, seed);
        ASSERT_FALSE(r.operations.empty());
        EXPECT_GE(count(r.operations, K::Swap), 2u);
        EXPECT_EQ(r.operations.back().kind, K::Cnot);
        EXPECT_TRUE(testing::on_couplings(r.operations.to_vector(), f.td.coupling));
        for (std::uint64_t p = 0; p < 4; ++p) {
            EXPECT_EQ(r.layout.virtual_to_physical[r.layout.physical_to_virtual[p]], p);
        }
        EXPECT_EQ(r.layout.initial_permutation, Layout::identity(4).initial_permutation);
    }
}

TEST(Route, AbsorbedLeadingSwapsBecomeTheInitialPermutation) {
    const Fixture f(testing::line_device(4));
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const RouteResult r = f.run({make(K::Cnot, 0, 3)}, true, seed);
        ASSERT_EQ(r.operations.size(), 1u);  // every SWAP came before anything on its qubits
        // Qubits 0 and 3 are not neighbours under the identity, so a lone CNOT on a coupling
        // implies a different start.
        EXPECT_NE(r.layout.initial_permutation, Layout::identity(4).initial_permutation);
        // Wire w starts with virtual initial_permutation[w]; the CNOT acts on 0 and 3.
        const auto& ip = r.layout.initial_permutation;
        EXPECT_EQ(ip[r.operations[0].q0], 0u);
        EXPECT_EQ(ip[r.operations[0].q1], 3u);
    }
}

TEST(Route, GivesUpOnImpossibleWork) {
    // Two components {0, 1} and {2, 3}: CNOT(0, 2) can never run.
    const Fixture split(testing::make_device(4, {{0, 1}, {2, 3}}));
    // CNOT(0, 1) could run at once, but a run that gives up returns no partial circuit: the
    // operations are empty and the metric is 0.
    RouteResult r = split.run({make(K::Cnot, 0, 1), make(K::Cnot, 0, 2)}, false, 3);
    EXPECT_TRUE(r.operations.empty());
    EXPECT_EQ(r.values, std::vector<std::uint64_t>{0});

    // No coupling at all, but the caller's table claims distance 2: no candidate exists.
    testing::TestDevice no_edges{3, {}, {{0, 2, 2}, {2, 0, 2}, {2, 2, 0}}};
    // The distances are written by hand because make_device would compute kUnreachable for a graph
    // without edges, which is the case tested above.
    const Fixture bare(no_edges);
    r = bare.run({make(K::Cnot, 0, 1)}, false, 3);
    EXPECT_TRUE(r.operations.empty());
}

TEST(Route, GivesUpWhenThePolicyNeverSwaps) {
    // The policy always names slot 15, but a line of 4 never has 16 candidates: no step
    // inserts anything and the run stops after stall_limit steps.
    const Fixture f(testing::line_device(4));
    // All weights are zero and only the bias of output 15 is 1, so the choice is the same whatever
    // the scores.
    const auto table = testing::constant_slot_table(15);
    const RouteResult r = f.run({make(K::Cnot, 0, 3)}, false, 5, RoutingPolicy::from_table(table));
    EXPECT_TRUE(r.operations.empty());
    EXPECT_EQ(r.layout, Layout::identity(4));
}

TEST(Route, GivesUpWhenItsPollSaysStop) {
    // The same endless run, now on the calling thread of a call that gets interrupted:
    // it asks its poll every few steps and gives up at the first "stop", long before
    // stall_limit.
    const Fixture f(testing::line_device(4));
    const CompiledPolicy never_swaps(RoutingPolicy::from_table(testing::constant_slot_table(15)));
    const std::vector<Operation> ops = {make(K::Cnot, 0, 3)};
    int polls = 0;
    const std::function<bool()> poll = [&] { return ++polls == 3; };
    RouteInputs in{ops, &f.device, &kNoErrors, kCnots, &never_swaps};
    in.poll = &poll;
    Rng rng(5);
    const RouteResult r = _route(false, in, rng);
    EXPECT_TRUE(r.operations.empty());
    EXPECT_EQ(r.layout, Layout::identity(4));
    EXPECT_EQ(polls, 3);
}

TEST(Route, InternalErrors) {
    const Fixture f(testing::line_device(3));
    // The device has qubits 0 to 2, so operand 3 is out of range.
    EXPECT_THROW(f.run({make(K::Cnot, 0, 3)}, false, 1), InternalError);
    Rng rng(1);
    const CompiledPolicy policy(testing::test_policy());
    const std::vector<Operation> ops = {make(K::Cnot, 0, 1)};
    const std::vector<std::string> bad_names = {"n_cnots", "width"};
    EXPECT_THROW(_route(false, RouteInputs{ops, &f.device, &kNoErrors, bad_names, &policy}, rng),
                 InternalError);
    const DistanceRows two_rows = {{0, 1}, {1, 0}};
    // The table has two rows for three qubits. Construction stands outside the EXPECT_THROW, so
    // the error has to come from _route.
    const Device short_dists(f.td.coupling, two_rows, 3);
    EXPECT_THROW(_route(false, RouteInputs{ops, &short_dists, &kNoErrors, kCnots, &policy}, rng),
                 InternalError);
}

TEST(Route, OneQubitKindsIgnoreTheirSecondQubit) {
    // A Fence or Gather names q1 but acts on q0 alone: it does not wait for q1 to come
    // near, the look-ahead does not count it on q1, and nothing later is ordered after it
    // through q1. Here q1 = 3 is busy with the CNOT in every look-ahead generation.
    const Fixture f(testing::line_device(4));
    for (const K kind : {K::Fence, K::Gather}) {
        std::vector<Operation> ops = {make(K::Cnot, 3, 1)};
        for (int i = 0; i < 8; ++i) ops.push_back(make(kind, 0, 3));
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            const RouteResult r = f.run(ops, false, seed);
            ASSERT_FALSE(r.operations.empty()) << seed;
            EXPECT_TRUE(testing::on_couplings(r.operations.to_vector(), f.td.coupling));
            // Replay the SWAPs: each operation must be the input's on the qubits it names.
            std::vector<std::uint64_t> p2v = {0, 1, 2, 3};
            std::size_t ones = 0, cnots = 0;
            for (const Operation& op : r.operations) {
                if (op.kind == K::Swap) {
                    std::swap(p2v[op.q0], p2v[op.q1]);
                } else if (op.kind == kind) {
                    EXPECT_EQ(p2v[op.q0], 0u);
                    ++ones;
                } else {
                    ASSERT_EQ(op.kind, K::Cnot);
                    EXPECT_EQ(p2v[op.q0], 3u);
                    EXPECT_EQ(p2v[op.q1], 1u);
                    // A Gather waits for the CNOT; a Fence does not.
                    if (kind == K::Gather) EXPECT_EQ(ones, 0u);
                    ++cnots;
                }
            }
            EXPECT_EQ(ones, 8u);
            EXPECT_EQ(cnots, 1u);
            // Only the CNOT needs qubits brought together, so the result and every draw
            // are those of the same circuit whose one-qubit operations name q0 twice.
            std::vector<Operation> plain = ops;
            for (Operation& op : plain) {
                if (op.kind == kind) op.q1 = op.q0;
            }
            const RouteResult p = f.run(plain, false, seed);
            ASSERT_EQ(p.operations.size(), r.operations.size());
            for (std::size_t i = 0; i < p.operations.size(); ++i) {
                EXPECT_EQ(p.operations[i].kind, r.operations[i].kind);
                EXPECT_EQ(p.operations[i].q0, r.operations[i].q0);
            }
            EXPECT_EQ(p.layout, r.layout);
        }
    }
}

TEST(Route, SameSeedSameResult) {
    Rng pick(99);
    const Fixture f(testing::random_connected_device(12, 3, pick));
    std::vector<Operation> ops;
    for (int i = 0; i < 60; ++i) {
        // The offset from a is 1 to 11 modulo 12, so b never equals a: with a = 11, a draw of 0
        // gives 0 and a draw of 10 gives 10.
        const auto a = pick.below(12), b = (a + 1 + pick.below(11)) % 12;
        ops.push_back(make(K::Cnot, a, b));
    }
    const RouteResult x = f.run(ops, false, 7), y = f.run(ops, false, 7);
    EXPECT_EQ(x.operations, y.operations);
    EXPECT_EQ(x.layout, y.layout);
}

TEST(Route, ListsOnlyARunThatBeatsTheValuesGiven) {
    // A distant CNOT on a line: the same seed routes the same run, whose circuit comes
    // back only when its values are below the ones to beat; its values always.
    const Fixture f(testing::line_device(5));
    const std::vector<Operation> ops = {make(K::Cnot, 0, 4), make(K::Cnot, 1, 3)};
    const CompiledPolicy compiled(testing::test_policy());
    const RouteInputs in{ops, &f.device, &kNoErrors, kCnots, &compiled};
    Rng plain_rng(5);
    const RouteResult plain = _route(false, in, plain_rng);
    ASSERT_FALSE(plain.operations.empty());
    const std::uint64_t cnots = plain.values.at(0);
    struct Case {
        std::vector<std::uint64_t> to_beat;
        bool listed;
    };
    for (const Case& c : std::initializer_list<Case>{{{cnots + 1}, true}, {{cnots}, false}, {{cnots - 1}, false},
                                                     {{cnots, 0}, true}, {{}, false}}) {
        SCOPED_TRACE(::testing::Message() << c.to_beat.size() << " values to beat");
        Rng rng(5);
        RouteScratch scratch;
        const RouteResult r = _route(false, in, rng, scratch, &c.to_beat);
        EXPECT_EQ(r.values, plain.values);
        EXPECT_EQ(r.layout, plain.layout);
        EXPECT_EQ(r.operations, c.listed ? plain.operations : CompactCircuit{});
    }
}

TEST(Route, ReusedScratchGivesTheSameRuns) {
    // One scratch carries a big run's graph (with freed nodes) into smaller runs, a run
    // that gives up and one that throws midway; each must match a fresh run.
    Rng pick(4242);
    const Fixture big(testing::random_connected_device(12, 3, pick));
    const Fixture line(testing::line_device(4));
    const Fixture split(testing::make_device(4, {{0, 1}, {2, 3}}));
    std::vector<Operation> many;
    for (int i = 0; i < 120; ++i) {
        const auto a = pick.below(12), b = (a + 1 + pick.below(11)) % 12;
        many.push_back(make(pick.coin() ? K::Cnot : K::Swap, a, b));
    }
    const std::vector<Operation> few = {make(K::Cnot, 0, 3), make(K::Cnot, 3, 0), make(K::Swap, 1, 2)};
    const std::vector<Operation> stuck = {make(K::Cnot, 0, 1), make(K::Cnot, 0, 2)};
    // The first CNOT is valid and the second names qubit 9 on a line of 4, so the failure comes
    // after an operation that is fine.
    const std::vector<Operation> bad = {make(K::Cnot, 0, 1), make(K::Cnot, 0, 9)};
    struct Case {
        const Fixture* f;
        const std::vector<Operation>* ops;
        bool absorb;
    };
    // The order is deliberate in effect: the large run comes before the small ones, and normal
    // runs follow both the stuck and the throwing one, so leftovers of each kind meet a later
    // comparison.
    const Case cases[] = {{&big, &many, true}, {&line, &few, false}, {&split, &stuck, false},
                          {&line, &bad, false}, {&big, &many, false}, {&line, &few, true}};
    const CompiledPolicy compiled(testing::test_policy());
    // Lives outside both loops, so state also carries over from one seed to the next.
    RouteScratch scratch;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << c.ops->size() << " operations");
            const RouteInputs in{*c.ops, &c.f->device, &kNoErrors, kCnots, &compiled};
            // The throwing case is recognised by address; it has no result to compare, but it
            // still uses the shared scratch.
            if (c.ops == &bad) {
                Rng rng(seed);
                EXPECT_THROW(_route(c.absorb, in, rng, scratch), InternalError);
                continue;
            }
            Rng fresh_rng(seed), reused_rng(seed);
            const RouteResult fresh = _route(c.absorb, in, fresh_rng);
            const RouteResult reused = _route(c.absorb, in, reused_rng, scratch);
            EXPECT_EQ(reused.operations, fresh.operations);
            EXPECT_EQ(reused.layout, fresh.layout);
            EXPECT_EQ(reused.values, fresh.values);
            // Equal next draws show that both runs left their generators in the same state, so
            // reuse changes no random choice either.
            EXPECT_EQ(reused_rng.next_u64(), fresh_rng.next_u64());
        }
    }
}

TEST(RoutingPolicy, SizeIsChecked) {
    // One entry too few and one too many must both be refused.
    std::vector<float> t(RoutingPolicy::kTableSize - 1, 0.0f);
    EXPECT_THROW(RoutingPolicy::from_table(t), InternalError);
    t.resize(RoutingPolicy::kTableSize + 1);
    EXPECT_THROW(RoutingPolicy::from_table(t), InternalError);
}

TEST(RoutingPolicy, ChoosesTheFirstLargestOutput) {
    const RoutingPolicy p = testing::test_policy();
    EdgeScores s{};
    EXPECT_EQ(p.choose(s), 0u);  // all equal: lowest slot
    // Scores are indexed by slot * 8 + generation. Slot 3 now outputs 0.5 + 0.001, the small term
    // coming from the tie weight, against 0 elsewhere.
    s[3 * 8 + 1] = 2.0f;         // slot 3, generation 1
    EXPECT_EQ(p.choose(s), 3u);
    // By magnitude slot 3 would win, 2.0 * 0.5 against 0.5 * 1.0; by sign slot 5 gets 1.001
    // against 0.501.
    s[5 * 8 + 0] = 0.5f;  // only the sign counts: generation 0 outweighs generation 1
    EXPECT_EQ(p.choose(s), 5u);
    s[5 * 8 + 2] = -7.0f;
    EXPECT_EQ(p.choose(s), 5u);  // 1 - 0.25 > 0.5
    // The weights of generations 1 to 7 add up to 0.988, which leaves 0.012 plus the 0.001 tie
    // term, below slot 3's 0.501.
    for (int g = 1; g < 8; ++g) s[static_cast<std::size_t>(5 * 8 + g)] = -1.0f;
    EXPECT_EQ(p.choose(s), 3u);  // 1 - 0.5 - 0.25 - ... < 0.5
    // A slot whose weighted sum is negative never falls below an empty slot.
    EdgeScores neg{};
    // The weighted sum is negative and every sign is -1, so ReLU turns all of slot 0's units into
    // 0. It ties with the empty slots and wins as the lowest; any lower output would have let slot
    // 1 win.
    for (int g = 0; g < 8; ++g) neg[static_cast<std::size_t>(g)] = -1.0f;
    EXPECT_EQ(p.choose(neg), 0u);
}

TEST(RoutingPolicy, CompiledEvaluationPicksTheSameSlot) {
    // Random tables, dense and sparse (with dead hidden units), on random score tables.
    Rng rng(2024);
    for (int t = 0; t < 40; ++t) {
        std::vector<float> table(RoutingPolicy::kTableSize);
        const bool sparse = t % 2 == 1;
        for (float& w : table) {
            // In odd-numbered tables about nine weights in ten are zero; even-numbered ones are
            // dense and skip this draw.
            const bool zero = sparse && rng.below(10) != 0;
            w = zero ? 0.0f : rng.unit_f32() * 2.0f - 1.0f;
        }
        const RoutingPolicy reference = RoutingPolicy::from_table(table);
        const CompiledPolicy compiled(reference);
        for (int s = 0; s < 50; ++s) {
            EdgeScores scores{};
            // Values run from -2 to 2, and about half are then multiplied by zero. A negative
            // value times 0.0f gives -0.0f, so negative zero also has to be handled alike by both
            // evaluations. The cast to int comes before the subtraction so that small draws can go
            // negative.
            for (float& x : scores) x = static_cast<float>(static_cast<int>(rng.below(5)) - 2) * (rng.coin() ? 1.0f : 0.0f);
            ASSERT_EQ(compiled.choose(scores), reference.choose(scores)) << "table " << t << " scores " << s;
        }
    }
    // Tables whose units each read one slot (the shipped layout, with random weights and
    // biases, units sharing weights, and some units reading two slots): the per-slot
    // pattern tables must reproduce the reference sums.
    for (int t = 0; t < 20; ++t) {
        std::vector<float> table(RoutingPolicy::kTableSize, 0.0f);
        // The table holds the input weights row by row, kHidden entries per input, followed by the
        // hidden biases, the output weights and the output biases. Returning a reference lets the
        // lambda be assigned through.
        const auto w1 = [&](std::size_t i, std::size_t j) -> float& { return table[i * RoutingPolicy::kHidden + j]; };
        float* b1 = table.data() + RoutingPolicy::kInputs * RoutingPolicy::kHidden;
        float* w2 = b1 + RoutingPolicy::kHidden;
        float shared[8];
        for (float& w : shared) w = rng.unit_f32() * 2.0f - 1.0f;
        // Only every third unit is filled in; the others keep zero weights and biases.
        for (std::size_t j = 0; j < RoutingPolicy::kHidden; j += 3) {
            const std::size_t slot = rng.below(16);
            // Sharing units draw on the same eight weights and the same bias, though the random
            // gaps on the next lines can still make them differ.
            const bool share = rng.coin();
            for (std::size_t g = 0; g < 8; ++g) {
                if (rng.below(4) != 0) w1(slot * 8 + g, j) = share ? shared[g] : rng.unit_f32() * 2.0f - 1.0f;
            }
            // As j moves in steps of 3, this hits multiples of 21: 0, 21, 42 and so on.
            if (j % 7 == 0) w1(rng.below(128), j) = 0.5f;  // may leave the slot
            b1[j] = share ? 0.125f : rng.unit_f32() - 0.5f;
            for (std::size_t k = 0; k < 16; ++k) {
                if (rng.below(3) == 0) w2[j * 16 + k] = rng.unit_f32() * 2.0f - 1.0f;
            }
        }
        const RoutingPolicy reference = RoutingPolicy::from_table(table);
        const CompiledPolicy compiled(reference);
        for (int s = 0; s < 200; ++s) {
            EdgeScores scores{};
            for (float& x : scores) x = static_cast<float>(static_cast<int>(rng.below(5)) - 2) * (rng.coin() ? 1.0f : 0.0f);
            ASSERT_EQ(compiled.choose(scores), reference.choose(scores)) << "slot table " << t << " scores " << s;
        }
    }
    // Tables where each output hears the units of one slot only (own slot or another):
    // outputs are tabulated per sign pattern. Coarse weights make ties and exact zero
    // sums common; some tables carry an infinite or huge weight, where tabulating must
    // either reproduce the overflow or stay off.
    for (int t = 0; t < 30; ++t) {
        std::vector<float> table(RoutingPolicy::kTableSize, 0.0f);
        const auto w1 = [&](std::size_t i, std::size_t j) -> float& { return table[i * RoutingPolicy::kHidden + j]; };
        float* b1 = table.data() + RoutingPolicy::kInputs * RoutingPolicy::kHidden;
        float* w2 = b1 + RoutingPolicy::kHidden;
        float* b2 = w2 + RoutingPolicy::kHidden * RoutingPolicy::kOutputs;
        // Gives multiples of 0.25 from -1 to 1. These are exact in float, so equal sums come out
        // truly equal and the lowest-slot rule is put to the test.
        const auto coarse = [&] { return static_cast<float>(static_cast<int>(rng.below(9)) - 4) * 0.25f; };
        std::size_t heard[16];
        // In every third table each output hears its own slot; in the others the slot is drawn at
        // random, so several outputs may share one and some slots may go unheard.
        for (std::size_t k = 0; k < 16; ++k) heard[k] = t % 3 == 0 ? k : rng.below(16);
        for (std::size_t j = 0; j < RoutingPolicy::kHidden; j += 1 + rng.below(4)) {
            const std::size_t slot = rng.below(16);
            for (std::size_t g = 0; g < 8; ++g) w1(slot * 8 + g, j) = coarse();
            b1[j] = coarse();
            for (std::size_t k = 0; k < 16; ++k) {
                // A unit's weight is set only for outputs that hear its slot, which keeps each
                // output dependent on one slot's eight signs.
                if (heard[k] == slot && rng.coin()) w2[j * 16 + k] = coarse();
            }
        }
        for (std::size_t k = 0; k < 16; ++k) b2[k] = t % 2 == 0 ? 0.0f : coarse();
        // Tables 7, 17 and 27 get the infinity. Its position is random, so it may also link an
        // output to a slot it does not otherwise hear.
        if (t % 10 == 7) w2[rng.below(RoutingPolicy::kHidden * RoutingPolicy::kOutputs)] = std::numeric_limits<float>::infinity();
        // Tables 8, 18 and 28 get a weight close to the largest finite float, next to which the
        // ordinary terms vanish in rounding.
        if (t % 10 == 8) w1(rng.below(128), rng.below(RoutingPolicy::kHidden)) = 3e38f;
        const RoutingPolicy reference = RoutingPolicy::from_table(table);
        const CompiledPolicy compiled(reference);
        for (int s = 0; s < 300; ++s) {
            EdgeScores scores{};
            // Scores are -1, 0 or 1, which covers every sign the policy distinguishes.
            for (float& x : scores) x = static_cast<float>(static_cast<int>(rng.below(3)) - 1);
            ASSERT_EQ(compiled.choose(scores), reference.choose(scores)) << "one-slot table " << t << " scores " << s;
        }
    }
    const CompiledPolicy shipped_shape(testing::test_policy());
    EdgeScores s{};
    s[9 * 8 + 2] = 3.0f;
    // Slot 9 outputs 0.25 + 0.001 through generation 2, and all other slots output 0.
    EXPECT_EQ(shipped_shape.choose(s), 9u);
}

}  // namespace
}  // namespace vestrel
