#include "embedded/model_files.h"

#include <cstdint>

// VESTREL_<SERVICE>_MODEL_FILES(X): generated from models/catalog.json by
// cmake/embedded_models.cmake, one X(path, symbol) per file in model order.
#include "model_files_table.inc"

#define VESTREL_DECLARE_MODEL(path, symbol) extern "C" const unsigned char symbol##_begin[], symbol##_end[];
VESTREL_PERMUTATION_MODEL_FILES(VESTREL_DECLARE_MODEL)
VESTREL_PAULI_MODEL_FILES(VESTREL_DECLARE_MODEL)
VESTREL_CLIFFORD_MODEL_FILES(VESTREL_DECLARE_MODEL)
VESTREL_LINEAR_FUNCTION_MODEL_FILES(VESTREL_DECLARE_MODEL)
#undef VESTREL_DECLARE_MODEL

namespace vestrel {
namespace {

// The bytes stay where the linker put them; a table entry is a view of them.
Bytes embedded_bytes(const unsigned char* begin, const unsigned char* end) {
    const auto size = reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin);
    return Bytes(begin, static_cast<std::size_t>(size));
}

}  // namespace

#define VESTREL_MODEL_ENTRY(path, symbol) ModelFile{path, embedded_bytes(symbol##_begin, symbol##_end)},

ModelFileTable perm_model_files() {
    static const ModelFile PERM_MODEL_FILES[] = {VESTREL_PERMUTATION_MODEL_FILES(VESTREL_MODEL_ENTRY)};
    return PERM_MODEL_FILES;
}

ModelFileTable pauli_model_files() {
    static const ModelFile PAULI_MODEL_FILES[] = {VESTREL_PAULI_MODEL_FILES(VESTREL_MODEL_ENTRY)};
    return PAULI_MODEL_FILES;
}

ModelFileTable clifford_model_files() {
    static const ModelFile CLIFFORD_MODEL_FILES[] = {VESTREL_CLIFFORD_MODEL_FILES(VESTREL_MODEL_ENTRY)};
    return CLIFFORD_MODEL_FILES;
}

ModelFileTable linear_model_files() {
    static const ModelFile LINEAR_MODEL_FILES[] = {VESTREL_LINEAR_FUNCTION_MODEL_FILES(VESTREL_MODEL_ENTRY)};
    return LINEAR_MODEL_FILES;
}

#undef VESTREL_MODEL_ENTRY

}  // namespace vestrel
