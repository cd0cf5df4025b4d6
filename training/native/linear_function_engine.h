#pragma once
/// The linear-function service as `Engine` drives it: one catalogue model (`model_id`) whose
/// network comes from weight bytes. An instance is the n*n matrix, row-major, of 0.0 / 1.0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/result.h"
#include "linear_function/models.h"
#include "linear_function/policy.h"
#include "models/model_file.h"
#include "native/engine.h"

namespace vestrel::train {

class LinearFunctionService {
   public:
    using Policy = LinearFunctionPolicy;
    using Instance = std::vector<float>;

    /// The network of catalogue entry `model_id` from a safetensors image: a failure text
    /// for an unknown model, unreadable bytes, a missing tensor or a shape that does not fit.
    static Result<LinearFunctionService> from_bytes(Bytes weights, std::uint64_t model_id);

    std::uint64_t model_id() const { return model_id_; }
    std::uint64_t qubits() const;
    Result<std::monostate> check(const Instance& x) const;
    Policy policy(const Instance& x, std::optional<std::uint64_t> step_limit) const {
        return Policy(*model_, model_id_, x, step_limit);
    }
    std::size_t features() const { return static_cast<std::size_t>(qubits() * qubits()); }
    void features(std::span<const float> obs, std::span<float> out) const;

   private:
    LinearFunctionService(std::unique_ptr<LinearModel> model, std::uint64_t model_id)
        : model_(std::move(model)), model_id_(model_id) {}
    // On the heap: policies hold a reference, and the service moves into its engine.
    std::shared_ptr<const LinearModel> model_;
    std::uint64_t model_id_;
};

using LinearFunctionEngine = Engine<LinearFunctionService>;

}  // namespace vestrel::train
