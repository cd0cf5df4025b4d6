#pragma once
/// The permutation service as `Engine` drives it: one model built from its catalogue entry
/// (the description, coupling edges and valid permutations the product's constructor takes)
/// and weight bytes. An instance is a permutation of 0..n-1.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/model_description.h"
#include "common/model_records.h"
#include "common/result.h"
#include "models/model_file.h"
#include "native/engine.h"
#include "permutation/policy.h"

namespace vestrel::train {

class PermutationService {
   public:
    using Policy = PermutationPolicy;
    using Instance = Permutation;

    /// The record the product builds from this entry, with the network from `weights`; a
    /// failure text for whatever the product would report, and for an entry whose rollouts
    /// could not run (a valid permutation or an edge outside the qubits, a network whose
    /// shape does not fit the edges).
    static Result<PermutationService> from_entry(const ModelDescription& info, const std::vector<Edge>& edges,
                                                 const std::vector<Permutation>& valid_perms, Bytes weights);

    const PermModelInfo& model() const { return *model_; }
    Result<std::monostate> check(const Instance& x) const;
    Policy policy(const Instance& x, std::optional<std::uint64_t> move_limit) const {
        return Policy(*model_, x, nullptr, move_limit);
    }
    /// The network input: position j holds obs[j] one-hot, input j*n + obs[j].
    std::size_t features() const { return static_cast<std::size_t>(model_->qubits * model_->qubits); }
    void features(std::span<const std::uint64_t> active, std::span<float> out) const;

   private:
    explicit PermutationService(std::shared_ptr<const PermModelInfo> model) : model_(std::move(model)) {}
    std::shared_ptr<const PermModelInfo> model_;  // policies hold a reference
};

using PermutationEngine = Engine<PermutationService>;

}  // namespace vestrel::train
