#pragma once
/// `TwoSidedDepth`: the depth of a circuit that grows at both ends, kept up to date in O(1)
/// per gate.
///
/// The circuit is front + reversed(back): a gate added to the front goes after the earlier
/// front gates, a gate added to the back goes before the earlier back gates. Its depth (the
/// number of layers when every gate starts right after the previous gates on its qubits) is
/// the longest chain of gates in which each shares a qubit with the next. A chain crosses
/// from the front into the back at most once, through one qubit q, so the depth is the
/// largest sum over q of the layers of q's last front gate and of q's last back gate
/// (counted from the back's own start). Gates that later come between the two ends only
/// lengthen chains: the value never exceeds the depth of the finished circuit.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vestrel {

class TwoSidedDepth {
   public:
    /// An empty circuit on `qubits` qubits.
    explicit TwoSidedDepth(std::size_t qubits);

    /// Adds a gate on qubit a (and b) at the front or at the back.
    /// Requires: the qubits are below the count given to the constructor (InternalError).
    void add_front(std::uint64_t a) { add(front_, back_, a); }
    void add_front(std::uint64_t a, std::uint64_t b) { add(front_, back_, a, b); }
    void add_back(std::uint64_t a) { add(back_, front_, a); }
    void add_back(std::uint64_t a, std::uint64_t b) { add(back_, front_, a, b); }

    /// The depth of front + reversed(back).
    std::uint64_t depth() const { return depth_; }

    /// The layer of qubit q's last gate at the front, and at the back counted from the back's
    /// own start (0: none yet): the longest chains that end there.
    /// Requires: q below the width (InternalError).
    std::uint64_t front_layer(std::uint64_t q) const;
    std::uint64_t back_layer(std::uint64_t q) const;

   private:
    void add(std::vector<std::uint64_t>& side, const std::vector<std::uint64_t>& other, std::uint64_t a);
    void add(std::vector<std::uint64_t>& side, const std::vector<std::uint64_t>& other, std::uint64_t a,
             std::uint64_t b);

    // Per qubit: the layer of its last gate on that side, counted from 1 (0: no gate yet).
    std::vector<std::uint64_t> front_, back_;
    std::uint64_t depth_ = 0;
};

}  // namespace vestrel
