/*
 * Checks the operation type at three points: conversion from and to the caller's (code, q0, q1)
 * form, merging of two operations on the same pair of qubits, and the CNOT cost of each kind. The
 * op helper gives every operation a cnot_count of 3, so a merged result with 0 there is one that
 * merge_ops built anew.
 */
#include <gtest/gtest.h>

#include "routing/conversion.h"
#include "routing/ops.h"

namespace vestrel {
namespace {

using K = OperationKind;

TEST(Conversion, RoundTripsEveryValidCode) {
    const std::vector<PyOperation> circuit = {{0, 0, 1}, {1, 1, 2}, {2, 2, 0}, {3, 0, 1}, {4, 1, 0},
                                              {5, 3, 3}, {6, 2, 2}, {10, 0, 2}, {12, 4, 1}, {std::uint64_t{1} << 40, 1, 3}};
    const auto ops = py_to_native(circuit);
    ASSERT_EQ(ops.size(), circuit.size());
    const K kinds[] = {K::Cnot, K::Swap, K::SymmetricCnot, K::Block3, K::Block2,
                       K::Fence, K::Gather, K::Opaque, K::Opaque, K::Opaque};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i].kind, kinds[i]) << i;
        EXPECT_EQ(ops[i].index, i);
        EXPECT_EQ(ops[i].cnot_count, 3u);
        // Opaque operations all share one kind, so the original code has to travel in gate_code
        // for the way back; the other kinds leave it at 0.
        EXPECT_EQ(ops[i].gate_code, ops[i].kind == K::Opaque ? circuit[i].code : 0u);
        EXPECT_EQ(ops[i].q0, circuit[i].q0);
        EXPECT_EQ(ops[i].q1, circuit[i].q1);
    }
    EXPECT_EQ(native_to_py(ops), circuit);
    EXPECT_TRUE(py_to_native({}).empty());
    EXPECT_TRUE(native_to_py(std::span<const Operation>{}).empty());
}

TEST(Conversion, CodesSevenToNineAreInternalErrors) {
    for (std::uint64_t code : {7u, 8u, 9u}) {
        // The valid first entry puts the bad code at position 1, so the check has to reach past
        // the start.
        const std::vector<PyOperation> circuit = {{0, 0, 1}, {code, 0, 1}};
        EXPECT_THROW(py_to_native(circuit), InternalError) << code;
    }
}

Operation op(K kind, std::uint64_t index, std::uint64_t q0, std::uint64_t q1) {
    return Operation{kind, 3, 0, index, q0, q1};
}

TEST(MergeOps, FollowsTheFirstMatchingRule) {
    struct Case {
        K newer, older;
        std::vector<Operation> expected;  // newer has index 9 on (3, 5), older index 4 on (5, 3)
    };
    // A SWAP is three CNOTs of alternating direction, and either orientation may come first. Next
    // to a CNOT, one of the three cancels: SWAP then CNOT (3, 5) leaves (3, 5), (5, 3). Results
    // built anew take the newer operation's qubits, and a single Block3 takes the older index, 4.
    // Two SymmetricCnots stay as they were, older first.
    const std::vector<Case> cases = {
        {K::Block3, K::Cnot, {op(K::Block3, 9, 3, 5)}},
        {K::Swap, K::Block3, {op(K::Swap, 9, 3, 5)}},
        {K::Cnot, K::Swap, {Operation{K::Cnot, 0, 0, 4, 3, 5}, Operation{K::Cnot, 0, 0, 9, 5, 3}}},
        {K::Swap, K::Cnot, {Operation{K::Cnot, 0, 0, 4, 3, 5}, Operation{K::Cnot, 0, 0, 9, 5, 3}}},
        {K::Swap, K::Block2, {Operation{K::Block3, 0, 0, 4, 3, 5}}},
        {K::Block2, K::Opaque, {Operation{K::Block3, 0, 0, 4, 3, 5}}},
        {K::SymmetricCnot, K::SymmetricCnot, {op(K::SymmetricCnot, 4, 5, 3), op(K::SymmetricCnot, 9, 3, 5)}},
    };
    for (const Case& c : cases) {
        const MergedOps m = merge_ops(op(c.newer, 9, 3, 5), op(c.older, 4, 5, 3));
        std::vector<Operation> got(m.ops, m.ops + m.count);
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.newer) << " after " << static_cast<int>(c.older);
    }
}

TEST(Operation, CnotCostPerKind) {
    const std::pair<K, std::uint64_t> costs[] = {{K::Cnot, 1},   {K::Swap, 3},   {K::SymmetricCnot, 1},
                                                 {K::Block3, 3}, {K::Block2, 2}, {K::Opaque, 3},
                                                 {K::Fence, 0},  {K::Gather, 0}};
    for (auto [kind, cost] : costs) EXPECT_EQ(cnot_cost(op(kind, 0, 0, 1)), cost);
    Operation opaque = op(K::Opaque, 0, 0, 1);
    // Only an opaque operation shows its cnot_count as its cost here; a Cnot carrying 3 still
    // costs 1.
    opaque.cnot_count = 7;
    EXPECT_EQ(cnot_cost(opaque), 7u);
}

}  // namespace
}  // namespace vestrel
