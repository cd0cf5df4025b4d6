/*
 * Builds the model records of three services from text descriptions and per-model dictionaries.
 * `build_records` walks the descriptions and calls a service's lambda for each one; the lambda
 * looks up its tables by model name, parses the numbers and loads the network last, returning at
 * the first failure. That failure becomes one reported line and the walk goes on, so a bad
 * description costs only its own record. An InternalError from `get_ops` is not caught here and
 * ends the whole build.
 */
#include "common/models_from_python.h"

#include "common/get_ops.h"
#include "common/inverse_permutation.h"
#include "common/parse_u64.h"

namespace vestrel {
namespace {

// The largest qubit count whose Clifford tables (n*n transpose entries, 16*n*n biases) are
// worth allocating; every real Clifford model has at most 9 qubits.
constexpr std::uint64_t kMaxCliffordQubits = 1024;

// The result points into `d`, so it is valid only while that entry lives. Null means the key is
// absent; a key with empty text still gives a non-null pointer.
const std::string* find_key(const ModelDescription& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

/// The unsigned integer under `key`, `missing` when the key is absent.
Result<std::uint64_t> read_u64(const ModelDescription& d, const char* key, const char* missing) {
    // Two failures are possible: an absent key carries the caller's `missing` text, unreadable
    // text carries whatever `parse_u64` reports.
    const std::string* text = find_key(d, key);
    if (text == nullptr) return fail(missing);
    return parse_u64(*text);
}

// A missing topology is no error: the record then holds an empty string, the same as for a
// description that gives empty text.
std::string read_topology(const ModelDescription& d) {
    const std::string* text = find_key(d, "topology");
    return text == nullptr ? std::string() : *text;
}

// Points into the caller's dictionary without copying; the builders copy the table only once the
// whole record has succeeded.
template <class V>
const V* find_entry(const ByModelName<V>& by_name, const std::string& name) {
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : &it->second;
}

/// The procedure shared by the three services: every description in order, reported and
/// skipped when it cannot be used, the later of two records with one name kept.
template <class Info, class Build>
ByModelName<Info> build_records(const ModelDescriptions& model_info, const LineSink& report, Build build) {
    ByModelName<Info> records;
    for (const ModelDescription& d : model_info) {
        const std::string* name = find_key(d, "model_name");
        if (name == nullptr) {
            // Without a name there is no table to look up and no record key, so `build` is not
            // called.
            report("Error getting model_name");
            continue;
        }
        Result<Info> info = build(d, *name);
        if (info) {
            // Only a success reaches this line, so a later description that fails leaves an
            // earlier record of the same name in place.
            records.insert_or_assign(*name, std::move(info).value());
        } else {
            report("Error loading model infor for " + *name + ": " + info.error());
        }
    }
    return records;
}

}  // namespace

// Plain joining, with no cleanup of separators: "models" and "a" give "models/a.safetensors",
// while "models/" would give a double slash.
std::string model_file_path(const std::string& models_path, const std::string& name) {
    return models_path + "/" + name + ".safetensors";
}

// The network loads of permutation and Pauli-network records come first in their order of
// checks, but their failure is reported only when every other step succeeds. Loading has
// no effect besides its result, so it is done last here, which skips it for descriptions
// that fail anyway.

ByModelName<PermModelInfo> get_perm_models_from_python(const ModelDescriptions& model_info,
                                                       const ByModelName<std::vector<Edge>>& cmap,
                                                       const ByModelName<std::vector<Permutation>>& valid_perms,
                                                       const std::string& models_path, ModelFileTable files,
                                                       const LineSink& report) {
    // Capturing by reference is enough here, because `build_records` finishes all its calls to the
    // lambda before it returns.
    return build_records<PermModelInfo>(
        model_info, report, [&](const ModelDescription& d, const std::string& name) -> Result<PermModelInfo> {
            const auto* edges = find_entry(cmap, name);
            if (edges == nullptr) return fail("Mising coupling map");
            const auto* perms = find_entry(valid_perms, name);
            if (perms == nullptr) return fail("Mising valid perms");
            std::vector<Permutation> inverse;
            inverse.reserve(perms->size());
            for (const Permutation& p : *perms) inverse.push_back(inverse_permutation(p));
            // This test guards the dereference on the next line, where a null pointer would
            // otherwise be read.
            if (find_key(d, "qubits") == nullptr) return fail("Mising num qubits");
            Result<std::uint64_t> qubits = parse_u64(*find_key(d, "qubits"));
            if (!qubits) return qubits.failure();
            const std::string* hash = find_key(d, "coupling_map_hash");
            if (hash == nullptr) return fail("Missing coupling map hash");
            Result<std::uint64_t> steps = read_u64(d, "default_n_steps", "Missing default_n_steps");
            if (!steps) return steps.failure();
            Result<PermNet> network = load_perm_model(files, model_file_path(models_path, name));
            if (!network) return network.failure();
            // The tables are copied because the caller keeps its dictionaries; the locally built
            // inverse list and network are moved.
            return PermModelInfo{read_topology(d),      *edges,        *perms,         std::move(inverse),
                                 *hash,                 std::move(network).value(), qubits.value(), steps.value()};
        });
}

ByModelName<CliffordModelInfo> get_clifford_models_from_python(
    const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
    const ByModelName<std::vector<Permutation>>& valid_perms, const ByModelName<std::vector<Permutation>>& act_perms,
    const std::string& models_path, ModelFileTable files, const LineSink& report) {
    return build_records<CliffordModelInfo>(
        model_info, report, [&](const ModelDescription& d, const std::string& name) -> Result<CliffordModelInfo> {
            Result<std::uint64_t> qubits = read_u64(d, "qubits", "Mising num qubits");
            if (!qubits) return qubits.failure();
            const auto* gates = find_entry(act_gates, name);
            if (gates == nullptr) return fail("Mising action gates");
            // This runs before the permutation lookups, so a gate with too few qubits throws even
            // when a later table is missing too.
            std::vector<Op> ops = get_ops(*gates);
            const auto* actions = find_entry(act_perms, name);
            if (actions == nullptr) return fail("Mising action permutations");
            const auto* perms = find_entry(valid_perms, name);
            if (perms == nullptr) return fail("Mising valid permutations");
            const std::uint64_t n = qubits.value();
            // Must stay ahead of the transpose table: the limit keeps n * n at 1,048,576 or less,
            // whereas an unchecked n from the text could ask for a huge allocation or, from 2^32
            // on, overflow the product.
            if (n > kMaxCliffordQubits) return fail("Too many qubits for a Clifford model: " + std::to_string(n));
            std::vector<std::uint64_t> transpose;
            transpose.reserve(n * n);
            for (std::uint64_t i = 0; i < n; ++i) {
                // For n = 2 the table is 0, 2, 1, 3: cells 1 and 2 trade places and the diagonal
                // stays put.
                for (std::uint64_t j = 0; j < n; ++j) transpose.push_back(j * n + i);
            }
            Result<std::uint64_t> steps = read_u64(d, "default_n_steps", "Missing default_n_steps");
            if (!steps) return steps.failure();
            // The qubit count goes to the loader as well, unlike in the other two services, so it
            // must be parsed and limited first.
            Result<CliffordNet> network = load_clifford_model(files, model_file_path(models_path, name), n);
            if (!network) return network.failure();
            return CliffordModelInfo{read_topology(d),     std::move(ops), *perms,         *actions, std::move(transpose),
                                     std::move(network).value(), n,              steps.value()};
        });
}

// Follows the Clifford order of checks but builds no table sized by the qubit count, so it needs
// neither the transpose loop nor the qubit limit.
ByModelName<PauliNetworkModelInfo> get_pauli_models_from_python(
    const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
    const ByModelName<std::vector<Permutation>>& valid_perms, const ByModelName<std::vector<Permutation>>& act_perms,
    const std::string& models_path, ModelFileTable files, const LineSink& report) {
    return build_records<PauliNetworkModelInfo>(
        model_info, report, [&](const ModelDescription& d, const std::string& name) -> Result<PauliNetworkModelInfo> {
            Result<std::uint64_t> qubits = read_u64(d, "qubits", "Mising num qubits");
            if (!qubits) return qubits.failure();
            const auto* gates = find_entry(act_gates, name);
            if (gates == nullptr) return fail("Mising action gates");
            std::vector<Op> ops = get_ops(*gates);
            const auto* actions = find_entry(act_perms, name);
            if (actions == nullptr) return fail("Mising action permutations");
            const auto* perms = find_entry(valid_perms, name);
            if (perms == nullptr) return fail("Mising valid permutations");
            // Read before the step count, so a description lacking both is reported for its
            // horizon.
            Result<std::uint64_t> horizon = read_u64(d, "horizon", "Missing horizon value in model config.");
            if (!horizon) return horizon.failure();
            Result<std::uint64_t> steps = read_u64(d, "default_n_steps", "Missing default_n_steps");
            if (!steps) return steps.failure();
            Result<PermNet> network = load_pauli_model(files, model_file_path(models_path, name));
            if (!network) return network.failure();
            // Values are matched to fields by position, and qubits, steps and horizon share one
            // type, so swapping two of them would still compile.
            return PauliNetworkModelInfo{read_topology(d), std::move(ops),   *perms,          *actions,
                                         std::move(network).value(), qubits.value(), steps.value(), horizon.value()};
        });
}

}  // namespace vestrel
