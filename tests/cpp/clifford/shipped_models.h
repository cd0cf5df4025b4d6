#pragma once
// The Clifford and Pauli-network services over the trained model files linked into the
// extension, with the descriptions, action gates and permutations of models/catalog.json.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/model_description.h"

namespace vestrel::fixtures {

struct ShippedInputs {
    ModelDescriptions info;
    ByModelName<std::vector<ActionGateEntry>> act_gates;
    ByModelName<std::vector<Permutation>> valid_perms, act_perms;
    std::string models_path;
};

/// The catalogue entries of `service` ("clifford" or "pauli") marked trained.
inline ShippedInputs shipped_inputs(const std::string& service) {
    std::ifstream in(std::filesystem::path(VESTREL_SOURCE_DIR) / "models" / "catalog.json");
    const auto cat = nlohmann::json::parse(in).at(service);
    ShippedInputs x;
    x.models_path = "/models/" + cat.at("directory").get<std::string>();
    for (const auto& [file, e] : cat.at("files").items()) {
        if (!e.value("trained", false)) continue;
        const ModelDescription info = e.at("model_info").get<ModelDescription>();
        const std::string name = info.at("model_name");
        x.info.push_back(info);
        std::vector<ActionGateEntry> gates;
        for (const auto& g : e.at("act_gates")) {
            gates.emplace_back(g.at(0).get<std::string>(), g.at(1).get<std::vector<std::uint64_t>>());
        }
        x.act_gates[name] = gates;
        x.valid_perms[name] = e.at("valid_perms").get<std::vector<Permutation>>();
        x.act_perms[name] = e.at("act_perms").get<std::vector<Permutation>>();
    }
    return x;
}

}  // namespace vestrel::fixtures
