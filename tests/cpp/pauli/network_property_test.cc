// Property test of Pauli-network reduction, checked independently of the bit rules: a
// greedy driver reduces random networks through `apply_and_record` (the synthesis step),
// and the recorded circuit is verified with dense matrices. Every emitted rotation must
// equal its input rotation conjugated by the Clifford gates recorded before it (qubit,
// axis and sign), no rotation may come before an earlier one it anticommutes with, and
// the Clifford gates must reduce the input tableau to the identity.
//
// Gate meanings, as unitaries U acting by P -> U P U^dagger: "h" Hadamard, "s" the phase
// gate, "sx" = H S H, and "cx" (a, b) the CNOT with control b and target a (its bit rule
// XORs the X bit of b into a and the Z bit of a into b).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "common/rng.h"
#include "pauli/synthesis.h"

namespace vestrel {
namespace {

using C = std::complex<double>;
using Bytes8 = std::vector<std::uint8_t>;

struct Dense {
    std::size_t dim;
    std::vector<C> a;
    explicit Dense(std::size_t d) : dim(d), a(d * d) {}
    C& at(std::size_t r, std::size_t c) { return a[r * dim + c]; }
    C at(std::size_t r, std::size_t c) const { return a[r * dim + c]; }
};

Dense multiply(const Dense& x, const Dense& y) {
    Dense m(x.dim);
    for (std::size_t i = 0; i < x.dim; ++i)
        for (std::size_t k = 0; k < x.dim; ++k)
            if (x.at(i, k) != C{})
                for (std::size_t j = 0; j < x.dim; ++j) m.at(i, j) += x.at(i, k) * y.at(k, j);
    return m;
}

Dense adjoint(const Dense& x) {
    Dense m(x.dim);
    for (std::size_t i = 0; i < x.dim; ++i)
        for (std::size_t j = 0; j < x.dim; ++j) m.at(i, j) = std::conj(x.at(j, i));
    return m;
}

// A 2x2 matrix on qubit q of n (qubit q is bit q of the basis index).
Dense on_qubit(const std::array<C, 4>& u, std::size_t q, std::size_t n) {
    Dense m(std::size_t{1} << n);
    for (std::size_t i = 0; i < m.dim; ++i)
        for (std::size_t j = 0; j < m.dim; ++j) {
            if ((i & ~(std::size_t{1} << q)) != (j & ~(std::size_t{1} << q))) continue;
            m.at(i, j) = u[((i >> q) & 1) * 2 + ((j >> q) & 1)];
        }
    return m;
}

const C I1{0, 1};
const std::array<C, 4> kI = {1, 0, 0, 1}, kX = {0, 1, 1, 0}, kY = {0, -I1, I1, 0}, kZ = {1, 0, 0, -1};
const double r2 = 1 / std::sqrt(2.0);
const std::array<C, 4> kH = {r2, r2, r2, -r2}, kS = {1, 0, 0, I1};

Dense pauli_matrix(const std::string& label, std::size_t n) {
    // Coefficient: (-i)^c with "1" and "+" ignored and "j" read as "i".
    std::size_t pos = 0;
    C coeff = 1;
    while (pos < label.size() && std::string("+-ij1").find(label[pos]) != std::string::npos) {
        if (label[pos] == '-') coeff *= -1;
        if (label[pos] == 'i' || label[pos] == 'j') coeff *= I1;
        ++pos;
    }
    Dense m(std::size_t{1} << n);
    for (std::size_t i = 0; i < m.dim; ++i) m.at(i, i) = coeff;
    const std::string letters = label.substr(pos);
    for (std::size_t q = 0; q < n; ++q) {
        const char l = letters[letters.size() - 1 - q];
        m = multiply(m, on_qubit(l == 'X' ? kX : l == 'Y' ? kY : l == 'Z' ? kZ : kI, q, n));
    }
    return m;
}

Dense gate_unitary(const Gate& g, std::size_t n) {
    const std::size_t q = g.qubits.first;
    switch (g.name) {
        case GateName::H: return on_qubit(kH, q, n);
        case GateName::S: return on_qubit(kS, q, n);
        case GateName::SX: return multiply(on_qubit(kH, q, n), multiply(on_qubit(kS, q, n), on_qubit(kH, q, n)));
        case GateName::CX: {
            const std::size_t target = g.qubits.first, control = g.qubits.second;
            Dense m(std::size_t{1} << n);
            for (std::size_t i = 0; i < m.dim; ++i) m.at(i ^ (((i >> control) & 1) << target), i) = 1;
            return m;
        }
        default: ADD_FAILURE() << "not a Clifford gate"; return Dense(1);
    }
}

// The coefficient lambda with m = lambda * p when it exists (otherwise 0).
C proportional(const Dense& m, const Dense& p) {
    C lambda{};
    for (std::size_t i = 0; i < m.a.size() && lambda == C{}; ++i)
        if (std::abs(p.a[i]) > 0.5) lambda = m.a[i] / p.a[i];
    for (std::size_t i = 0; i < m.a.size(); ++i)
        if (std::abs(m.a[i] - lambda * p.a[i]) > 1e-9) return 0;
    return lambda;
}

// The tableau's row rules, written out on a plain byte matrix.
void row_op(Bytes8& t, std::size_t n, const Gate& g) {
    const std::size_t w = 2 * n, a = g.qubits.first, b = g.qubits.second;
    auto xor_row = [&](std::size_t dst, std::size_t src) {
        for (std::size_t c = 0; c < w; ++c) t[dst * w + c] ^= t[src * w + c];
    };
    switch (g.name) {
        case GateName::H:
            for (std::size_t c = 0; c < w; ++c) std::swap(t[a * w + c], t[(n + a) * w + c]);
            break;
        case GateName::S: xor_row(n + a, a); break;
        case GateName::SX: xor_row(a, n + a); break;
        case GateName::CX:
            xor_row(a, b);
            xor_row(n + b, n + a);
            break;
        default: break;
    }
}

Gate as_gate(const Op& op) { return from_op_to_gate(op); }

std::string random_label(Rng& rng, std::size_t n) {
    static const std::vector<std::string> coeffs = {"", "+", "-", "i", "-i", "+i", "j", "-j", "1", "-1", "+1"};
    std::string letters;
    while (letters.empty() || letters == std::string(n, 'I')) {
        letters.clear();
        for (std::size_t q = 0; q < n; ++q) letters += "IXYZ"[rng.below(4)];
    }
    return coeffs[rng.below(coeffs.size())] + letters;
}

TEST(PauliNetworkProperty, GreedyReductionIsCorrect) {
    const std::uint64_t seed = 20261212;
    Rng rng(seed);
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const std::size_t n = 2 + rng.below(3), m = rng.below(7);
        std::vector<Op> scramble;
        Bytes8 tableau(4 * n * n, 0);
        for (std::size_t i = 0; i < 2 * n; ++i) tableau[i * 2 * n + i] = 1;
        for (int k = 0; k < 12; ++k) {
            const std::uint64_t kind = rng.below(4), a = rng.below(n), b = (a + 1 + rng.below(n - 1)) % n;
            const Op op = kind == 0 ? Op::h(a) : kind == 1 ? Op::s(a) : kind == 2 ? Op::sx(a) : Op::cx(a, b);
            scramble.push_back(op);
            row_op(tableau, n, as_gate(op));
        }
        std::vector<std::string> labels;
        for (std::size_t k = 0; k < m; ++k) labels.push_back(random_label(rng, n));

        auto built = PauliNetwork::build(tableau, labels);
        ASSERT_TRUE(built.ok());
        PauliNetwork net = std::move(built).value();
        std::vector<Gate> circuit;
        std::vector<RotationEmission> scratch;
        std::vector<Op> history;
        auto apply = [&](const Op& op) {
            apply_and_record(net, op, circuit, scratch);
            history.push_back(op);
        };
        // Greedy: take the first ready rotation, turn its factors into Z, then shrink it
        // with CXs (or, when single-qubit, emit it with a CX that leaves it alone).
        while (!net.dag().empty()) {
            const std::uint64_t k = net.dag().rotation(net.dag().ready_nodes().at(0));
            std::vector<std::size_t> support;
            for (std::size_t q = 0; q < n; ++q) {
                const bool x = net.entry(q, 2 * n + k), z = net.entry(n + q, 2 * n + k);
                if (!x && !z) continue;
                support.push_back(q);
                if (x && !z) apply(Op::h(q));
                if (x && z) apply(Op::sx(q));
            }
            ASSERT_FALSE(support.empty());
            if (support.size() >= 2) {
                apply(Op::cx(support[0], support[1]));
            } else {
                apply(Op::cx((support[0] + 1) % n, support[0]));
            }
        }
        // Then undo every gate so far and the scramble: all are involutions on the bits.
        for (auto it = history.rbegin(); it != history.rend(); ++it) apply_and_record(net, *it, circuit, scratch);
        for (auto it = scramble.rbegin(); it != scramble.rend(); ++it) apply_and_record(net, *it, circuit, scratch);
        ASSERT_TRUE(net.is_finished());

        // Independent checks of the recorded circuit.
        Bytes8 reduced = tableau;
        Dense u(std::size_t{1} << n);
        for (std::size_t i = 0; i < u.dim; ++i) u.at(i, i) = 1;
        std::vector<int> emitted_at(m, -1);
        for (std::size_t pos = 0; pos < circuit.size(); ++pos) {
            const Gate& g = circuit[pos];
            if (g.name == GateName::RX || g.name == GateName::RY || g.name == GateName::RZ) {
                const std::uint64_t k = g.parameter.first;
                ASSERT_LT(k, m);
                EXPECT_EQ(emitted_at[k], -1) << "rotation " << k << " emitted twice";
                emitted_at[k] = static_cast<int>(pos);
                const Dense now = multiply(u, multiply(pauli_matrix(labels[k], n), adjoint(u)));
                const auto& axis = g.name == GateName::RX ? kX : g.name == GateName::RY ? kY : kZ;
                const C lambda = proportional(now, on_qubit(axis, g.qubits.first, n));
                EXPECT_NEAR(std::abs(lambda), 1.0, 1e-9) << "rotation " << k << " is not " << gate_name_text(g.name)
                                                         << " on qubit " << g.qubits.first;
                const int sign = std::abs(lambda - C{-1}) < 1e-9 ? -1 : 1;
                EXPECT_EQ(g.parameter.second, sign) << "rotation " << k << " (" << labels[k] << ")";
                EXPECT_EQ(g.qubits.second, 0u);
            } else {
                u = multiply(gate_unitary(g, n), u);
                row_op(reduced, n, g);
            }
        }
        Bytes8 identity(4 * n * n, 0);
        for (std::size_t i = 0; i < 2 * n; ++i) identity[i * 2 * n + i] = 1;
        EXPECT_EQ(reduced, identity);
        for (std::size_t k = 0; k < m; ++k) {
            ASSERT_NE(emitted_at[k], -1) << "rotation " << k << " never emitted";
            const Dense pk = pauli_matrix(labels[k], n);
            for (std::size_t j = 0; j < k; ++j) {
                const Dense pj = pauli_matrix(labels[j], n);
                const Dense jk = multiply(pj, pk), kj = multiply(pk, pj);
                bool anti = true;
                for (std::size_t i = 0; i < jk.a.size(); ++i) anti &= std::abs(jk.a[i] + kj.a[i]) < 1e-9;
                if (anti) EXPECT_LT(emitted_at[j], emitted_at[k]) << "rotation " << k << " before " << j;
            }
        }
    }
}

}  // namespace
}  // namespace vestrel
