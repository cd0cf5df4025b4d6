#include "permutation/synthesis.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/error.h"
#include "common/two_sided_depth.h"
#include "common/models_from_python.h"
#include "models/first_argmax.h"
#include "permutation/metrics.h"
#include "permutation/permutation.h"
#include "permutation/quoted.h"

namespace vestrel {

namespace {

// The caller's bound on the best key: a solution must beat it to be kept at all.
constexpr SwapMetrics NO_SOLUTION_YET{10'000'000, 10'000'000};

bool is_identity(const Permutation& data) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (data[k] != k) return false;
    }
    return true;
}

// For a true permutation the stable sort by value reduces to q[p[i]] = i.
void invert_in_place(Permutation& data, Permutation& scratch) {
    scratch.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) scratch[data[i]] = i;
    data.swap(scratch);
}

// One rollout; with a cutoff, abandoned (as a failure) once its SWAPs so far show that it
// cannot end strictly below the cutoff key.
Result<std::vector<Edge>> rollout(const PermModelInfo& model, Permutation data, Rng& rng,
                                  const std::optional<SwapMetrics>& cutoff, Interrupt& interrupt) {
    const std::uint64_t n = model.qubits;
    std::vector<Edge> front, back;
    if (n == 0) return front;
    if (auto fits = check_permutation(data, n); !fits) throw InternalError(fits.error());
    // The circuit is back + reversed(front): the back list grows its start, the front list
    // its end. Depth and count only grow, so they bound the finished circuit's from below.
    TwoSidedDepth depth(static_cast<std::size_t>(n));
    require(model.inverse_perms.size() == model.valid_perms.size(),
            "permutation model has a different number of valid and inverse permutations");

    const std::uint64_t edge_count = model.edges.size();
    Permutation obs(n, 0), scratch;
    std::vector<std::uint64_t> active(n, 0);
    NetWorkspace workspace;
    bool inverted = false;
    for (std::uint64_t step = 0;; ++step) {
        if (is_identity(data)) break;
        // Checked after the identity test: a permutation solved by move limit + 1 counts.
        if (step > model.default_n_steps) return fail("Solution not found in permutation synthesis");
        if (interrupt.requested()) return interrupted();
        if (cutoff && !(SwapMetrics{depth.depth(), front.size() + back.size()} < *cutoff)) {
            return fail("Rollout can no longer beat the best one");
        }

        require(!model.valid_perms.empty(), "permutation model has no valid permutations to draw from");
        const std::uint64_t r = rng.below(model.valid_perms.size());
        if (rng.coin()) {
            invert_in_place(data, scratch);
            inverted = !inverted;
        }
        const Permutation& p = model.valid_perms[r];
        const Permutation& q = model.inverse_perms[r];
        if (p.size() != n || q.size() != n) {
            throw InternalError("valid permutation " + std::to_string(r) + " has " + std::to_string(p.size()) +
                                " entries for a model of " + std::to_string(n) + " qubits");
        }
        for (std::uint64_t j = 0; j < n; ++j) {
            const std::uint64_t value = data[checked_index(q[j], n, "permutation data")];
            obs[j] = checked_index(p[value], n, "observed permutation");
            active[j] = j * n + obs[j];
        }

        const std::size_t a = first_argmax(model.network.forward_perm(active, workspace));
        if (a != edge_count) {
            const auto [u, v] = at(model.edges, a, "coupling edges (network output)");
            if (u != v) {
                const std::uint64_t u2 = checked_index(at(p, u, "valid permutation (edge qubit)"), n, "qubits");
                const std::uint64_t v2 = checked_index(at(p, v, "valid permutation (edge qubit)"), n, "qubits");
                (inverted ? back : front).emplace_back(u2, v2);
                inverted ? depth.add_front(u2, v2) : depth.add_back(u2, v2);
                std::swap(data[u2], data[v2]);
            }
        }
    }
    // Moves on the inverted permutation compose on its other side: the back list comes
    // first in recording order, then the front list reversed.
    back.insert(back.end(), front.rbegin(), front.rend());
    return back;
}

}  // namespace

Result<std::vector<Edge>> synthesize_permutation(const PermModelInfo& model, Permutation data, Rng& rng,
                                                 Interrupt& interrupt) {
    return rollout(model, std::move(data), rng, std::nullopt, interrupt);
}

std::string permutation_metrics_failure_line(std::string_view error) {
    return "Something went wrong getting permutation metrics: " + quoted(error);
}

PermutationSynthesis::PermutationSynthesis(const ModelDescriptions& model_info,
                                           const ByModelName<std::vector<Edge>>& cmap,
                                           const ByModelName<std::vector<Permutation>>& valid_perms,
                                           const std::string& models_path, ModelFileTable files, LineSink sink)
    : models_(get_perm_models_from_python(model_info, cmap, valid_perms, models_path, files, sink)),
      sink_(std::move(sink)) {}

PermutationSynthesis::PermutationSynthesis(ByModelName<PermModelInfo> models, LineSink sink)
    : models_(std::move(models)), sink_(std::move(sink)) {}

Result<const PermModelInfo*> PermutationSynthesis::get_model(std::string_view model_id) const {
    const auto it = models_.find(std::string(model_id));
    if (it == models_.end()) return fail("Model " + std::string(model_id) + " not found");
    return &it->second;
}

Result<std::monostate> PermutationSynthesis::check_data(std::string_view model_id,
                                                        std::span<const std::uint64_t> data) const {
    const auto model = get_model(model_id);
    // A model of 0 qubits takes any data and answers with no SWAPs.
    if (!model || model.value()->qubits == 0) return std::monostate{};
    return check_permutation(data, model.value()->qubits);
}

Result<std::vector<Edge>> PermutationSynthesis::synthesize(std::string_view model_id,
                                                           std::span<const std::uint64_t> data, Rng& rng,
                                                           Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    return synthesize_permutation(*model.value(), Permutation(data.begin(), data.end()), rng, interrupt);
}

Result<std::vector<Edge>> PermutationSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                                    std::span<const std::uint64_t> data, Rng& rng,
                                                    Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    const PermModelInfo& info = *model.value();

    std::optional<std::vector<Edge>> best;
    SwapMetrics best_key = NO_SOLUTION_YET;
    for (std::uint64_t run = 0; run < num_runs; ++run) {
        if (interrupt.requested()) return interrupted();
        // Each rollout draws from its own generator, so what it draws does not depend on how
        // far the earlier ones ran before they were cut. Ties keep the earlier rollout: a
        // later one must end strictly below the best key.
        Rng own(rng.split_seed());
        auto solution = rollout(info, Permutation(data.begin(), data.end()), own, best_key, interrupt);
        if (!solution) {
            if (solution.interrupted()) return solution.failure();
            continue;
        }
        const auto key = permutation_metrics(solution.value(), info.qubits);
        if (!key) {
            if (sink_) sink_(permutation_metrics_failure_line(key.error()));
            continue;
        }
        if (key.value() < best_key) {
            best_key = key.value();
            best = std::move(solution).value();
        }
    }
    if (!best) return fail("No solution found in " + std::to_string(num_runs) + " permutation synthesis runs.");
    return std::move(*best);
}

}  // namespace vestrel
