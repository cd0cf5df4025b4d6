// perm_eval: measures a permutation weight file with the real synthesis code, built from
// a model description exactly as the Python constructor receives it.
//
//   perm_eval <description.json> <weights.safetensors> <num_runs> <seed>
//   description: {"model_info": {text: text}, "cmap": [[a, b], ...], "valid_perms": [[...], ...]}
//   stdin:  one permutation per line (n integers)
//   stdout: one line per permutation: "depth swaps a b a b ..." of run(num_runs), or
//           "fail <text>"
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/rng.h"
#include "models/disk_table.h"
#include "permutation/metrics.h"
#include "permutation/synthesis.h"

using namespace vestrel;

// Builds a synthesis service holding one model from the description and the weight file, then
// answers permutations from stdin one line at a time. Each row is checked, synthesised and
// measured before its result is printed, and one generator runs through the whole input, so a
// row's result can depend on the rows before it. A failed synthesis costs only its own line, while
// any other error ends the program with code 1.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: perm_eval <description.json> <weights> <num_runs> <seed>\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        const auto desc = nlohmann::json::parse(in);
        ModelDescription info;
        // Values must be JSON strings: a bare 5 instead of "5" throws here.
        for (const auto& [k, v] : desc.at("model_info").items()) info[k] = v.get<std::string>();
        const std::string name = info.at("model_name");
        const std::string models_path = "/models/permutation-ai-models";
        DiskModelTable files;
        // The key is built from the same models_path and name that the service receives, so they
        // must change together; the weights themselves come from argv[2].
        if (auto added = files.add(models_path + "/" + name + ".safetensors", argv[2]); !added)
            throw std::runtime_error(added.error());
        ByModelName<std::vector<Edge>> cmap;
        for (const auto& e : desc.at("cmap")) cmap[name].emplace_back(e.at(0).get<std::uint64_t>(), e.at(1).get<std::uint64_t>());
        ByModelName<std::vector<Permutation>> valid;
        for (const auto& p : desc.at("valid_perms")) valid[name].push_back(p.get<Permutation>());
        std::string problems;
        // The callback holds problems by reference, so the string must outlive the service.
        const PermutationSynthesis service({info}, cmap, valid, models_path, files.table(),
                                           [&](std::string_view line) { problems += std::string(line) + "\n"; });
        if (!problems.empty()) throw std::runtime_error(problems);
        const std::uint64_t runs = std::stoull(argv[3]);
        Rng rng(std::stoull(argv[4]));
        std::string line;
        while (std::getline(std::cin, line)) {
            std::stringstream row(line);
            std::vector<std::uint64_t> data;
            // Reading stops at the first token that is not a number: "2 0 x 1" gives {2, 0}, and a
            // blank line gives an empty row.
            for (std::uint64_t v; row >> v;) data.push_back(v);
            if (auto ok = service.check_data(name, data); !ok) throw std::runtime_error(ok.error());
            auto result = service.run(name, runs, data, rng);
            if (!result) {
                // One line is still printed, which keeps output lines matched to input lines.
                std::printf("fail %s\n", result.error().c_str());
                continue;
            }
            const auto metrics = permutation_metrics(result.value(), data.size());
            if (!metrics) throw std::runtime_error(metrics.error());
            std::printf("%llu %llu", static_cast<unsigned long long>(metrics.value().depth),
                        static_cast<unsigned long long>(metrics.value().count));
            for (const auto& [a, b] : result.value())
                std::printf(" %llu %llu", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::cerr << "perm_eval: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
