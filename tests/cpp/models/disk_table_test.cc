/*
 * Checks that a table filled from files on disk serves a model loader under the paths given when
 * each file was added. Adding a file asks only that it can be read: the malformed one is accepted
 * here and fails later, when a network is loaded from it.
 */
#include "models/disk_table.h"

#include <gtest/gtest.h>

#include "models/perm_net.h"

namespace vestrel {
namespace {

TEST(DiskModelTable, ServesFilesFromDiskUnderTheirLookupPaths) {
    const std::string corpus = std::string(VESTREL_SOURCE_DIR) + "/fuzz/corpus/safetensors/";
    DiskModelTable disk;
    ASSERT_TRUE(disk.add("/m/a.safetensors", corpus + "mlp_valid.safetensors"));
    ASSERT_TRUE(disk.add("/m/b.safetensors", corpus + "not_json.safetensors"));
    auto missing = disk.add("/m/c.safetensors", corpus + "no_such_file.safetensors");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot read model file: " + corpus + "no_such_file.safetensors");
    // The failed add leaves no entry behind, so only the two readable files count.
    EXPECT_EQ(disk.table().size(), 2u);
    EXPECT_TRUE(load_pauli_model(disk.table(), "/m/a.safetensors"));
    EXPECT_EQ(load_pauli_model(disk.table(), "/m/c.safetensors").error(), "Model not found: /m/c.safetensors");
    EXPECT_FALSE(load_pauli_model(disk.table(), "/m/b.safetensors"));
}

}  // namespace
}  // namespace vestrel
