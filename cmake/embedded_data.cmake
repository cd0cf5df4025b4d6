# The data linked into the extension: one static library, `vestrel_embedded`, built from
# the accessors in src/embedded and the assembler sources that carry the bytes of the
# files under models/. Each kind of build data has its own file here:
#   cmake/embedded_routing.cmake  the routing policy table
#   cmake/embedded_models.cmake   the synthesis model files
# and appends to VESTREL_EMBEDDED_SOURCES.
set(VESTREL_EMBEDDED_SOURCES "")
file(GLOB VESTREL_EMBEDDED_ACCESSORS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/embedded/*.cc)
list(APPEND VESTREL_EMBEDDED_SOURCES ${VESTREL_EMBEDDED_ACCESSORS})
foreach(part routing models)
    if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/embedded_${part}.cmake)
        include(${PROJECT_SOURCE_DIR}/cmake/embedded_${part}.cmake)
    endif()
endforeach()
if(NOT VESTREL_EMBEDDED_SOURCES)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/embedded/empty.cc" "// no build data yet\n")
    list(APPEND VESTREL_EMBEDDED_SOURCES "${CMAKE_CURRENT_BINARY_DIR}/embedded/empty.cc")
endif()

add_library(vestrel_embedded STATIC ${VESTREL_EMBEDDED_SOURCES})
target_link_libraries(vestrel_embedded PUBLIC vestrel_core)
