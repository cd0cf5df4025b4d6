#pragma once
/// Typed indices of the router: physical and virtual qubits, graph nodes, couplings.
///
/// Physical and virtual qubit numbers meet in the layout maps, where swapping the two
/// kinds is the classic routing bug; wrapping them makes that a compile error.
#include <compare>
#include <cstdint>
#include <vector>

#include "common/error.h"

namespace vestrel {

template <class Tag>
struct TypedIndex {
    std::uint32_t value = 0;

    constexpr TypedIndex() = default;
    constexpr explicit TypedIndex(std::uint32_t v) : value(v) {}
    friend constexpr auto operator<=>(TypedIndex, TypedIndex) = default;
};

struct PhysicalTag {};
struct VirtualTag {};
struct CouplingTag {};

using PhysicalQubit = TypedIndex<PhysicalTag>;
using VirtualQubit = TypedIndex<VirtualTag>;
/// Index into the caller's coupling map.
using CouplingIndex = TypedIndex<CouplingTag>;

/// A total map from one kind of qubit to the other, backed by a dense vector.
/// Requires (for operator[]): the key is below size(); keys from outside go through at().
template <class From, class To>
class QubitMap {
   public:
    QubitMap() = default;
    /// The identity map on `n` qubits.
    static QubitMap identity(std::uint32_t n) {
        QubitMap m;
        m.to_.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) m.to_[i] = To(i);
        return m;
    }
    std::size_t size() const { return to_.size(); }
    To operator[](From q) const { return to_[q.value]; }
    To& operator[](From q) { return to_[q.value]; }
    To at(std::uint64_t raw, const char* what) const { return to_[checked_index(raw, to_.size(), what)]; }

    /// The map as plain integers, in key order.
    std::vector<std::uint64_t> to_list() const {
        std::vector<std::uint64_t> out(to_.size());
        for (std::size_t i = 0; i < to_.size(); ++i) out[i] = to_[i].value;
        return out;
    }

   private:
    std::vector<To> to_;
};

}  // namespace vestrel
