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

/// The description of `model` alone, with the step limit `steps` in place of the catalogue's
/// ("" keeps it); empty when the model is not among the shipped ones.
inline ModelDescriptions description_of(const ShippedInputs& all, const std::string& model,
                                        const std::string& steps = "") {
    ModelDescriptions info;
    for (ModelDescription d : all.info) {
        if (d.at("model_name") != model) continue;
        if (!steps.empty()) d["default_n_steps"] = steps;
        info.push_back(d);
    }
    return info;
}

}  // namespace vestrel::fixtures
