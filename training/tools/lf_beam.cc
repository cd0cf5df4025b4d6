// lf_beam: short CNOT sequences for invertible binary matrices on a coupling tree, by beam
// search over row operations (teacher for trees beyond the reach of exact search).
//
//   lf_beam <n> <edges a-b,...> <beam width> [weight of the inverse term]
//   stdin:  one matrix per line, n integers: row i as a bit mask (bit j = entry (i, j))
//   stdout: one line per matrix: "c t c t ..." the row operations (row t ^= row c) in order
//
// Cost to go of a state: the sum over columns j of M of the fewest operations that take
// column j alone to the unit vector e_j, plus the same for the rows of M^-1 (on which an
// operation (c, t) acts as bit c ^= bit t). Both are exact single-vector distances read
// from tables of n * 2^n entries; their sum ranks the states of one beam layer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int MAX_N = 9;
using Vecs = std::array<std::uint16_t, MAX_N>;

struct State {
    Vecs cols{};  // columns of M: bit i = entry (i, j)
    Vecs inv{};   // rows of M^-1: bit j = entry (r, j)
    int cost = 0;
    int parent = -1;  // index into the previous layer
    int action = -1;
};

struct Key {
    Vecs cols;
    bool operator==(const Key& o) const { return cols == o.cols; }
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (auto v : k.cols) h = (h ^ v) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

std::vector<std::pair<int, int>> parse_edges(const std::string& text) {
    std::vector<std::pair<int, int>> edges;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        edges.emplace_back(std::stoi(item.substr(0, dash)), std::stoi(item.substr(dash + 1)));
    }
    return edges;
}

class Beam {
   public:
    Beam(int n, std::vector<std::pair<int, int>> actions, int width, int inv_weight)
        : n_(n), actions_(std::move(actions)), width_(width), inv_weight_(inv_weight) {
        // table_[j][v]: fewest operations (v_t ^= v_c while v_c = 1) taking v to e_j.
        table_.assign(static_cast<std::size_t>(n) << n, 255);
        for (int j = 0; j < n; ++j) {
            std::uint8_t* t = &table_[static_cast<std::size_t>(j) << n];
            std::vector<std::uint16_t> front{static_cast<std::uint16_t>(1u << j)}, next;
            t[1u << j] = 0;
            for (int d = 1; !front.empty(); ++d) {
                next.clear();
                for (auto v : front)
                    for (auto [c, tg] : actions_)
                        if ((v >> c) & 1) {
                            const auto u = static_cast<std::uint16_t>(v ^ (1u << tg));
                            if (t[u] == 255) {
                                t[u] = static_cast<std::uint8_t>(d);
                                next.push_back(u);
                            }
                        }
                front.swap(next);
            }
        }
    }

    int cost(const State& s) const {
        int h = 0, hi = 0;
        for (int j = 0; j < n_; ++j) {
            h += table_[(static_cast<std::size_t>(j) << n_) + s.cols[j]];
            hi += table_[(static_cast<std::size_t>(j) << n_) + s.inv[j]];
        }
        return 2 * h + inv_weight_ * hi;
    }

    bool identity(const State& s) const {
        for (int j = 0; j < n_; ++j)
            if (s.cols[j] != (1u << j)) return false;
        return true;
    }

    State apply(const State& s, int a) const {
        const auto [c, t] = actions_[a];
        State u = s;
        for (int j = 0; j < n_; ++j) {
            u.cols[j] = static_cast<std::uint16_t>(u.cols[j] ^ (((u.cols[j] >> c) & 1u) << t));
            u.inv[j] = static_cast<std::uint16_t>(u.inv[j] ^ (((u.inv[j] >> t) & 1u) << c));
        }
        return u;
    }

    std::vector<int> solve(const std::vector<std::uint16_t>& rows) const {
        State start;
        for (int i = 0; i < n_; ++i)
            for (int j = 0; j < n_; ++j)
                if ((rows[i] >> j) & 1) start.cols[j] = static_cast<std::uint16_t>(start.cols[j] | (1u << i));
        start.inv = inverse(rows);
        start.cost = cost(start);
        std::vector<std::vector<State>> layers{{start}};
        std::unordered_set<Key, KeyHash> seen{{start.cols}};
        for (int depth = 0; depth < 400; ++depth) {
            const auto& layer = layers.back();
            for (std::size_t i = 0; i < layer.size(); ++i)
                if (identity(layer[i])) return trace(layers, static_cast<int>(i));
            std::vector<State> next;
            next.reserve(layer.size() * actions_.size());
            for (std::size_t i = 0; i < layer.size(); ++i) {
                for (int a = 0; a < static_cast<int>(actions_.size()); ++a) {
                    State u = apply(layer[i], a);
                    if (!seen.insert(Key{u.cols}).second) continue;
                    u.cost = cost(u);
                    u.parent = static_cast<int>(i);
                    u.action = a;
                    next.push_back(u);
                }
            }
            if (next.empty()) break;
            if (static_cast<int>(next.size()) > width_) {
                std::nth_element(next.begin(), next.begin() + width_, next.end(),
                                 [](const State& x, const State& y) { return x.cost < y.cost; });
                next.resize(static_cast<std::size_t>(width_));
            }
            layers.push_back(std::move(next));
        }
        return {};
    }

   private:
    Vecs inverse(const std::vector<std::uint16_t>& rows) const {
        // Gauss-Jordan on [M | I]; returns the rows of M^-1.
        std::vector<std::uint32_t> aug(n_);
        for (int i = 0; i < n_; ++i) aug[i] = rows[i] | (1u << (n_ + i));
        for (int col = 0; col < n_; ++col) {
            int p = col;
            while (p < n_ && !((aug[p] >> col) & 1)) ++p;
            if (p == n_) throw std::runtime_error("singular matrix");
            std::swap(aug[p], aug[col]);
            for (int r = 0; r < n_; ++r)
                if (r != col && ((aug[r] >> col) & 1)) aug[r] ^= aug[col];
        }
        Vecs inv{};
        for (int i = 0; i < n_; ++i) inv[i] = static_cast<std::uint16_t>(aug[i] >> n_);
        return inv;
    }

    std::vector<int> trace(const std::vector<std::vector<State>>& layers, int index) const {
        std::vector<int> path;
        for (int d = static_cast<int>(layers.size()) - 1; d > 0; --d) {
            const State& s = layers[d][index];
            path.push_back(s.action);
            index = s.parent;
        }
        std::reverse(path.begin(), path.end());
        return path;
    }

    int n_;
    std::vector<std::pair<int, int>> actions_;
    int width_;
    int inv_weight_;
    std::vector<std::uint8_t> table_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: lf_beam <n> <edges> <beam width> [inverse weight]\n";
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const int width = std::atoi(argv[3]);
    const int inv_weight = argc > 4 ? std::atoi(argv[4]) : 2;
    if (n < 2 || n > MAX_N || width < 1) {
        std::cerr << "n must be in 2..9 and the width positive\n";
        return 2;
    }
    std::vector<std::pair<int, int>> actions;
    for (auto [a, b] : parse_edges(argv[2])) {
        if (a < 0 || b < 0 || a >= n || b >= n || a == b) {
            std::cerr << "bad edge\n";
            return 2;
        }
        actions.emplace_back(a, b);
        actions.emplace_back(b, a);
    }
    std::sort(actions.begin(), actions.end());
    const Beam beam(n, actions, width, inv_weight);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::stringstream in(line);
        std::vector<std::uint16_t> rows(n);
        for (int i = 0; i < n; ++i) in >> rows[i];
        const auto path = beam.solve(rows);
        std::string out;
        for (int a : path) out += std::to_string(actions[a].first) + " " + std::to_string(actions[a].second) + " ";
        if (path.empty()) out = "";
        std::printf("%s\n", out.c_str());
        std::fflush(stdout);
    }
    return 0;
}
