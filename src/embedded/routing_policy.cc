#include "embedded/routing_policy.h"

#include <bit>
#include <cstddef>

extern "C" const unsigned char vestrel_routing_policy_begin[];
extern "C" const unsigned char vestrel_routing_policy_end[];

namespace vestrel {

static_assert(std::endian::native == std::endian::little, "the policy table is stored little-endian");

std::span<const float> routing_policy_table() {
    // The assembler rule aligns the data to 64 bytes, so it can be read as floats in place.
    const auto bytes = static_cast<std::size_t>(vestrel_routing_policy_end - vestrel_routing_policy_begin);
    return {reinterpret_cast<const float*>(vestrel_routing_policy_begin), bytes / sizeof(float)};
}

}  // namespace vestrel
