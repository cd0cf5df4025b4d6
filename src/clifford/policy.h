#pragma once
/// `CliffordPolicy`: how one Clifford rollout observes, acts and is scored.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/gate.h"
#include "clifford/metrics_bound.h"
#include "clifford/remaining_bound.h"
#include "common/error.h"
#include "common/model_records.h"
#include "common/rng.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"
#include "rollout/logit_cache.h"

namespace vestrel {

/// The rollouts of one call on one Clifford model, for `run_lockstep` and `rollout_alone`
/// (see rollout/lockstep.h). Each draws, per step, its symmetry and then its coin, and
/// nothing once solved. The model and the cells must outlive the policy.
class CliffordPolicy {
   public:
    using Key = CircuitMetrics;
    using Circuit = std::vector<Gate>;
    using Obs = std::uint64_t;  // cell codes
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        CliffordTableau tableau;
        std::vector<Gate> front, back;
        // Applying an op checks its qubits against the tableau's, so the bound never refuses one.
        MetricsBound bound;
        std::uint64_t step = 0;
        std::uint64_t r = 0;    // this step's symmetry
        bool inverted = false;  // and view
    };

    /// `move_limit`: most steps before a rollout fails (the model's `default_n_steps` by
    /// default; training tools roll out with other limits).
    CliffordPolicy(const CliffordModelInfo& model, const std::vector<std::uint64_t>& cells,
                   std::optional<std::uint64_t> move_limit = std::nullopt)
        : model_(model), cells_(cells), move_limit_(move_limit.value_or(model.default_n_steps)) {}

    Rollout start(std::uint64_t index, Rng rng) const {
        CliffordTableau tableau(cells_);
        const auto n = static_cast<std::size_t>(tableau.n());
        return {index, rng, std::move(tableau), {}, {}, MetricsBound(n)};
    }
    bool solved(const Rollout& ro) const { return ro.tableau.is_identity(); }
    bool out_of_steps(const Rollout& ro) const { return ro.step > move_limit_; }
    std::string out_of_steps_text() const { return "Solution not found in clifford synthesis"; }
    std::size_t observation_size() const { return static_cast<std::size_t>(model_.network.input.cells); }

    void observe(Rollout& ro, std::span<std::uint64_t> out) {
        require(!model_.valid_perms.empty(), "Clifford model has no valid permutations");
        ro.r = ro.rng.below(model_.valid_perms.size());
        ro.inverted = ro.rng.coin();
        const Permutation& perm = model_.valid_perms[ro.r];
        require(perm.size() == out.size(), "CliffordNet: ", perm.size(), " cells for a network on ", out.size(),
                " cells");
        const auto all = ro.tableau.cells();
        for (std::size_t k = 0; k < perm.size(); ++k) {
            out[k] = all[checked_index(perm[k], all.size(), "Clifford tableau cells")];
        }
        if (ro.inverted) {
            inverse_cells_into(out, model_.transpose, inverse_);
            require(inverse_.size() == out.size(), "CliffordNet: ", inverse_.size(), " cells for a network on ",
                    out.size(), " cells");
            std::copy(inverse_.begin(), inverse_.end(), out.begin());
        }
    }
    std::span<const float> evaluate(std::span<const std::uint64_t> obs, std::size_t count, NetWorkspace& ws) const {
        return model_.network.forward_batch(obs, count, ws);
    }
    std::size_t outputs() const { return model_.network.outputs(); }

    // Applies output a of the network (a = len(ops) is the no-move output) and records the
    // gate: a direct-view op on the columns, to the front; an inverse-view op on the rows, to
    // the back.
    void act(Rollout& ro, std::span<const float> logits) const { apply(ro, first_argmax(logits)); }

    /// One step with output a (< outputs()), however chosen, in this step's frame.
    void apply(Rollout& ro, std::size_t a) const {
        ++ro.step;
        if (a == model_.ops.size()) return;
        const Permutation& act = at(model_.act_perms, ro.r, "Clifford action permutations");
        const Op& op = at(model_.ops, at(act, a, "Clifford action permutation"), "Clifford model ops");
        if (ro.inverted) {
            ro.tableau.apply_on_rows(op);
            ro.back.push_back(from_op_to_gate(op));
            ro.bound.add_back(ro.back.back());
        } else {
            ro.tableau.apply_on_columns(op);
            ro.front.push_back(from_op_to_gate(op));
            ro.bound.add_front(ro.front.back());
        }
    }

    /// For rescue rollouts (rollout/rescue.h): the state is the tableau.
    std::uint64_t state_hash(const Rollout& ro) const { return LogitCache<std::uint64_t>::hash(ro.tableau.cells()); }
    std::uint64_t successor_hash(const Rollout& ro, std::size_t a) {
        if (a == model_.ops.size()) return state_hash(ro);
        const Permutation& act = at(model_.act_perms, ro.r, "Clifford action permutations");
        const Op& op = at(model_.ops, at(act, a, "Clifford action permutation"), "Clifford model ops");
        next_ = ro.tableau;
        if (ro.inverted) {
            next_->apply_on_rows(op);
        } else {
            next_->apply_on_columns(op);
        }
        return LogitCache<std::uint64_t>::hash(next_->cells());
    }

    // A row op acts on the inverse's columns, so the back list enters reversed.
    Circuit take_circuit(Rollout& ro) const {
        ro.front.insert(ro.front.end(), ro.back.rbegin(), ro.back.rend());
        return std::move(ro.front);
    }
    std::optional<Key> key_of(const Circuit& c) const { return metrics_from_circuit(c, model_.qubits); }
    // What it has, and once a rollout has finished (before that only the starting bound
    // could prune, which no real rollout reaches), the least it must still add between its
    // two ends.
    Key lower_bound(const Rollout& ro, bool finished_one) {
        if (!finished_one) return ro.bound.key();
        if (!distances_) distances_.emplace(ro.tableau.n(), model_.ops);
        return key_with_remaining(ro.bound, ro.tableau, *distances_);
    }
    Key no_solution_bound() const { return BestCircuit::kBound; }

   private:
    const CliffordModelInfo& model_;
    const std::vector<std::uint64_t>& cells_;
    std::uint64_t move_limit_;
    std::vector<std::uint64_t> inverse_;
    std::optional<CliffordTableau> next_;  // scratch of successor_hash
    std::optional<CxDistances> distances_;  // of the model's edges, on the tableau's qubits
};

}  // namespace vestrel
