# The routing policy table: models/routing/policy.f32, 37,136 little-endian float32
# (W1 128x256, b1 256, W2 256x16, b2 16), read through src/embedded/routing_policy.h.
vestrel_embed_file(VESTREL_EMBEDDED_SOURCES vestrel_routing_policy ${PROJECT_SOURCE_DIR}/models/routing/policy.f32)
