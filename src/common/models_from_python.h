#pragma once
/// Model descriptions from Python to model records.
///
/// Each builder takes the descriptions in order. A description without "model_name" is
/// reported as "Error getting model_name"; one whose record cannot be built as
/// "Error loading model infor for " + name + ": " + text; both through `report`, and the
/// description is skipped. A later record replaces an earlier one of the same name.
/// Only a broken precondition (an action gate with too few qubits) throws InternalError.
/// Model files are looked up in `files` as models_path + "/" + name + ".safetensors".
#include <string>
#include <vector>

#include "common/line_sink.h"
#include "common/model_description.h"
#include "common/model_records.h"
#include "models/model_file.h"

namespace vestrel {

/// Model file path of a model name: models_path + "/" + name + ".safetensors", verbatim.
std::string model_file_path(const std::string& models_path, const std::string& name);

ByModelName<PermModelInfo> get_perm_models_from_python(const ModelDescriptions& model_info,
                                                       const ByModelName<std::vector<Edge>>& cmap,
                                                       const ByModelName<std::vector<Permutation>>& valid_perms,
                                                       const std::string& models_path, ModelFileTable files,
                                                       const LineSink& report);

ByModelName<CliffordModelInfo> get_clifford_models_from_python(
    const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
    const ByModelName<std::vector<Permutation>>& valid_perms, const ByModelName<std::vector<Permutation>>& act_perms,
    const std::string& models_path, ModelFileTable files, const LineSink& report);

ByModelName<PauliNetworkModelInfo> get_pauli_models_from_python(
    const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
    const ByModelName<std::vector<Permutation>>& valid_perms, const ByModelName<std::vector<Permutation>>& act_perms,
    const std::string& models_path, ModelFileTable files, const LineSink& report);

}  // namespace vestrel
