#pragma once
/// `first_argmax`: how every synthesis service picks its action from the logits.
#include <cstddef>
#include <span>

namespace vestrel {

/// The index of the first largest logit: an entry replaces the best so far only when it
/// is strictly greater, so ties keep the lowest index and a NaN never wins (nor is a NaN
/// at index 0 ever replaced). Requires: !logits.empty() (InternalError).
std::size_t first_argmax(std::span<const float> logits);

}  // namespace vestrel
