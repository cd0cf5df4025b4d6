#include "clifford/clifford.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/error.h"

namespace vestrel {
namespace {

using Code = std::uint8_t;

constexpr unsigned bit(unsigned code, unsigned b) { return (code >> b) & 1U; }

// Every update is a fixed map of 4-bit codes, so it is tabulated once at compile time:
// 16 entries for one-qubit gates, 256 (control code * 16 + target code) for CX, where
// each entry packs the new control code in the high and the new target code in the low
// nibble.
template <class F>
constexpr std::array<Code, 16> one_qubit_table(F update) {
    std::array<Code, 16> table{};
    for (unsigned code = 0; code < 16; ++code) table[code] = static_cast<Code>(update(code));
    return table;
}

template <class F>
constexpr std::array<Code, 256> two_qubit_table(F update) {
    std::array<Code, 256> table{};
    for (unsigned a = 0; a < 16; ++a) {
        for (unsigned b = 0; b < 16; ++b) {
            const auto [a2, b2] = update(a, b);
            table[a * 16 + b] = static_cast<Code>((a2 << 4) | b2);
        }
    }
    return table;
}

// Columns: H exchanges the X and Z column (b0<->b1, b2<->b3); S adds the X column into
// the Z column (b1 ^= b0, b3 ^= b2).
constexpr auto kColumnH = one_qubit_table([](unsigned c) {
    return bit(c, 1) | bit(c, 0) << 1 | bit(c, 3) << 2 | bit(c, 2) << 3;
});
constexpr auto kColumnS = one_qubit_table([](unsigned c) { return c ^ (bit(c, 0) << 1) ^ (bit(c, 2) << 3); });
// Rows: H exchanges the X and Z row (b0<->b2, b1<->b3); S adds the Z row into the X row
// (b0 ^= b2, b1 ^= b3).
constexpr auto kRowH = one_qubit_table([](unsigned c) {
    return bit(c, 2) | bit(c, 3) << 1 | bit(c, 0) << 2 | bit(c, 1) << 3;
});
constexpr auto kRowS = one_qubit_table([](unsigned c) { return c ^ bit(c, 2) ^ (bit(c, 3) << 1); });

// The target formula reads the updated control code; the control update only changes
// bits that the target formula masks out, so old and new control give the same target.
constexpr auto kColumnCX = two_qubit_table([](unsigned a, unsigned b) {
    const unsigned a2 = a ^ (b & 10U);
    return std::pair{a2, b ^ (a2 & 5U)};
});
constexpr auto kRowCX = two_qubit_table([](unsigned a, unsigned b) {
    const unsigned a2 = a ^ (b & 3U);
    return std::pair{a2, b ^ (a2 & 12U)};
});

// Inverse view of one cell: bits 0 and 3 exchanged.
constexpr auto kInverse = one_qubit_table([](unsigned c) { return (c & 6U) | bit(c, 3) | bit(c, 0) << 3; });

unsigned checked_code(std::uint64_t code) {
    if (code > 15) {
        throw InternalError("Clifford tableau cell code " + std::to_string(code) + " is above 15");
    }
    return static_cast<unsigned>(code);
}

std::uint64_t checked_qubit(std::uint64_t q, std::uint64_t n) {
    if (q >= n) {
        throw InternalError("Clifford gate qubit " + std::to_string(q) + " is not below the tableau's " +
                            std::to_string(n) + " qubits");
    }
    return q;
}

[[noreturn]] void unsupported() { throw InternalError("Unsupported operation for Cliffords."); }

// Applies `op` to the n cells of one line per qubit: the cells of a qubit q are
// index(q, 0), ..., index(q, n - 1).
template <class Index>
void apply(std::vector<std::uint64_t>& cells, std::uint64_t n, const Op& op, const std::array<Code, 16>& h,
           const std::array<Code, 16>& s, const std::array<Code, 256>& cx, Index index) {
    switch (op.kind) {
        case Op::Kind::H:
        case Op::Kind::S: {
            const auto& table = op.kind == Op::Kind::H ? h : s;
            const std::uint64_t q = checked_qubit(op.q0, n);
            for (std::uint64_t k = 0; k < n; ++k) {
                auto& cell = cells[index(q, k)];
                cell = table[checked_code(cell)];
            }
            return;
        }
        case Op::Kind::CX: {
            const std::uint64_t c = checked_qubit(op.q0, n);
            const std::uint64_t t = checked_qubit(op.q1, n);
            for (std::uint64_t k = 0; k < n; ++k) {
                auto& control = cells[index(c, k)];
                auto& target = cells[index(t, k)];
                const unsigned pair = cx[checked_code(control) * 16 + checked_code(target)];
                control = pair >> 4;
                target = pair & 15U;  // written last: for c == t the target formula wins
            }
            return;
        }
        case Op::Kind::SX:
            unsupported();
    }
    unsupported();
}

}  // namespace

CliffordTableau::CliffordTableau(std::vector<std::uint64_t> cells) : cells_(std::move(cells)) {
    const auto length = static_cast<std::uint64_t>(cells_.size());
    n_ = static_cast<std::uint64_t>(std::sqrt(static_cast<float>(length)));
    require(n_ == 0 || n_ <= length / n_,
            "Clifford tableau of " + std::to_string(length) + " cells is too short for " + std::to_string(n_) +
                " qubits");
}

bool CliffordTableau::is_identity() const {
    for (std::uint64_t l = 0; l < n_; ++l) {
        for (std::uint64_t m = 0; m < n_; ++m) {
            if (cells_[m * n_ + l] != (m == l ? 9U : 0U)) return false;
        }
    }
    return true;
}

void CliffordTableau::apply_on_columns(const Op& op) {
    const std::uint64_t n = n_;
    apply(cells_, n, op, kColumnH, kColumnS, kColumnCX, [n](std::uint64_t q, std::uint64_t r) { return r * n + q; });
}

void CliffordTableau::apply_on_rows(const Op& op) {
    const std::uint64_t n = n_;
    apply(cells_, n, op, kRowH, kRowS, kRowCX, [n](std::uint64_t q, std::uint64_t k) { return q * n + k; });
}

std::vector<std::uint64_t> identity_cells(std::uint64_t n) {
    std::vector<std::uint64_t> cells(n * n, 0);
    for (std::uint64_t q = 0; q < n; ++q) cells[q * n + q] = 9;
    return cells;
}

void inverse_cells_into(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> transpose,
                        std::vector<std::uint64_t>& out) {
    out.resize(transpose.size());
    for (std::size_t k = 0; k < transpose.size(); ++k) {
        out[k] = kInverse[checked_code(cells[checked_index(transpose[k], cells.size(), "Clifford observation")])];
    }
}

std::vector<std::uint64_t> inverse_cells(std::span<const std::uint64_t> cells,
                                         std::span<const std::uint64_t> transpose) {
    std::vector<std::uint64_t> out;
    inverse_cells_into(cells, transpose, out);
    return out;
}

}  // namespace vestrel
