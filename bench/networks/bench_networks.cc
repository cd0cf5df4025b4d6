// Time per forward pass of every network shape the services evaluate, one observation at
// a time, as the rollouts do:
//   ours        the network's allocation-free forward (sparse first layer, workspace reused)
//   ours_alloc  the allocating forward
//   eigen_dense the same weights evaluated densely with Eigen (W*x + b on the full
//               -0.5/+0.5 input), the straightforward peer in the same process
// and the time to read the weights touched by one pass once at the read bandwidth measured
// on a buffer of the network's size (a lower bound for a pass whose weights stay in cache).
// Times are thread CPU time, best of 7. Prints one JSON object per line.
#include <Eigen/Core>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/rng.h"
#include "embedded/model_files.h"
#include "models/clifford_net.h"
#include "models/first_argmax.h"
#include "models/perm_net.h"

namespace {

using namespace vestrel;

// Thread CPU time: the machine is shared, and time spent descheduled is not the network's.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// CPU seconds per call of f(i) over cycling inputs: the best of 7 runs of about 0.2 s.
template <class F>
double seconds_per_call(F f) {
    std::size_t sink = 0;
    std::size_t n = 1;
    for (;;) {  // calibrate
        const double t0 = cpu_seconds();
        for (std::size_t i = 0; i < n; ++i) sink += f(i);
        const double dt = cpu_seconds() - t0;
        if (dt > 0.05) {
            n = std::max<std::size_t>(1, static_cast<std::size_t>(n * 0.2 / dt));
            break;
        }
        n *= 2;
    }
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        const double t0 = cpu_seconds();
        for (std::size_t i = 0; i < n; ++i) sink += f(i);
        best = std::min(best, (cpu_seconds() - t0) / double(n));
    }
    if (sink == 42) std::puts("");  // keeps the work observable
    return best;
}

// Eight independent 8-lane sums: limited by loads, not by the adds' latency.
typedef float v8f __attribute__((vector_size(32)));
__attribute__((target("avx2"), noinline)) float read_all(const float* p, std::size_t n) {
    v8f acc[8] = {};
    for (std::size_t i = 0; i + 64 <= n; i += 64) {
        for (int k = 0; k < 8; ++k) {
            v8f v;
            std::memcpy(&v, p + i + 8 * k, sizeof v);
            acc[k] += v;
        }
    }
    v8f t = acc[0] + acc[1] + acc[2] + acc[3] + acc[4] + acc[5] + acc[6] + acc[7];
    return t[0] + t[1] + t[2] + t[3] + t[4] + t[5] + t[6] + t[7];
}

/// Read bandwidth (bytes/s) on a buffer of `bytes`, read repeatedly as a rollout rereads
/// its network (so from whichever cache level holds that many bytes).
double read_bandwidth(std::size_t bytes) {
    std::vector<float> buf(std::max<std::size_t>(bytes / 4, 1024) / 64 * 64, 1.0f);
    float acc = 0;
    const double s = seconds_per_call([&](std::size_t) {
        asm volatile("" : : "r"(buf.data()) : "memory");  // the buffer may have changed: read it again
        acc += read_all(buf.data(), buf.size());
        return std::size_t(acc > 1e30f);
    });
    return double(buf.size()) * 4 / s;
}

std::size_t layer_bytes(const LinearLayer& l) { return l.inputs() * l.outputs() * 4 + l.outputs() * 4; }

struct DenseMlp {  // the peer: every layer dense, activations as trained
    explicit DenseMlp(std::vector<LinearLayer> l) : layers(std::move(l)) {
        for (const LinearLayer& layer : layers) weights.push_back(layer.dense_weight());
    }
    std::vector<LinearLayer> layers;
    std::vector<Eigen::MatrixXf> weights;
    Eigen::VectorXf run(const Eigen::VectorXf& x, bool relu) const {
        Eigen::VectorXf h = x;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            Eigen::VectorXf y = weights[i] * h + layers[i].bias;
            if (i + 1 < layers.size()) {
                if (relu) y = y.cwiseMax(0.0f); else y = y.array().tanh().matrix();
            }
            h = std::move(y);
        }
        return h;
    }
};

void report(const std::string& name, std::size_t weights_touched, std::size_t network_bytes, double ours,
            double alloc, double dense) {
    const double bw = read_bandwidth(network_bytes);
    const double bound = double(weights_touched) / bw;
    std::printf(
        "{\"network\": \"%s\", \"ours_us\": %.3f, \"ours_alloc_us\": %.3f, \"eigen_dense_us\": %.3f, "
        "\"weights_touched_kb\": %.1f, \"network_kb\": %.1f, \"read_gb_s\": %.1f, \"bound_us\": %.3f}\n",
        name.c_str(), ours * 1e6, alloc * 1e6, dense * 1e6, weights_touched / 1024.0, network_bytes / 1024.0,
        bw / 1e9, bound * 1e6);
    std::fflush(stdout);
}

const ModelFile& file_named(ModelFileTable t, const std::string& suffix) {
    for (const ModelFile& f : t)
        if (f.path.ends_with(suffix)) return f;
    std::fprintf(stderr, "no model %s\n", suffix.c_str());
    std::exit(1);
}

constexpr int kInputs = 64;

/// Permutation-style networks (permutation, linear function): tanh MLP on 0/1 inputs.
void bench_tanh_mlp(const std::string& name, const PermNet& net, const std::vector<std::vector<std::uint64_t>>& inputs,
                    bool shifted) {
    NetWorkspace ws;
    const std::size_t in = net.input.inputs();
    std::vector<Eigen::VectorXf> dense_inputs;
    for (const auto& a : inputs) {
        Eigen::VectorXf x = Eigen::VectorXf::Constant(Eigen::Index(in), shifted ? -0.5f : 0.0f);
        for (auto k : a) x[Eigen::Index(k)] = shifted ? 0.5f : 1.0f;
        dense_inputs.push_back(x);
    }
    DenseMlp peer{{net.input, net.layers[0], net.layers[1]}};
    if (shifted) {  // undo the fold: the peer evaluates the trained layer on -0.5/+0.5
        Eigen::VectorXf s = Eigen::VectorXf::Zero(net.input.weight.rows());
        for (Eigen::Index c = 0; c < net.input.weight.cols(); ++c) s += net.input.weight.col(c);
        peer.layers[0].bias += 0.5f * s;
    }
    const double ours = seconds_per_call([&](std::size_t i) { return first_argmax(net.forward_perm(inputs[i % kInputs], ws)); });
    const double alloc = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = net.forward_perm(inputs[i % kInputs]);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const double dense = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = peer.run(dense_inputs[i % kInputs], false);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const std::size_t touched = inputs[0].size() * net.input.outputs() * 4 + net.input.outputs() * 4 +
                                layer_bytes(net.layers[0]) + layer_bytes(net.layers[1]);
    const std::size_t whole = layer_bytes(net.input) + layer_bytes(net.layers[0]) + layer_bytes(net.layers[1]);
    report(name, touched, whole, ours, alloc, dense);
}

void bench_pauli(const std::string& name, const PermNet& net, Rng& rng) {
    NetWorkspace ws;
    const std::size_t in = net.input.inputs();
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<Eigen::VectorXf> dense_inputs;
    std::size_t active = 0;
    for (int i = 0; i < kInputs; ++i) {
        std::vector<std::uint8_t> x(in);
        Eigen::VectorXf d(static_cast<Eigen::Index>(in));
        for (std::size_t k = 0; k < in; ++k) {
            x[k] = std::uint8_t(rng.coin());
            d[Eigen::Index(k)] = x[k];
            active += x[k];
        }
        inputs.push_back(x);
        dense_inputs.push_back(d);
    }
    DenseMlp peer{{net.input, net.layers[0], net.layers[1]}};
    const double ours = seconds_per_call([&](std::size_t i) { return first_argmax(net.forward_pauli(inputs[i % kInputs], ws)); });
    const double alloc = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = net.forward_pauli(inputs[i % kInputs]);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const double dense = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = peer.run(dense_inputs[i % kInputs], true);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const std::size_t touched = active / kInputs * net.input.outputs() * 4 + net.input.outputs() * 4 +
                                layer_bytes(net.layers[0]) + layer_bytes(net.layers[1]);
    const std::size_t whole = layer_bytes(net.input) + layer_bytes(net.layers[0]) + layer_bytes(net.layers[1]);
    report(name, touched, whole, ours, alloc, dense);
}

void bench_clifford(const std::string& name, const CliffordNet& net, std::uint64_t n, Rng& rng) {
    NetWorkspace ws;
    const std::size_t nn = n * n;
    std::vector<std::vector<std::uint64_t>> inputs;
    std::vector<Eigen::VectorXf> dense_inputs;  // the 16*nn ReLU outputs of the convolution
    std::vector<Eigen::MatrixXf> planes;
    for (int i = 0; i < kInputs; ++i) {
        std::vector<std::uint64_t> cells(nn);
        for (auto& c : cells) c = rng.below(16);
        inputs.push_back(cells);
        Eigen::MatrixXf p(4, Eigen::Index(nn));  // -0.5/+0.5 planes, cell by cell
        for (std::size_t k = 0; k < nn; ++k)
            for (int c = 0; c < 4; ++c) p(c, Eigen::Index(k)) = ((cells[k] >> c) & 1) ? 0.5f : -0.5f;
        planes.push_back(p);
    }
    // The peer's convolution: 16x4 weights recovered from the table (single-channel codes).
    Eigen::MatrixXf conv(16, 4);
    Eigen::VectorXf conv_bias(16);
    for (int f = 0; f < 16; ++f) {
        for (int c = 0; c < 4; ++c) conv(f, c) = net.input.table[std::size_t((1 << c) * 16 + f)];
        conv_bias[f] = net.input.bias[std::size_t(f) * nn] + 0.5f * net.input.table[std::size_t(15 * 16 + f)];
    }
    DenseMlp peer{net.layers};
    auto dense_forward = [&](const Eigen::MatrixXf& p) {
        Eigen::MatrixXf h = ((conv * p).colwise() + conv_bias).cwiseMax(0.0f);  // 16 x nn
        Eigen::VectorXf flat = Eigen::Map<Eigen::VectorXf>(Eigen::MatrixXf(h.transpose()).data(), Eigen::Index(16 * nn));
        return peer.run(flat, false);
    };
    std::size_t nonzero = 0;
    for (int i = 0; i < kInputs; ++i) {
        (void)net.forward(inputs[std::size_t(i)], ws);
    }
    // Count the convolution outputs left nonzero (the columns of layer 3 that are read).
    for (int i = 0; i < kInputs; ++i) {
        const Eigen::MatrixXf h = ((conv * planes[std::size_t(i)]).colwise() + conv_bias).cwiseMax(0.0f);
        nonzero += std::size_t((h.array() > 0).count());
    }
    const double ours = seconds_per_call([&](std::size_t i) { return first_argmax(net.forward(inputs[i % kInputs], ws)); });
    const double alloc = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = net.forward(inputs[i % kInputs]);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const double dense = seconds_per_call([&](std::size_t i) {
        const Eigen::VectorXf y = dense_forward(planes[i % kInputs]);
        return first_argmax(std::span<const float>(y.data(), std::size_t(y.size())));
    });
    const auto& l = net.layers;
    const std::size_t touched = nonzero / kInputs * l[0].outputs() * 4 + l[0].outputs() * 4 + layer_bytes(l[1]) +
                                layer_bytes(l[2]);
    report(name, touched, layer_bytes(l[0]) + layer_bytes(l[1]) + layer_bytes(l[2]), ours, alloc, dense);
}

}  // namespace

int main() {
    Rng rng(20240611);
    {
        const auto& f = file_named(perm_model_files(), "permutation_sb3_33q_morvik_v1.safetensors");
        const PermNet net = load_perm_model(perm_model_files(), f.path).value();
        std::vector<std::vector<std::uint64_t>> inputs;
        for (int i = 0; i < kInputs; ++i) {
            std::vector<std::uint64_t> p(33), a;
            for (std::uint64_t q = 0; q < 33; ++q) p[q] = q;
            rng.shuffle(p.begin(), p.end());
            for (std::uint64_t q = 0; q < 33; ++q) a.push_back(q * 33 + p[q]);
            inputs.push_back(a);
        }
        bench_tanh_mlp("permutation 33q", net, inputs, true);
    }
    {
        const ModelFile& f = linear_model_files()[28];
        const PermNet net = read_perm_net(f.bytes, false).value();
        std::vector<std::vector<std::uint64_t>> inputs;
        for (int i = 0; i < kInputs; ++i) {  // about half of the 81 matrix entries set
            std::vector<std::uint64_t> a;
            for (std::uint64_t k = 0; k < 81; ++k)
                if (rng.coin()) a.push_back(k);
            inputs.push_back(a);
        }
        bench_tanh_mlp("linear function 9q", net, inputs, false);
    }
    for (const auto& [suffix, n] : {std::pair<const char*, std::uint64_t>{"vec_9qL_v4.safetensors", 9},
                                    {"mc_ft_7qH_v3.safetensors", 7}}) {
        const auto& f = file_named(clifford_model_files(), suffix);
        // The reader keeps the unfolded first layer, which the dense peer evaluates.
        const CliffordNet net = read_clifford_net(f.bytes, n).value();
        bench_clifford(std::string("clifford ") + std::to_string(n) + "q " + std::to_string(net.layers[0].outputs()) +
                           "-" + std::to_string(net.layers[1].outputs()),
                       net, n, rng);
    }
    {
        const auto& f = file_named(pauli_model_files(), "pauli_network_6q_L_3_ft.safetensors");
        const PermNet net = load_pauli_model(pauli_model_files(), f.path).value();
        bench_pauli("pauli network 6q", net, rng);
    }
}
