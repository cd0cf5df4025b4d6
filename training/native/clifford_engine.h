#pragma once
/// The Clifford service as `Engine` drives it: one model built from its catalogue entry (the
/// description, action gates, valid and action permutations the product's constructor takes)
/// and weight bytes. An instance is the n*n row-major cell codes (0..15) of a tableau.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "clifford/policy.h"
#include "common/model_description.h"
#include "common/model_records.h"
#include "common/result.h"
#include "models/model_file.h"
#include "native/engine.h"

namespace vestrel::train {

class CliffordService {
   public:
    using Policy = CliffordPolicy;
    using Instance = std::vector<std::uint64_t>;

    /// The record the product builds from this entry, with the network from `weights`; a
    /// failure text for whatever the product would report, and for an entry whose rollouts
    /// could not run (a permutation of the wrong size or not a permutation, an op outside
    /// the qubits or an SX op, a network whose shape does not fit).
    static Result<CliffordService> from_entry(const ModelDescription& info, const std::vector<ActionGateEntry>& gates,
                                              const std::vector<Permutation>& valid_perms,
                                              const std::vector<Permutation>& act_perms, Bytes weights);

    const CliffordModelInfo& model() const { return *model_; }
    std::size_t cells() const { return static_cast<std::size_t>(model_->qubits * model_->qubits); }
    Result<std::monostate> check(const Instance& x) const;
    Policy policy(const Instance& x, std::optional<std::uint64_t> move_limit) const {
        return Policy(*model_, x, move_limit);
    }
    /// The cell codes as the network sees them (permuted, or the inverse view), as floats.
    std::size_t features() const { return cells(); }
    void features(std::span<const std::uint64_t> codes, std::span<float> out) const;

   private:
    explicit CliffordService(std::shared_ptr<const CliffordModelInfo> model) : model_(std::move(model)) {}
    std::shared_ptr<const CliffordModelInfo> model_;  // policies hold a reference
};

using CliffordEngine = Engine<CliffordService>;

}  // namespace vestrel::train
