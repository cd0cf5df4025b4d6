// Runs the real CliffordSynthesis (or PauliSynthesis) on a weight file read from disk, with
// the model's description, action gates and permutations taken from models/catalog.json,
// so a freshly trained file is measured by the service's own rollout code.
//
// usage: clifford_eval clifford CATALOG MODEL WEIGHTS IN.bin RUNS SEED OUT.txt
//        clifford_eval pauli    CATALOG MODEL WEIGHTS IN.txt RUNS SEED OUT.txt
//   clifford: IN.bin holds tableaux of n*n cell codes (one byte each).
//   pauli: IN.txt holds one instance per line: the (2n)^2 tableau bytes as a string of 0/1,
//   then the rotation labels, separated by blanks.
// OUT.txt gets one line per instance: "1 cx_depth cx_count depth gate_count micros", or
// "0 0 0 0 0 micros" when run() found no solution; a Clifford line then adds "batches rows",
// what the network evaluated (a measure of the time that other processes do not disturb).
// CLIFFORD_EVAL_SIMD=baseline|avx2 caps the instruction set of the network loops, so that a
// machine with AVX-512 can also time a file as a machine without it would run it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clifford/circuit.h"
#include "clifford/synthesis.h"
#include "common/line_sink.h"
#include "common/model_description.h"
#include "common/rng.h"
#include "models/disk_table.h"
#include "models/simd.h"
#include "pauli/synthesis.h"

namespace {

using namespace vestrel;

struct Inputs {
    ModelDescriptions info;
    ByModelName<std::vector<ActionGateEntry>> act_gates;
    ByModelName<std::vector<Permutation>> valid_perms, act_perms;
    std::uint64_t qubits = 0;
};

Inputs read_catalog(const std::string& path, const std::string& service, const std::string& model) {
    std::ifstream in(path);
    const auto cat = nlohmann::json::parse(in);
    const auto& e = cat.at(service).at("files").at(model + ".safetensors");
    Inputs x;
    x.info.push_back(e.at("model_info").get<ModelDescription>());
    std::vector<ActionGateEntry> gates;
    for (const auto& g : e.at("act_gates")) gates.emplace_back(g.at(0).get<std::string>(), g.at(1).get<std::vector<std::uint64_t>>());
    x.act_gates[model] = gates;
    x.valid_perms[model] = e.at("valid_perms").get<std::vector<Permutation>>();
    x.act_perms[model] = e.at("act_perms").get<std::vector<Permutation>>();
    x.qubits = e.at("qubits").get<std::uint64_t>();
    return x;
}

template <class F>
void timed_line(std::ofstream& out, std::uint64_t qubits, F&& run, const RolloutWork* work = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = run();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    if (result.ok()) {
        const auto k = metrics_from_circuit(result.value(), qubits);
        out << "1 " << k.cx_depth << ' ' << k.cx_count << ' ' << k.depth << ' ' << k.gate_count << ' ' << us;
    } else {
        out << "0 0 0 0 0 " << us;
    }
    if (work != nullptr) out << ' ' << work->batches << ' ' << work->rows;
    out << '\n';
}

// The cap asked for by CLIFFORD_EVAL_SIMD, or none; an unknown value is an error, not a
// silent full-width measurement.
bool simd_cap(std::unique_ptr<detail::SimdLimit>& cap) {
    const char* v = std::getenv("CLIFFORD_EVAL_SIMD");
    if (v == nullptr || std::string(v).empty()) return true;
    const std::string level(v);
    if (level == "baseline") cap = std::make_unique<detail::SimdLimit>(detail::Simd::baseline);
    else if (level == "avx2") cap = std::make_unique<detail::SimdLimit>(detail::Simd::avx2);
    else if (level != "avx512") return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::cerr << "usage: clifford_eval clifford|pauli CATALOG MODEL WEIGHTS IN RUNS SEED OUT.txt\n";
        return 2;
    }
    std::unique_ptr<detail::SimdLimit> cap;
    if (!simd_cap(cap)) {
        std::cerr << "CLIFFORD_EVAL_SIMD: baseline, avx2 or avx512\n";
        return 2;
    }
    const std::string service = argv[1], model = argv[3];
    const auto x = read_catalog(argv[2], service, model);
    const std::string dir = service == "clifford" ? "/models/clifford-ai-models" : "/models/pauli-ai-models";
    DiskModelTable table;
    if (auto added = table.add(dir + "/" + model + ".safetensors", argv[4]); !added.ok()) {
        std::cerr << "cannot read " << argv[4] << '\n';
        return 1;
    }
    const std::uint64_t runs = std::stoull(argv[6]);
    Rng rng(std::stoull(argv[7]));
    std::ofstream out(argv[8]);
    const auto sink = stdout_line_sink();
    if (service == "clifford") {
        CliffordSynthesis svc(x.info, x.act_gates, x.valid_perms, x.act_perms, dir, table.table(), sink);
        const std::uint64_t cells = x.qubits * x.qubits;
        std::ifstream in(argv[5], std::ios::binary);
        std::vector<unsigned char> buf(cells);
        while (in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(cells))) {
            std::vector<std::uint64_t> c(buf.begin(), buf.end());
            RolloutWork work;
            timed_line(out, x.qubits, [&] { return svc.run(model, runs, c, rng, Interrupt::none(), {.work = &work}); }, &work);
        }
    } else {
        PauliSynthesis svc(x.info, x.act_gates, x.valid_perms, x.act_perms, dir, table.table(), sink);
        std::ifstream in(argv[5]);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string bits, label;
            ls >> bits;
            std::vector<std::uint8_t> tab;
            for (char ch : bits) tab.push_back(static_cast<std::uint8_t>(ch - '0'));
            std::vector<std::string> rot;
            while (ls >> label) rot.push_back(label);
            timed_line(out, x.qubits, [&] { return svc.run(model, runs, tab, rot, rng); });
        }
    }
    return 0;
}
