// Fewest CX that synthesize a 4-qubit Pauli network on a coupling tree, by iterative deepening
// (IDA*). Single-qubit Cliffords cost nothing, so a state is the network matrix up to a local
// Clifford on the left (per qubit, the 6 invertible maps of its X and Z rows); a move is one of
// the 9 classes of CX-with-locals per tree edge, followed by the emission passes of the service
// (ready rotations of weight 1 leave). Goal: no rotation left and a local Clifford part.
//
// Lower bounds (admissible, so the search is exact): a CX changes the Steiner tree of a Pauli's
// support by at most one edge, and every rotation must reach weight 1 while every Clifford
// column must end at weight 1; and the exact CX distance of the Clifford part alone to a local
// Clifford, from a breadth-first table over all Clifford parts within --table-depth CX (beyond
// it, depth + 1). A search stopped by its node budget reports its last bound: a sound lower bound.
//
//   pauli_optimum EDGES INSTANCES OUT [table_depth] [node_budget]
// EDGES: "a-b,c-d,..."; INSTANCES: per line the 64 tableau bits then the rotation labels.
// OUT per line: "exact|bound CX nodes"; when exact, the locals g0..g3 applied first, then per
// CX "a b la lb g0 g1 g2 g3": local la on a, lb on b, "cx" (a, b), then local g_q on every q.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int N = 4;
using Rows = std::array<uint32_t, 2 * N>;

// The six invertible maps of (x row, z row): none, s, h, sx, h then s, s then h.
inline void local(Rows& r, int q, int g) {
    uint32_t x = r[q], z = r[N + q];
    switch (g) {
        case 0: break;
        case 1: z ^= x; break;
        case 2: std::swap(x, z); break;
        case 3: x ^= z; break;
        case 4: { uint32_t t = x; x = z; z = t ^ z; break; }
        default: { uint32_t t = x; x = t ^ z; z = t; break; }
    }
    r[q] = x;
    r[N + q] = z;
}

inline void cx(Rows& r, int a, int b) {
    r[a] ^= r[b];
    r[N + b] ^= r[N + a];
}

// Per qubit, the smallest of the six images of its row pair: one representative per class.
// `applied` receives the map chosen on each qubit.
Rows canonical(Rows r, std::array<int, N>* applied = nullptr) {
    for (int q = 0; q < N; ++q) {
        uint64_t best = ~0ull;
        Rows bestr = r;
        for (int g = 0; g < 6; ++g) {
            Rows t = r;
            local(t, q, g);
            uint64_t key = (uint64_t(t[q]) << 32) | t[N + q];
            if (key < best) { best = key; bestr = t; if (applied) (*applied)[q] = g; }
        }
        r = bestr;
    }
    return r;
}

uint64_t clifford_key(const Rows& r) {
    uint64_t k = 0;
    for (int i = 0; i < 2 * N; ++i) k = (k << 8) | (r[i] & 0xFF);
    return k;
}

struct RowsHash {
    size_t operator()(const Rows& r) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t v : r) { h ^= v; h *= 1099511628211ull; h ^= h >> 29; }
        return h;
    }
};

struct Move { int a, b, la, lb; };

struct Problem {
    std::vector<std::pair<int, int>> edges;
    std::array<int, 1 << N> steiner{};
    std::vector<Move> moves;                    // 9 classes per edge
    std::unordered_map<uint64_t, uint8_t> table; // Clifford part class -> CX distance
    int table_depth = 0;
    int m = 0;
    std::vector<uint32_t> waits;                // earlier rotations each one anticommutes with
    std::vector<int> after;                     // per rotation: CX it needs after its emission
};

uint32_t support(const Rows& r, int column) {
    uint32_t s = 0;
    for (int q = 0; q < N; ++q)
        if (((r[q] | r[N + q]) >> column) & 1) s |= 1u << q;
    return s;
}

bool is_local(const Rows& r) {
    for (int q = 0; q < N; ++q) {
        uint32_t allowed = (1u << q) | (1u << (N + q));
        if ((r[q] & 0xFF & ~allowed) || (r[N + q] & 0xFF & ~allowed)) return false;
    }
    return true;
}

uint32_t alive(const Problem& p, const Rows& r) {
    uint32_t a = 0;
    for (int k = 0; k < p.m; ++k)
        if (support(r, 2 * N + k)) a |= 1u << k;
    return a;
}

void emit(const Problem& p, Rows& r) {
    for (bool again = true; again;) {
        again = false;
        uint32_t live = alive(p, r);
        uint32_t done = 0;
        for (int k = 0; k < p.m; ++k) {
            if (!((live >> k) & 1) || (p.waits[k] & live)) continue;
            uint32_t s = support(r, 2 * N + k);
            if (__builtin_popcount(s) <= 1) done |= 1u << k;
        }
        if (done) {
            uint32_t mask = ~(done << (2 * N));
            for (auto& v : r) v &= mask;
            again = true;
        }
    }
}

int heuristic(const Problem& p, const Rows& r) {
    int h = 0;
    for (int c = 0; c < 2 * N; ++c) h = std::max(h, p.steiner[support(r, c)]);
    for (int k = 0; k < p.m; ++k) {
        uint32_t s = support(r, 2 * N + k);  // empty once emitted
        if (s) h = std::max(h, p.steiner[s] + p.after[k]);
    }
    Rows part = r;  // the table is keyed on the Clifford part's own representative
    for (auto& v : part) v &= 0xFF;
    auto it = p.table.find(clifford_key(canonical(part)));
    h = std::max(h, it == p.table.end() ? p.table_depth + 1 : int(it->second));
    return h;
}

void build_moves(Problem& p) {
    Rows id{};
    for (int i = 0; i < 2 * N; ++i) id[i] = 1u << i;
    for (auto [a, b] : p.edges) {
        std::unordered_set<Rows, RowsHash> seen;
        for (int la = 0; la < 6; ++la)
            for (int lb = 0; lb < 6; ++lb) {
                Rows t = id;
                local(t, a, la);
                local(t, b, lb);
                cx(t, a, b);
                if (seen.insert(canonical(t)).second) p.moves.push_back({a, b, la, lb});
            }
    }
}

Rows apply(const Rows& r, const Move& mv) {
    Rows t = r;
    local(t, mv.a, mv.la);
    local(t, mv.b, mv.lb);
    cx(t, mv.a, mv.b);
    return t;
}

void build_table(Problem& p, int depth) {
    Rows id{};
    for (int i = 0; i < 2 * N; ++i) id[i] = 1u << i;
    std::vector<Rows> layer{canonical(id)};
    p.table[clifford_key(layer[0])] = 0;
    for (int d = 1; d <= depth; ++d) {
        std::vector<Rows> next;
        for (const Rows& r : layer)
            for (const Move& mv : p.moves) {
                Rows t = canonical(apply(r, mv));
                if (p.table.emplace(clifford_key(t), uint8_t(d)).second) next.push_back(t);
            }
        std::fprintf(stderr, "table depth %d: %zu classes (total %zu)\n", d, next.size(), p.table.size());
        layer.swap(next);
    }
    p.table_depth = depth;
}

struct Search {
    Search(const Problem& problem, uint64_t node_budget) : p(problem), budget(node_budget) {}
    const Problem& p;
    uint64_t nodes = 0, budget;
    int bound = 0, next_bound = 0;
    std::unordered_map<Rows, uint8_t, RowsHash> seen;
    std::vector<std::pair<Move, std::array<int, N>>> path;  // move, then the locals that canonicalize

    bool dfs(const Rows& r, int g) {
        if (++nodes > budget) return false;
        int f = g + heuristic(p, r);
        if (f > bound) { next_bound = std::min(next_bound, f); return false; }
        if (!alive(p, r) && is_local(r)) return true;
        auto [it, fresh] = seen.emplace(r, uint8_t(g));
        if (!fresh) {
            if (it->second <= g) return false;
            it->second = uint8_t(g);
        }
        for (const Move& mv : p.moves) {
            Rows t = apply(r, mv);
            emit(p, t);
            std::array<int, N> after{};
            Rows c = canonical(t, &after);
            path.push_back({mv, after});
            if (dfs(c, g + 1)) return true;
            path.pop_back();
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pauli_optimum EDGES INSTANCES OUT [table_depth] [node_budget]\n");
        return 2;
    }
    Problem p;
    {
        std::stringstream ss(argv[1]);
        std::string e;
        while (std::getline(ss, e, ',')) {
            auto dash = e.find('-');
            p.edges.push_back({std::stoi(e.substr(0, dash)), std::stoi(e.substr(dash + 1))});
        }
    }
    for (uint32_t s = 0; s < (1u << N); ++s) {
        // an edge is in the Steiner tree of s when s meets both sides of it
        int count = 0;
        for (size_t i = 0; i < p.edges.size(); ++i) {
            uint32_t side = 1u << p.edges[i].first;
            for (bool grew = true; grew;) {
                grew = false;
                for (size_t j = 0; j < p.edges.size(); ++j) {
                    if (j == i) continue;
                    auto [a, b] = p.edges[j];
                    if (((side >> a) & 1) != ((side >> b) & 1)) { side |= (1u << a) | (1u << b); grew = true; }
                }
            }
            if ((s & side) && (s & ~side & ((1u << N) - 1))) ++count;
        }
        p.steiner[s] = count;
    }
    build_moves(p);
    int table_depth = argc > 4 ? std::stoi(argv[4]) : 7;
    uint64_t budget = argc > 5 ? std::stoull(argv[5]) : 20000000ull;
    build_table(p, table_depth);
    std::ifstream in(argv[2]);
    std::ofstream out(argv[3]);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string bits, label;
        ss >> bits;
        std::vector<std::string> labels;
        while (ss >> label) labels.push_back(label);
        if (bits.size() != 4 * N * N || labels.size() > 24) { std::fprintf(stderr, "bad instance\n"); return 1; }
        p.m = int(labels.size());
        Rows r{};
        for (int row = 0; row < 2 * N; ++row)
            for (int c = 0; c < 2 * N; ++c)
                if (bits[row * 2 * N + c] == '1') r[row] |= 1u << c;
        std::vector<std::pair<uint32_t, uint32_t>> xz;
        for (int k = 0; k < p.m; ++k) {
            std::string letters = labels[k].substr(labels[k].find_first_of("IXYZ"));
            if (int(letters.size()) != N) { std::fprintf(stderr, "bad label\n"); return 1; }
            uint32_t x = 0, z = 0;
            for (int q = 0; q < N; ++q) {
                char c = letters[N - 1 - q];  // the last letter is qubit 0
                if (c == 'X' || c == 'Y') { x |= 1u << q; r[q] |= 1u << (2 * N + k); }
                if (c == 'Z' || c == 'Y') { z |= 1u << q; r[N + q] |= 1u << (2 * N + k); }
            }
            xz.push_back({x, z});
        }
        // A rotation P is emitted after gates D (D P of weight 1) and followed by gates E with E D M
        // local, M the Clifford part: E takes D P to a local image of Q = M^-1 P, which is the same
        // in every state (gates act on M and P alike), so E costs at least the Steiner size of Q.
        p.after.assign(p.m, 0);
        for (int k = 0; k < p.m; ++k) {
            std::array<uint32_t, 2 * N> a{};  // augmented rows [M | p]
            for (int i = 0; i < 2 * N; ++i) a[i] = (r[i] & 0xFF) | (((r[i] >> (2 * N + k)) & 1) << (2 * N));
            int row = 0;
            std::array<int, 2 * N> pivot_col{};
            for (int c = 0; c < 2 * N; ++c) {
                int sel = -1;
                for (int i = row; i < 2 * N; ++i) if ((a[i] >> c) & 1) { sel = i; break; }
                if (sel < 0) { std::fprintf(stderr, "singular Clifford part\n"); return 1; }
                std::swap(a[row], a[sel]);
                for (int i = 0; i < 2 * N; ++i) if (i != row && ((a[i] >> c) & 1)) a[i] ^= a[row];
                pivot_col[row++] = c;
            }
            uint32_t q_support = 0;
            for (int i = 0; i < 2 * N; ++i)
                if ((a[i] >> (2 * N)) & 1) q_support |= 1u << (pivot_col[i] % N);
            p.after[k] = p.steiner[q_support];
        }
        p.waits.assign(p.m, 0);
        for (int k = 0; k < p.m; ++k)
            for (int j = 0; j < k; ++j)
                if ((__builtin_popcount(xz[k].first & xz[j].second) + __builtin_popcount(xz[k].second & xz[j].first)) & 1)
                    p.waits[k] |= 1u << j;
        Search s(p, budget);
        std::array<int, N> first{};
        Rows start = canonical(r, &first);
        s.bound = heuristic(p, start);
        bool found = false;
        while (!found && s.nodes <= budget) {
            s.next_bound = 1 << 20;
            s.seen.clear();
            s.path.clear();
            found = s.dfs(start, 0);
            if (!found && s.nodes <= budget) s.bound = s.next_bound;
        }
        out << (found ? "exact " : "bound ") << s.bound << " " << s.nodes;
        if (found) {
            for (int g : first) out << " " << g;
            for (const auto& [mv, after] : s.path) {
                out << " " << mv.a << " " << mv.b << " " << mv.la << " " << mv.lb;
                for (int g : after) out << " " << g;
            }
        }
        out << "\n";
        out.flush();
    }
    return 0;
}
