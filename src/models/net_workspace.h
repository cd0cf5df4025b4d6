#pragma once
/// `NetWorkspace`: reusable work vectors for evaluating a network without allocating.
#include <cstdint>
#include <vector>

namespace vestrel {

/// Scratch space for the `*_into`-style forward overloads. One workspace serves any
/// network; it grows to the widest layer seen and is never shrunk. Not shared between
/// threads (each rollout thread keeps its own).
struct NetWorkspace {
    std::vector<float> a, b;             // activations, ping-ponged between layers
    std::vector<std::uint32_t> nonzero;  // indices of nonzero activations after a ReLU
    std::vector<std::uint64_t> active;   // active inputs of a 0/1 observation
    std::vector<float> logits;           // the outputs of a batch evaluated one by one
};

}  // namespace vestrel
