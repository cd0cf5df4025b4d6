/*
 * Loads a linear-function network from safetensors bytes and answers the engine's questions about
 * its instances. from_bytes tests the id, then the tensors, the layers and the shapes, and returns
 * a failure at the first that does not hold, so a service it returns has a known id and a network
 * that passed check_linear_model.
 */
#include "native/linear_function_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/error.h"
#include "linear_function/catalogue.h"
#include "linear_function/synthesis.h"
#include "models/safetensors.h"

namespace vestrel::train {

Result<LinearFunctionService> LinearFunctionService::from_bytes(Bytes weights, std::uint64_t model_id) {
    if (model_id >= LINEAR_MODEL_COUNT) {
        return fail("model_id must be in 0.." + std::to_string(LINEAR_MODEL_COUNT - 1) + ", got " +
                    std::to_string(model_id));
    }
    auto tensors = read_safetensors(weights);
    if (!tensors) return tensors.failure();
    auto model = std::make_unique<LinearModel>();
    for (const char* prefix : {"0", "2", "4"}) {
        auto layer = generate_linear(tensors.value(), prefix);
        if (!layer) return layer.failure();
        model->layers.push_back(std::move(layer).value());
    }
    // The product checks the shapes of its own build data as a precondition; here the bytes
    // come from the caller, so a misfit is the caller's mistake.
    try {
        check_linear_model(*model, model_id);
    } catch (const InternalError& misfit) {
        return fail(misfit.what());
    }
    return LinearFunctionService(std::move(model), model_id);
}

// Indexes without a test: from_bytes has already refused ids of LINEAR_MODEL_COUNT or more.
std::uint64_t LinearFunctionService::qubits() const { return LINEAR_MODEL_QUBITS[model_id_]; }

Result<std::monostate> LinearFunctionService::check(const Instance& x) const {
    return LinearFunctionSynthesis::check_input(model_id_, x);
}

// The observation already is the network input, so it is copied unchanged; out needs room for
// obs.size() floats.
void LinearFunctionService::features(std::span<const float> obs, std::span<float> out) const {
    std::copy(obs.begin(), obs.end(), out.begin());
}

}  // namespace vestrel::train
