# The routing policy table: models/routing/policy.f32, 37,136 little-endian float32
# (W1 128x256, b1 256, W2 256x16, b2 16), read through src/embedded/routing_policy.h.
vestrel_embed_file(VESTREL_EMBEDDED_SOURCES vestrel_routing_policy ${PROJECT_SOURCE_DIR}/models/routing/policy.f32)

# Tool for tuning and evaluating policy tables with the real core (training/routing/).
if(VESTREL_BUILD_TOOLS)
    add_executable(routing_policy_eval ${PROJECT_SOURCE_DIR}/training/routing/policy_eval.cc)
    target_link_libraries(routing_policy_eval PRIVATE vestrel_core)
endif()
if(VESTREL_BUILD_TOOLS)
    # Many tables x many circuits on one thread, for training (training/train_routing.py).
    add_executable(routing_policy_batch ${PROJECT_SOURCE_DIR}/training/routing/policy_batch.cc)
    target_link_libraries(routing_policy_batch PRIVATE vestrel_core)
    target_compile_options(routing_policy_batch PRIVATE -Wall -Wextra -Wpedantic)
endif()
