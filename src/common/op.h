#pragma once
/// `Op`: one action gate of a Clifford or Pauli-network model.
#include <cstdint>

namespace vestrel {

struct Op {
    /// Tag order is part of the contract: H = 0, S = 1, SX = 2, CX = 3.
    enum class Kind : std::uint8_t { H = 0, S = 1, SX = 2, CX = 3 };
    Kind kind;
    std::uint64_t q0;  // the qubit of H, S, SX; the control of CX
    std::uint64_t q1;  // the target of CX; 0 otherwise

    static constexpr Op h(std::uint64_t q) { return {Kind::H, q, 0}; }
    static constexpr Op s(std::uint64_t q) { return {Kind::S, q, 0}; }
    static constexpr Op sx(std::uint64_t q) { return {Kind::SX, q, 0}; }
    static constexpr Op cx(std::uint64_t c, std::uint64_t t) { return {Kind::CX, c, t}; }
    friend bool operator==(const Op&, const Op&) = default;
};

}  // namespace vestrel
