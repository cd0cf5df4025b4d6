/*
 * Checks how action gate entries become ops, including aliases, surplus or absent qubits and
 * unknown names, and how inverse_permutation treats true permutations and lists with repeats.
 */
#include "common/get_ops.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/inverse_permutation.h"
#include "common/rng.h"

namespace vestrel {
namespace {

TEST(GetOps, ClassifiesNamesExactly) {
    const std::vector<ActionGateEntry> entries = {
        {"h", {2}}, {"s", {0, 9}}, {"cx", {1, 2, 3}}, {"cnot", {3, 0}}, {"sx", {4}},
        {"rz", {0}}, {"H", {1}}, {"CX", {1, 2}}, {"", {5}}};
    // Surplus qubits are ignored, "cnot" equals "cx", and any other name, even "H" or an empty
    // one, becomes sx on its first qubit.
    const std::vector<Op> want = {Op::h(2),  Op::s(0),  Op::cx(1, 2), Op::cx(3, 0), Op::sx(4),
                                  Op::sx(0), Op::sx(1), Op::sx(1),    Op::sx(5)};
    EXPECT_EQ(get_ops(entries), want);
    EXPECT_TRUE(get_ops({}).empty());
}

TEST(GetOps, TooFewQubitsIsAnInternalError) {
    EXPECT_THROW(get_ops({{"cx", {3}}}), InternalError);
    EXPECT_THROW(get_ops({{"cnot", {}}}), InternalError);
    EXPECT_THROW(get_ops({{"h", {0}}, {"h", {}}}), InternalError);
    EXPECT_THROW(get_ops({{"rz", {}}}), InternalError);
}

TEST(InversePermutation, InvertsPermutationsAndSortsOtherListsStably) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Rng rng(seed);
        Permutation p(rng.below(30));
        for (std::uint64_t i = 0; i < p.size(); ++i) p[i] = i;
        rng.shuffle(p.begin(), p.end());
        const Permutation q = inverse_permutation(p);
        ASSERT_EQ(q.size(), p.size());
        for (std::uint64_t i = 0; i < p.size(); ++i) EXPECT_EQ(q[p[i]], i) << "seed " << seed;
    }
    // Positions sorted by value: 0 is at 3, 2 at 1, and the two 5s at 0 and 2 keep their order.
    EXPECT_EQ(inverse_permutation({5, 2, 5, 0}), (Permutation{3, 1, 0, 2}));
}

}  // namespace
}  // namespace vestrel
