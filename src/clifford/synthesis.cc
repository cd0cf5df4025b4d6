#include "clifford/synthesis.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/metrics_bound.h"
#include "clifford/remaining_bound.h"
#include "common/error.h"
#include "common/models_from_python.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"

namespace vestrel {
namespace {

// Work buffers of a rollout, reused across the rollouts of one `run`.
struct RolloutBuffers {
    NetWorkspace net;
    std::vector<std::uint64_t> observation, inverse;
};

Result<std::vector<Gate>> rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells, Rng& rng,
                                  RolloutBuffers& buffers, Interrupt& interrupt) {
    CliffordTableau tableau(std::move(cells));
    std::vector<Gate> front, back;
    for (std::uint64_t step = 0; !tableau.is_identity(); ++step) {
        if (step > model.default_n_steps) return fail("Solution not found in clifford synthesis");
        if (interrupt.requested()) return interrupted();
        require(!model.valid_perms.empty(), "Clifford model has no valid permutations");
        // The symmetry is drawn before the coin.
        const std::uint64_t r = rng.below(model.valid_perms.size());
        const bool inverted = rng.coin();

        const Permutation& perm = model.valid_perms[r];
        const auto all = tableau.cells();
        buffers.observation.resize(perm.size());
        for (std::size_t k = 0; k < perm.size(); ++k) {
            buffers.observation[k] = all[checked_index(perm[k], all.size(), "Clifford tableau cells")];
        }
        std::span<const std::uint64_t> view = buffers.observation;
        if (inverted) {
            inverse_cells_into(buffers.observation, model.transpose, buffers.inverse);
            view = buffers.inverse;
        }
        const std::size_t a = first_argmax(model.network.forward(view, buffers.net));
        if (a == model.ops.size()) continue;  // the no-move output

        const Permutation& act = at(model.act_perms, r, "Clifford action permutations");
        const Op& op = at(model.ops, at(act, a, "Clifford action permutation"), "Clifford model ops");
        if (inverted) {
            tableau.apply_on_rows(op);
            back.push_back(from_op_to_gate(op));
        } else {
            tableau.apply_on_columns(op);
            front.push_back(from_op_to_gate(op));
        }
    }
    // A row op acts on the inverse's columns, so the back list enters reversed.
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

// At most this many rollouts of a run are stepped together; the next one starts when one ends.
constexpr std::size_t kMaxLive = 16;

// A rollout of `run`, stepped in lockstep with the others. It draws only from its own
// generator, in the order of `rollout`: the symmetry, then the coin, nothing once solved.
struct LiveRollout {
    LiveRollout(std::uint64_t index, std::uint64_t seed, const std::vector<std::uint64_t>& cells)
        : index(index), rng(seed), tableau(cells), bound(static_cast<std::size_t>(tableau.n())) {}

    std::uint64_t index;  // its place among the run's rollouts: the earlier wins ties
    Rng rng;
    CliffordTableau tableau;
    std::vector<Gate> front, back;
    // Applying an op checks its qubits against the tableau's, so the bound never refuses one.
    MetricsBound bound;
    std::uint64_t step = 0;
    std::uint64_t r = 0;    // this step's symmetry
    bool inverted = false;  // and view
};

// The best finished rollout by (key, index): the order in which `run` rollouts would replace
// one another if they ran one after another, keeping a later one only when strictly better.
class BestRollout {
   public:
    /// Whether a rollout with this key and index would be kept.
    bool beaten_by(const CircuitMetrics& key, std::uint64_t index) const {
        return std::tie(key, index) < std::tie(key_, index_);
    }
    void offer(std::vector<Gate>&& gates, const CircuitMetrics& key, std::uint64_t index) {
        if (!beaten_by(key, index)) return;
        key_ = key;
        index_ = index;
        circuit_ = std::move(gates);
    }
    std::optional<std::vector<Gate>>& circuit() { return circuit_; }

   private:
    // Nothing at or above the bound is ever kept, whatever its index.
    CircuitMetrics key_ = BestCircuit::kBound;
    std::uint64_t index_ = 0;
    std::optional<std::vector<Gate>> circuit_;
};

// Draws this step's symmetry and view and writes what the network sees into `out`.
void observe(const CliffordModelInfo& model, LiveRollout& ro, std::vector<std::uint64_t>& inverse,
             std::span<std::uint64_t> out) {
    require(!model.valid_perms.empty(), "Clifford model has no valid permutations");
    ro.r = ro.rng.below(model.valid_perms.size());
    ro.inverted = ro.rng.coin();
    const Permutation& perm = model.valid_perms[ro.r];
    require(perm.size() == out.size(), "CliffordNet: ", perm.size(), " cells for a network on ", out.size(),
            " cells");
    const auto all = ro.tableau.cells();
    for (std::size_t k = 0; k < perm.size(); ++k) {
        out[k] = all[checked_index(perm[k], all.size(), "Clifford tableau cells")];
    }
    if (ro.inverted) {
        inverse_cells_into(out, model.transpose, inverse);
        require(inverse.size() == out.size(), "CliffordNet: ", inverse.size(), " cells for a network on ",
                out.size(), " cells");
        std::copy(inverse.begin(), inverse.end(), out.begin());
    }
}

// Applies output a of the network (a = len(ops) is the no-move output) and records the gate.
void act(const CliffordModelInfo& model, LiveRollout& ro, std::size_t a) {
    ++ro.step;
    if (a == model.ops.size()) return;
    const Permutation& act = at(model.act_perms, ro.r, "Clifford action permutations");
    const Op& op = at(model.ops, at(act, a, "Clifford action permutation"), "Clifford model ops");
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

}  // namespace

CliffordSynthesis::CliffordSynthesis(const ModelDescriptions& model_info,
                                     const ByModelName<std::vector<ActionGateEntry>>& act_gates,
                                     const ByModelName<std::vector<Permutation>>& valid_perms,
                                     const ByModelName<std::vector<Permutation>>& act_perms,
                                     const std::string& models_path, ModelFileTable files, const LineSink& report)
    : models_(get_clifford_models_from_python(model_info, act_gates, valid_perms, act_perms, models_path, files,
                                              report)) {}

CliffordSynthesis::CliffordSynthesis(ByModelName<CliffordModelInfo> models) : models_(std::move(models)) {}

Result<const CliffordModelInfo*> CliffordSynthesis::get_model(std::string_view model_id) const {
    const auto it = models_.find(std::string(model_id));
    if (it == models_.end()) return fail("Model " + std::string(model_id) + " not found");
    return &it->second;
}

Result<std::vector<Gate>> clifford_rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells,
                                           Rng& rng, Interrupt& interrupt) {
    RolloutBuffers buffers;
    return rollout(model, std::move(cells), rng, buffers, interrupt);
}

Result<std::vector<Gate>> CliffordSynthesis::synthesize(std::string_view model_id, std::vector<std::uint64_t> cells,
                                                        Rng& rng, Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    return clifford_rollout(*model.value(), std::move(cells), rng, interrupt);
}

Result<std::vector<Gate>> CliffordSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                                 const std::vector<std::uint64_t>& cells, Rng& rng,
                                                 RolloutWork* work, Interrupt& interrupt) const {
    const auto found = get_model(model_id);
    if (!found) return found.failure();
    const CliffordModelInfo& model = *found.value();
    const std::size_t nn = static_cast<std::size_t>(model.network.input.cells);
    const std::size_t width = model.network.outputs();

    // The rollouts are stepped together and their observations evaluated as one batch, so
    // each weight is read once per step for all of them. Rollout i draws from a generator
    // seeded by the caller's i-th draw, so the result is the best of the rollouts as if each
    // had run alone, one after another. A rollout is abandoned once its key bound shows it
    // can no longer beat the best finished one: every field of its bound (what it has, plus
    // the least its tableau still needs) is at most the finished circuit's, so its final key
    // could not be below that one either.
    std::vector<LiveRollout> live;
    BestRollout best;
    std::optional<CxDistances> distances;  // of the model's edges, on the tableau's qubits
    std::uint64_t started = 0;
    std::vector<std::uint64_t> observations, inverse;
    NetWorkspace ws;
    for (;;) {
        if (interrupt.requested()) return interrupted();
        for (; live.size() < kMaxLive && started < num_runs; ++started) live.emplace_back(started, rng.split_seed(), cells);
        std::size_t kept = 0;
        for (LiveRollout& ro : live) {
            if (ro.tableau.is_identity()) {
                // A row op acts on the inverse's columns, so the back list enters reversed.
                ro.front.insert(ro.front.end(), ro.back.rbegin(), ro.back.rend());
                const CircuitMetrics key = metrics_from_circuit(ro.front, model.qubits);
                best.offer(std::move(ro.front), key, ro.index);
                continue;
            }
            if (ro.step > model.default_n_steps) continue;       // no solution within the step limit
            if (!best.beaten_by(ro.bound.key(), ro.index)) continue;  // can no longer win
            // Nor, once a rollout has finished, with the least it must still add between its
            // two ends (before that, only the starting bound, which no real rollout reaches).
            if (best.circuit()) {
                if (!distances) distances.emplace(ro.tableau.n(), model.ops);
                if (!best.beaten_by(key_with_remaining(ro.bound, ro.tableau, *distances), ro.index)) continue;
            }
            if (&live[kept] != &ro) live[kept] = std::move(ro);
            ++kept;
        }
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(kept), live.end());
        if (live.empty()) {
            if (started == num_runs) break;
            continue;
        }
        observations.resize(live.size() * nn);
        for (std::size_t b = 0; b < live.size(); ++b) {
            observe(model, live[b], inverse, std::span<std::uint64_t>(observations.data() + b * nn, nn));
        }
        const std::span<const float> logits = model.network.forward_batch(observations, live.size(), ws);
        if (work != nullptr) {
            ++work->batches;
            work->rows += live.size();
        }
        for (std::size_t b = 0; b < live.size(); ++b) {
            act(model, live[b], first_argmax(logits.subspan(b * width, width)));
        }
    }
    if (!best.circuit()) return fail("No solution found in " + std::to_string(num_runs) + " clifford synthesis runs.");
    return std::move(*best.circuit());
}

}  // namespace vestrel
