// lf_bfs: exact CNOT distances of every invertible n x n binary matrix (n <= 5) on a
// coupling tree, by breadth-first search from the identity.
//
//   lf_bfs <n> <edges> <out>      edges as "0-2,1-2"
//
// Writes 2^(n*n) bytes: byte s is the least number of row operations (c, t) along the
// edges that turn the matrix s into the identity, or 255 for a singular matrix. Matrix
// s has entry (i, j) at bit i*n + j. A row operation is its own inverse, so the distance
// from the identity to s equals the distance from s to the identity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint8_t UNSEEN = 255;

std::vector<std::pair<int, int>> parse_edges(const std::string& text) {
    std::vector<std::pair<int, int>> edges;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto dash = item.find('-');
        if (dash == std::string::npos) throw std::runtime_error("bad edge '" + item + "'");
        edges.emplace_back(std::stoi(item.substr(0, dash)), std::stoi(item.substr(dash + 1)));
    }
    return edges;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: lf_bfs <n> <edges a-b,c-d,...> <out>\n";
        return 2;
    }
    const int n = std::atoi(argv[1]);
    if (n < 1 || n > 5) {
        std::cerr << "n must be in 1..5\n";
        return 2;
    }
    std::vector<std::pair<int, int>> actions;
    for (const auto& [a, b] : parse_edges(argv[2])) {
        if (a < 0 || b < 0 || a >= n || b >= n || a == b) {
            std::cerr << "edge outside 0.." << n - 1 << "\n";
            return 2;
        }
        actions.emplace_back(a, b);
        actions.emplace_back(b, a);
    }
    const std::uint32_t row_mask = (1u << n) - 1;
    const std::size_t states = std::size_t{1} << (n * n);
    std::vector<std::uint8_t> dist(states, UNSEEN);

    std::uint32_t identity = 0;
    for (int i = 0; i < n; ++i) identity |= 1u << (i * n + i);
    std::vector<std::uint32_t> frontier{identity}, next;
    dist[identity] = 0;
    std::size_t reached = 1;
    for (int d = 0; !frontier.empty(); ++d) {
        next.clear();
        for (const std::uint32_t s : frontier) {
            for (const auto& [c, t] : actions) {
                const std::uint32_t row = (s >> (c * n)) & row_mask;
                const std::uint32_t u = s ^ (row << (t * n));
                if (dist[u] == UNSEEN) {
                    dist[u] = static_cast<std::uint8_t>(d + 1);
                    next.push_back(u);
                }
            }
        }
        reached += next.size();
        std::fprintf(stderr, "distance %d: %zu matrices\n", d + 1, next.size());
        frontier.swap(next);
    }
    std::fprintf(stderr, "reached %zu matrices\n", reached);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(dist.data()), static_cast<std::streamsize>(dist.size()));
    return out ? 0 : 1;
}
