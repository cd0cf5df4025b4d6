#pragma once
/// The per-model records of the three services with named models, built from the
/// model descriptions that arrive from Python (see models_from_python.h).
#include <cstdint>
#include <string>
#include <vector>

#include "common/model_description.h"
#include "common/op.h"
#include "models/clifford_net.h"
#include "models/perm_net.h"

namespace vestrel {

struct PermModelInfo {
    std::string topology;
    std::vector<Edge> edges;
    std::vector<Permutation> valid_perms;
    std::vector<Permutation> inverse_perms;  // inverse_permutation of each valid one, same order
    std::string coupling_map_hash;
    PermNet network;
    std::uint64_t qubits;
    std::uint64_t default_n_steps;
};

struct CliffordModelInfo {
    std::string topology;
    std::vector<Op> ops;
    std::vector<Permutation> valid_perms;  // each reorders the n*n tableau cells
    std::vector<Permutation> act_perms;    // act_perms[i] maps an output index to an index into ops
    std::vector<std::uint64_t> transpose;  // entry i*n + j is j*n + i
    CliffordNet network;
    std::uint64_t qubits;
    std::uint64_t default_n_steps;
};

struct PauliNetworkModelInfo {
    std::string topology;
    std::vector<Op> ops;
    std::vector<Permutation> valid_perms;
    std::vector<Permutation> act_perms;
    PermNet network;
    std::uint64_t qubits;
    std::uint64_t default_n_steps;
    std::uint64_t horizon;
};

}  // namespace vestrel
