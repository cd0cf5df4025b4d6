#pragma once
/// The model files linked into the extension (see cmake/embedded_models.cmake), referenced
/// in place. Only the extension and the tests link these; the core takes tables as
/// arguments.
#include "models/model_file.h"

namespace vestrel {

/// PERM_MODEL_FILES: the 4 permutation models, paths "/models/permutation-ai-models/...".
ModelFileTable perm_model_files();
/// PAULI_MODEL_FILES: the 7 Pauli-network models, paths "/models/pauli-ai-models/...".
ModelFileTable pauli_model_files();
/// CLIFFORD_MODEL_FILES: the 27 Clifford models, paths "/models/clifford-ai-models/...".
ModelFileTable clifford_model_files();
/// LINEAR_MODEL_FILES: the 29 linear-function models in model_id order; their paths
/// ("/models/linear-function-models/...") are informational only.
ModelFileTable linear_model_files();

}  // namespace vestrel
