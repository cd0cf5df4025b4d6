// PauliNetwork: build, gates, emission passes, observation and the finish test.
#include "pauli/pauli_network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using Labels = std::vector<std::string>;
using Emissions = std::vector<RotationEmission>;

Bytes8 identity_tableau(std::uint64_t n) {
    Bytes8 t(4 * n * n, 0);
    for (std::uint64_t i = 0; i < 2 * n; ++i) t[i * 2 * n + i] = 1;
    return t;
}

PauliNetwork build(const Bytes8& tableau, const Labels& labels) {
    auto net = PauliNetwork::build(tableau, labels);
    EXPECT_TRUE(net.ok()) << (net.ok() ? "" : net.error());
    return std::move(net).value();
}

std::string internal_error(auto&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "<no InternalError>";
}

TEST(PauliNetwork, TableauLengths) {
    struct Case {
        std::size_t length;
        bool ok;
        std::uint64_t n;
    };
    for (const Case& c : std::vector<Case>{{64, true, 4}, {65, false, 0}, {36, true, 3}, {9, false, 0},
                                           {0, true, 0}, {4, true, 1}, {8, false, 0}}) {
        const Bytes8 tableau(c.length, 0);
        if (c.ok) {
            EXPECT_EQ(build(tableau, {}).num_qubits(), c.n) << c.length;
        } else {
            EXPECT_NE(internal_error([&] { (void)PauliNetwork::build(tableau, {}); }).find("Clifford tableau of"),
                      std::string::npos)
                << c.length;
        }
    }
}

TEST(PauliNetwork, BuildErrors) {
    EXPECT_EQ(internal_error([] { (void)PauliNetwork::build(identity_tableau(2), Labels{"XX", "xx"}); }),
              "Pauli string label is not valid. (rotation 1)");
    EXPECT_EQ(internal_error([] { (void)PauliNetwork::build(identity_tableau(2), Labels{"XX", "XYZ"}); }),
              "Number of qubits differ for Clifford (2 qubits) and Paulis (3 qubits)");
    // The label is checked before the tableau.
    EXPECT_EQ(internal_error([] { (void)PauliNetwork::build(Bytes8(9, 0), Labels{"?"}); }),
              "Pauli string label is not valid. (rotation 0)");

    // A rotation with no non-identity factor could never be emitted: reported, by index.
    const auto identity = PauliNetwork::build(identity_tableau(2), Labels{"XZ", "-II"});
    ASSERT_FALSE(identity.ok());
    EXPECT_EQ(identity.error(), "Rotation 1 (\"-II\") is the identity on every qubit and cannot be synthesized");
    EXPECT_FALSE(PauliNetwork::build({}, Labels{"i"}).ok());
}

TEST(PauliNetwork, MatrixLayoutAndDag) {
    Bytes8 tableau = identity_tableau(2);
    tableau[1] = 7;  // bytes other than 0 and 1 are kept as they are
    const PauliNetwork net = build(tableau, {"ZI", "XI", "XX", "YZ"});
    EXPECT_EQ(net.entry(0, 1), 7);
    // Column 4 + k: x bits in rows 0..1, z bits in rows 2..3; qubit 1 is the left letter.
    EXPECT_EQ(net.entry(3, 4), 1);  // ZI: z on qubit 1
    EXPECT_EQ(net.entry(1, 5), 1);  // XI: x on qubit 1
    EXPECT_EQ(net.entry(0, 7) + net.entry(1, 7) + net.entry(2, 7) + net.entry(3, 7), 3);  // YZ
    // XI, XX and YZ each anticommute with ZI, so only rotation 0 is ready.
    EXPECT_EQ(net.dag().ready_nodes(), (std::vector<std::uint64_t>{0}));
    EXPECT_FALSE(net.is_finished());
    EXPECT_THROW((void)net.entry(4, 0), InternalError);
    EXPECT_THROW((void)net.entry(0, 8), InternalError);
    EXPECT_THROW((void)net.rotation(4), InternalError);

    // ZZ and XX commute: no edge.
    EXPECT_EQ(build(identity_tableau(2), {"ZZ", "XX"}).dag().ready_nodes(), (std::vector<std::uint64_t>{0, 1}));
}

TEST(PauliNetwork, OneQubitGatesNeverEmit) {
    PauliNetwork net = build(identity_tableau(2), {"IZ", "XX"});
    // h, s, sx, h take the Z on qubit 0 to X, X, X, Z: single-qubit and ready throughout.
    for (const Op& op : {Op::h(0), Op::s(1), Op::sx(0), Op::h(0)}) EXPECT_TRUE(net.apply_gate(op).empty());
    EXPECT_EQ(net.dag().node_count(), 2u);
    // The first CX emits it; CX(1, 0) leaves a Z on qubit 0 in place.
    EXPECT_EQ(net.apply_gate(Op::cx(1, 0)), (Emissions{{0, Axis::Z, 0}}));
    EXPECT_EQ(net.dag().node_count(), 1u);
}

TEST(PauliNetwork, CxEmitsAndSigns) {
    // CX(1, 0): row n + 0 ^= row n + 1 clears qubit 0's Z bit.
    PauliNetwork net = build(identity_tableau(2), {"-ZZ"});
    EXPECT_EQ(net.apply_gate(Op::cx(1, 0)), (Emissions{{1, Axis::Z, 0}}));
    EXPECT_EQ(net.rotation(0).label_phase(), 2);
    // The emitted column is cleared; the rotation keeps following gates.
    for (std::uint64_t r = 0; r < 4; ++r) EXPECT_EQ(net.entry(r, 4), 0);
    EXPECT_FALSE(net.is_finished());  // the Clifford part is now the CX
    EXPECT_TRUE(net.apply_gate(Op::cx(1, 0)).empty());
    EXPECT_TRUE(net.is_finished());
}

TEST(PauliNetwork, AxesInOnePass) {
    // Commuting single-qubit rotations; CX(1, 3) moves none of them.
    PauliNetwork net = build(identity_tableau(4), {"IIIY", "IIXI", "IZII"});
    EXPECT_EQ(net.apply_gate(Op::cx(1, 3)), (Emissions{{0, Axis::Y, 0}, {1, Axis::X, 1}, {2, Axis::Z, 2}}));
    EXPECT_TRUE(net.dag().empty());
}

TEST(PauliNetwork, EmissionEnablesTheNextPass) {
    // X on qubit 0 waits for Z on qubit 0; CX(1, 2) turns ZZ on qubits 1, 2 into Z on 1.
    PauliNetwork net = build(identity_tableau(3), {"IIZ", "IIX", "ZZI"});
    EXPECT_EQ(net.apply_gate(Op::cx(1, 2)), (Emissions{{0, Axis::Z, 0}, {1, Axis::Z, 2}, {0, Axis::X, 1}}));
}

TEST(PauliNetwork, RenumberingFixesTheOrderWithinAPass) {
    // Rotations 1 and 3 wait for rotation 0; rotation 2 stays of weight 2. When rotation 0
    // leaves, rotation 3 takes node number 0, so the second pass emits it before rotation 1.
    PauliNetwork net = build(identity_tableau(3), {"IIZ", "IIX", "ZXI", "-IIX"});
    EXPECT_EQ(net.apply_gate(Op::cx(2, 1)), (Emissions{{0, Axis::Z, 0}, {0, Axis::X, 3}, {0, Axis::X, 1}}));
    EXPECT_EQ(net.dag().rotations(), std::vector<std::uint64_t>{2});
}

TEST(PauliNetwork, EmptyRotationsFinishOnlyAtTheIdentity) {
    EXPECT_TRUE(build(identity_tableau(3), {}).is_finished());
    EXPECT_TRUE(build({}, {}).is_finished());
    Bytes8 tableau = identity_tableau(2);
    tableau[2 * 4 + 0] = 1;  // row n + 0 holds an extra X bit of qubit 0: an S away from the identity
    PauliNetwork net = build(tableau, {});
    EXPECT_FALSE(net.is_finished());
    net.apply_gate(Op::s(0));
    EXPECT_TRUE(net.is_finished());
    tableau[0] = 2;  // a byte that is neither 0 nor 1 never matches the identity
    EXPECT_FALSE(build(tableau, {}).is_finished());
}

TEST(PauliNetwork, GateQubitOutOfRangeIsInternalError) {
    PauliNetwork net = build(identity_tableau(2), {"XY"});
    EXPECT_THROW(net.apply_gate(Op::h(2)), InternalError);
    EXPECT_THROW(net.apply_gate(Op::cx(0, 2)), InternalError);
    EXPECT_THROW(net.apply_gate(Op::sx(9)), InternalError);
}

// The observation as described: O, then rows permuted into O1, then the Clifford columns
// permuted, flattened row by row.
Bytes8 reference_observation(const PauliNetwork& net, const std::vector<std::uint64_t>& p, std::uint64_t h) {
    const std::uint64_t n = net.num_qubits(), w = 2 * n + h;
    std::vector<Bytes8> o(2 * n, Bytes8(w, 0)), o1 = o, result = o;
    const auto remaining = net.dag().rotations();
    for (std::uint64_t r = 0; r < 2 * n; ++r) {
        for (std::uint64_t c = 0; c < 2 * n; ++c) o[r][c] = net.entry(r, c);
        for (std::uint64_t j = 0; j < std::min<std::uint64_t>(h, remaining.size()); ++j)
            o[r][2 * n + j] = net.entry(r, 2 * n + remaining[j]);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        o1[i] = o[p[i]];
        o1[n + i] = o[n + p[i]];
    }
    result = o1;
    for (std::uint64_t r = 0; r < 2 * n; ++r)
        for (std::uint64_t i = 0; i < n; ++i) {
            result[r][i] = o1[r][p[i]];
            result[r][n + i] = o1[r][n + p[i]];
        }
    Bytes8 flat;
    for (const auto& row : result) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

TEST(PauliNetwork, ObservationMatchesReference) {
    const std::uint64_t seed = 31;
    Rng rng(seed);
    for (int trial = 0; trial < 100; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const std::uint64_t n = 1 + rng.below(4);
        Bytes8 tableau(4 * n * n);
        for (auto& b : tableau) b = static_cast<std::uint8_t>(rng.below(2));
        Labels labels;
        const std::uint64_t m = rng.below(8);
        for (std::uint64_t k = 0; k < m; ++k) {
            std::string label;
            for (std::uint64_t q = 0; q < n; ++q) label += "IXYZ"[rng.below(4)];
            if (label == std::string(n, 'I')) label[0] = 'X';
            labels.push_back(label);
        }
        PauliNetwork net = build(tableau, labels);
        for (int g = 0; g < 5 && n >= 2; ++g) net.apply_gate(Op::cx(rng.below(n), (rng.below(n - 1) + 1) % n));
        std::vector<std::uint64_t> p(n);
        for (std::uint64_t i = 0; i < n; ++i) p[i] = i;
        rng.shuffle(p.begin(), p.end());
        p.push_back(1000);  // entries beyond the first n are never read
        const std::uint64_t h = rng.below(8);
        EXPECT_EQ(net.observation(p, h), reference_observation(net, p, h));
    }
}

TEST(PauliNetwork, ObservationShapes) {
    const PauliNetwork net = build(identity_tableau(2), {"XX", "ZZ", "YY"});
    // Identity permutation: the row-major flattening; horizon 1 shows rotation 0 only.
    const Bytes8 expected = {1, 0, 0, 0, 1,  //
                             0, 1, 0, 0, 1,  //
                             0, 0, 1, 0, 0,  //
                             0, 0, 0, 1, 0};
    EXPECT_EQ(net.observation(std::vector<std::uint64_t>{0, 1}, 1), expected);
    EXPECT_EQ(build(identity_tableau(4), {}).observation(std::vector<std::uint64_t>{0, 1, 2, 3}, 6).size(), 112u);
    EXPECT_EQ(build(identity_tableau(6), {}).observation(std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}, 6).size(), 216u);
    // Extra columns are zero.
    const Bytes8 wide = net.observation(std::vector<std::uint64_t>{0, 1}, 5);
    EXPECT_EQ(wide.size(), 4u * 9u);
    for (std::uint64_t r = 0; r < 4; ++r)
        for (std::uint64_t c = 7; c < 9; ++c) EXPECT_EQ(wide[r * 9 + c], 0) << r << "," << c;
}

TEST(PauliNetwork, ObservationLimitsAndBadPermutations) {
    const PauliNetwork net = build(identity_tableau(2), {"XX"});
    std::vector<std::uint8_t> out;
    // Cut at the network's width: zeros beyond are dropped, a one beyond is an error.
    net.observation_into(std::vector<std::uint64_t>{0, 1}, 0, 100, out);
    EXPECT_EQ(out.size(), 16u);
    net.observation_into(std::vector<std::uint64_t>{0, 1}, 6, 34, out);
    EXPECT_EQ(out.size(), 34u);  // the last one: row 3 (from 30 on), column 3
    EXPECT_NE(internal_error([&] { net.observation_into(std::vector<std::uint64_t>{0, 1}, 6, 33, out); })
                  .find("beyond the network's 33 inputs"),
              std::string::npos);
    // A huge horizon neither overflows nor allocates: the first row's one past the limit fails.
    EXPECT_THROW(net.observation_into(std::vector<std::uint64_t>{0, 1}, ~std::uint64_t{0}, 16, out), InternalError);
    EXPECT_THROW((void)net.observation(std::vector<std::uint64_t>{0, 1}, ~std::uint64_t{0} / 2), InternalError);
    EXPECT_THROW((void)net.observation(std::vector<std::uint64_t>{0}, 0), InternalError);
    EXPECT_THROW((void)net.observation(std::vector<std::uint64_t>{0, 2}, 0), InternalError);
}

}  // namespace
}  // namespace vestrel
