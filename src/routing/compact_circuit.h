#pragma once
/// `CompactCircuit`: a routed circuit in 12 bytes per operation, which is what a routing
/// worker keeps of its best run (an `Operation` takes 48). Long circuits routed with many
/// runs on many threads would otherwise hold several copies of 48-byte lists at once.
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "routing/operation_codes.h"
#include "routing/ops.h"

namespace vestrel {

class CompactCircuit {
   public:
    /// Appends op. Requires: its qubits are below 2^32 (device qubits always are).
    void push_back(const Operation& op);
    /// Operation i, with index i. Requires: i < size().
    Operation operator[](std::size_t i) const;
    Operation back() const { return (*this)[size() - 1]; }
    std::size_t size() const { return ops_.size(); }
    bool empty() const { return ops_.empty(); }
    void reserve(std::size_t n) { ops_.reserve(n); }
    /// Reverses the order of the operations.
    void reverse();
    /// Bytes held, capacity included.
    std::size_t bytes() const;
    std::vector<Operation> to_vector() const;

    /// Reads the operations as Operation values.
    class Iterator {
       public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Operation;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Operation;
        Iterator(const CompactCircuit* c, std::size_t i) : c_(c), i_(i) {}
        Operation operator*() const { return (*c_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

       private:
        const CompactCircuit* c_;
        std::size_t i_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    /// The same operations (indices aside, which the compact form does not keep).
    friend bool operator==(const CompactCircuit& a, const CompactCircuit& b);

   private:
    struct Entry {
        std::uint32_t q0, q1;
        std::uint32_t code;  // OperationCodes
    };
    std::vector<Entry> ops_;
    OperationCodes codes_;
};

}  // namespace vestrel
