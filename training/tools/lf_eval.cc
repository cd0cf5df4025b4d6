// lf_eval: measures a linear-function weight file with the real synthesis code.
//
//   lf_eval <model_id> <weights.safetensors> <num_runs> <seed> [--paths]
//   stdin:  one matrix per line, n integers: row i as a bit mask (bit j = entry (i, j))
//   stdout: one line per matrix: the CX count of run(num_runs) (-1 when it failed), and
//           with --paths the row operations "c t c t ..." after it
//
// The other 28 catalogue entries get zero stand-ins of their shapes: the service needs
// the whole catalogue but only `model_id` is rolled out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/rng.h"
#include "linear_function/catalogue.h"
#include "linear_function/models.h"
#include "linear_function/synthesis.h"
#include "models/safetensors.h"

using namespace vestrel;

namespace {

LinearModel stand_in(std::size_t model_id) {
    const auto n = static_cast<Eigen::Index>(LINEAR_MODEL_QUBITS[model_id]);
    LinearModel m;
    const Eigen::Index widths[] = {n * n, 512, 256, 2 * n - 1};
    for (int k = 0; k < 3; ++k) {
        LinearLayer layer;
        layer.weight = Eigen::MatrixXf::Zero(widths[k + 1], widths[k]);
        layer.bias = Eigen::VectorXf::Zero(widths[k + 1]);
        m.layers.push_back(layer);
    }
    return m;
}

LinearModel read_model(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto tensors = read_safetensors(Bytes(bytes.data(), bytes.size()));
    if (!tensors) throw std::runtime_error(file + ": " + tensors.error());
    LinearModel m;
    for (const char* prefix : {"0", "2", "4"}) {
        auto layer = generate_linear(tensors.value(), prefix);
        if (!layer) throw std::runtime_error(file + ": " + layer.error());
        m.layers.push_back(std::move(layer).value());
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: lf_eval <model_id> <weights> <num_runs> <seed> [--paths]\n";
        return 2;
    }
    try {
        const std::size_t model_id = std::stoul(argv[1]);
        if (model_id >= LINEAR_MODEL_COUNT) throw std::runtime_error("model_id out of range");
        const std::uint64_t runs = std::stoull(argv[3]);
        Rng rng(std::stoull(argv[4]));
        const bool paths = argc > 5 && std::string(argv[5]) == "--paths";
        std::vector<LinearModel> models;
        for (std::size_t id = 0; id < LINEAR_MODEL_COUNT; ++id)
            models.push_back(id == model_id ? read_model(argv[2]) : stand_in(id));
        const LinearFunctionSynthesis service(std::move(models));
        const std::uint64_t n = LINEAR_MODEL_QUBITS[model_id];
        std::string line;
        while (std::getline(std::cin, line)) {
            std::stringstream in(line);
            std::vector<float> data(n * n, 0.0f);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t row = 0;
                in >> row;
                for (std::uint64_t j = 0; j < n; ++j) data[i * n + j] = static_cast<float>((row >> j) & 1);
            }
            if (auto ok = service.check_input(model_id, data); !ok) throw std::runtime_error(ok.error());
            auto result = service.run(model_id, runs, data, rng);
            if (!result) {
                std::printf("-1\n");
                continue;
            }
            std::printf("%zu", result.value().size());
            if (paths)
                for (const auto& [c, t] : result.value())
                    std::printf(" %llu %llu", static_cast<unsigned long long>(c), static_cast<unsigned long long>(t));
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::cerr << "lf_eval: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
