#pragma once
/// The routing policy table linked into the extension.
#include <span>

namespace vestrel {

/// The embedded table as floats, W1, b1, W2, b2 back to back. Its size is whatever the
/// build linked in; RoutingPolicy::from_table checks it before use.
std::span<const float> routing_policy_table();

}  // namespace vestrel
