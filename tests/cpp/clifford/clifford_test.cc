// CliffordTableau: cell updates on both sides, the inverse view and the identity test,
// checked against qiskit's Clifford (golden cases) and against an independent model of
// the 2n x 2n binary matrix.
#include "clifford/clifford.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

using Cells = std::vector<std::uint64_t>;

Cells columns(Cells cells, const Op& op) {
    CliffordTableau t(std::move(cells));
    t.apply_on_columns(op);
    return {t.cells().begin(), t.cells().end()};
}

Cells rows(Cells cells, const Op& op) {
    CliffordTableau t(std::move(cells));
    t.apply_on_rows(op);
    return {t.cells().begin(), t.cells().end()};
}

std::vector<std::uint64_t> transpose_of(std::uint64_t n) {
    std::vector<std::uint64_t> t;
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) t.push_back(j * n + i);
    return t;
}

// The binary matrix with rows and columns x0, z0, x1, z1, ...; entry (2r+i, 2c+j) is bit
// 2i+j of cell (r, c). Gates are built from their action on Paulis, not from the cells.
struct BitMatrix {
    std::uint64_t dim;
    std::vector<std::uint8_t> e;
    std::uint8_t& at(std::uint64_t r, std::uint64_t c) { return e[r * dim + c]; }

    static BitMatrix identity(std::uint64_t dim) {
        BitMatrix m{dim, std::vector<std::uint8_t>(dim * dim, 0)};
        for (std::uint64_t i = 0; i < dim; ++i) m.at(i, i) = 1;
        return m;
    }
    static BitMatrix from_cells(const Cells& cells, std::uint64_t n) {
        BitMatrix m{2 * n, std::vector<std::uint8_t>(4 * n * n, 0)};
        for (std::uint64_t r = 0; r < n; ++r)
            for (std::uint64_t c = 0; c < n; ++c)
                for (unsigned b = 0; b < 4; ++b) m.at(2 * r + b / 2, 2 * c + b % 2) = (cells[r * n + c] >> b) & 1;
        return m;
    }
    Cells to_cells() {
        const std::uint64_t n = dim / 2;
        Cells cells(n * n, 0);
        for (std::uint64_t r = 0; r < n; ++r)
            for (std::uint64_t c = 0; c < n; ++c)
                for (unsigned b = 0; b < 4; ++b) cells[r * n + c] |= std::uint64_t{at(2 * r + b / 2, 2 * c + b % 2)} << b;
        return cells;
    }
    friend BitMatrix operator*(BitMatrix a, BitMatrix b) {
        BitMatrix m{a.dim, std::vector<std::uint8_t>(a.dim * a.dim, 0)};
        for (std::uint64_t i = 0; i < a.dim; ++i)
            for (std::uint64_t k = 0; k < a.dim; ++k)
                if (a.at(i, k))
                    for (std::uint64_t j = 0; j < a.dim; ++j) m.at(i, j) ^= b.at(k, j);
        return m;
    }
};

// Row-vector convention: row v of G is the image of the Pauli v under the gate.
BitMatrix gate_matrix(const Op& op, std::uint64_t n) {
    BitMatrix g = BitMatrix::identity(2 * n);
    const std::uint64_t x = 2 * op.q0, z = 2 * op.q0 + 1;
    switch (op.kind) {
        case Op::Kind::H:  // X <-> Z
            g.at(x, x) = g.at(z, z) = 0;
            g.at(x, z) = g.at(z, x) = 1;
            break;
        case Op::Kind::S:  // X -> Y
            g.at(x, z) = 1;
            break;
        case Op::Kind::CX:  // X_c -> X_c X_t, Z_t -> Z_c Z_t
            g.at(2 * op.q0, 2 * op.q1) = 1;
            g.at(2 * op.q1 + 1, 2 * op.q0 + 1) = 1;
            break;
        case Op::Kind::SX:
            break;
    }
    return g;
}

Op random_op(Rng& rng, std::uint64_t n) {
    const std::uint64_t kind = n >= 2 ? rng.below(3) : rng.below(2);
    const std::uint64_t a = rng.below(n);
    if (kind == 0) return Op::h(a);
    if (kind == 1) return Op::s(a);
    std::uint64_t b = rng.below(n - 1);
    return Op::cx(a, b >= a ? b + 1 : b);
}

TEST(CliffordTableau, IdentityTest) {
    struct Case {
        Cells cells;
        bool identity;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{9}, true},
        {{9, 0, 0, 9}, true},
        {{9, 0, 0, 8}, false},
        {{9, 1, 0, 9}, false},
        {{9, 0, 0, 0, 9, 0, 0, 0, 9, 77}, true},  // length 10: n = 3, the tenth entry is not read
        {{9, 0, 0, 0, 9, 0, 0, 0, 8, 9}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CliffordTableau(c.cells).is_identity(), c.identity) << ::testing::PrintToString(c.cells);
    }
    EXPECT_EQ(CliffordTableau(Cells(10, 0)).n(), 3u);
    EXPECT_EQ(identity_cells(3), (Cells{9, 0, 0, 0, 9, 0, 0, 0, 9}));
}

TEST(CliffordTableau, SmallUpdates) {
    struct Case {
        Cells in;
        Op op;
        Cells on_columns, on_rows;
    };
    const std::vector<Case> cases = {
        {{9}, Op::h(0), {6}, {6}},
        {{6}, Op::h(0), {9}, {9}},
        {{9}, Op::s(0), {11}, {11}},
        {{9, 0, 0, 9}, Op::cx(0, 1), {9, 1, 8, 9}, {9, 1, 8, 9}},
        {{9, 1, 8, 9}, Op::h(0), {6, 1, 4, 9}, {6, 4, 8, 9}},
        {{9, 1, 8, 9}, Op::s(1), {9, 3, 8, 11}, {9, 1, 10, 11}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(columns(c.in, c.op), c.on_columns) << ::testing::PrintToString(c.in);
        EXPECT_EQ(rows(c.in, c.op), c.on_rows) << ::testing::PrintToString(c.in);
    }
    // The tenth entry of a length-10 list is carried along untouched.
    Cells ten = identity_cells(3);
    ten.push_back(12);
    EXPECT_EQ(columns(ten, Op::cx(2, 0)).back(), 12u);
    EXPECT_EQ(rows(ten, Op::h(2)).back(), 12u);
}

TEST(CliffordTableau, InverseViewCodeMap) {
    const Cells expected = {0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15};
    for (std::uint64_t code = 0; code < 16; ++code) {
        EXPECT_EQ(inverse_cells(Cells{code}, transpose_of(1)), Cells{expected[code]}) << code;
    }
    EXPECT_EQ(inverse_cells(identity_cells(4), transpose_of(4)), identity_cells(4));
    // Cell (r, c) takes the mapped code of cell (c, r): 4 stays 4, 1 becomes 8.
    EXPECT_EQ(inverse_cells(Cells{9, 1, 4, 9}, transpose_of(2)), (Cells{9, 4, 8, 9}));
}

TEST(CliffordTableau, AgreesWithQiskitClifford) {
    std::ifstream file(VESTREL_SOURCE_DIR "/tests/data/clifford_tableau_cases.json");
    ASSERT_TRUE(file) << "missing tests/data/clifford_tableau_cases.json";
    const auto cases = nlohmann::json::parse(file);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::uint64_t n = c["n"];
        const Cells cells = c["cells"];
        const std::string name = c["gate"][0];
        const Op op = name == "h" ? Op::h(c["gate"][1]) : name == "s" ? Op::s(c["gate"][1])
                                                                      : Op::cx(c["gate"][1], c["gate"][2]);
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(columns(cells, op), c["columns"].get<Cells>());
        EXPECT_EQ(rows(cells, op), c["rows"].get<Cells>());
        EXPECT_EQ(inverse_cells(cells, transpose_of(n)), c["inverse"].get<Cells>());
        EXPECT_FALSE(CliffordTableau(cells).is_identity() && cells != identity_cells(n));
    }
}

// Any cells, symplectic or not, with every code present: the updates are the products
// with the gate's matrix.
TEST(CliffordTableau, UpdatesAreMatrixProducts) {
    const std::uint64_t seed = 1234;
    Rng rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        const std::uint64_t n = 1 + rng.below(5);
        Cells cells(n * n);
        for (auto& c : cells) c = rng.below(16);
        const Op op = random_op(rng, n);
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const BitMatrix m = BitMatrix::from_cells(cells, n);
        const BitMatrix g = gate_matrix(op, n);
        EXPECT_EQ(columns(cells, op), (m * g).to_cells());
        EXPECT_EQ(rows(cells, op), (g * m).to_cells());
    }
}

TEST(CliffordTableau, InverseViewAndSides) {
    const std::uint64_t seed = 99;
    Rng rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t n = 1 + rng.below(5);
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        Cells cells = identity_cells(n);
        for (int k = 0; k < 30; ++k) cells = columns(cells, random_op(rng, n));
        const auto t = transpose_of(n);
        const Op op = random_op(rng, n);
        // The inverse view is the inverse over GF(2).
        EXPECT_EQ((BitMatrix::from_cells(inverse_cells(cells, t), n) * BitMatrix::from_cells(cells, n)).to_cells(),
                  identity_cells(n));
        // A row update seen through the inverse view is a column update, and back.
        EXPECT_EQ(inverse_cells(rows(cells, op), t), columns(inverse_cells(cells, t), op));
        EXPECT_EQ(inverse_cells(columns(cells, op), t), rows(inverse_cells(cells, t), op));
        // Both sides commute; each gate is an involution on either side.
        const Op other = random_op(rng, n);
        EXPECT_EQ(rows(columns(cells, op), other), columns(rows(cells, other), op));
        EXPECT_EQ(columns(columns(cells, op), op), cells);
        EXPECT_EQ(rows(rows(cells, op), op), cells);
    }
}

TEST(CliffordTableau, BrokenPreconditionsAreInternalErrors) {
    auto message = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const InternalError& e) {
            return e.what();
        }
        return "<no InternalError>";
    };
    EXPECT_EQ(message([] { columns({9}, Op::sx(0)); }), "Unsupported operation for Cliffords.");
    EXPECT_EQ(message([] { rows({9}, Op::sx(0)); }), "Unsupported operation for Cliffords.");
    EXPECT_NE(message([] { columns({9}, Op::h(1)); }).find("qubit 1"), std::string::npos);
    EXPECT_NE(message([] { rows(identity_cells(2), Op::cx(0, 2)); }).find("qubit 2"), std::string::npos);
    EXPECT_NE(message([] { columns({16}, Op::s(0)); }).find("code 16"), std::string::npos);
    EXPECT_NE(message([] { rows({9, 0, 99, 9}, Op::cx(1, 0)); }).find("code 99"), std::string::npos);
    EXPECT_NE(message([] { inverse_cells(Cells{9}, Cells{1}); }).find("index out of range"), std::string::npos);
    EXPECT_NE(message([] { inverse_cells(Cells{20}, Cells{0}); }).find("code 20"), std::string::npos);
    // An untouched cell above 15 is not read by an update.
    EXPECT_EQ(columns({9, 0, 0, 99}, Op::h(0)), (Cells{6, 0, 0, 99}));
}

}  // namespace
}  // namespace vestrel
