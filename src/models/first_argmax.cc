#include "models/first_argmax.h"

#include "common/error.h"

namespace vestrel {

std::size_t first_argmax(std::span<const float> logits) {
    require(!logits.empty(), "first_argmax: no logits");
    std::size_t best = 0;
    for (std::size_t i = 1; i < logits.size(); ++i) {
        // A comparison with a NaN is false either way, so a NaN neither wins nor loses
        // its place once it is the best.
        if (logits[i] > logits[best]) best = i;
    }
    return best;
}

}  // namespace vestrel
