// Teacher for Clifford synthesis on a coupling tree: leaf peeling.
//
// A state is the cell-code tableau (the encoding of the synthesis service). Each round
// decouples one leaf qubit of the remaining tree, on either side (columns = direct view,
// rows = inverse view): the cells of its row are cleared from the far end of the row's
// support inwards, each with the cheapest gate sequence on a path of 2 or 3 qubits (exact
// tables), then a one-qubit word fixes its diagonal cell. A beam over the rounds keeps the
// partial solutions with the fewest CX.
//
// usage: clifford_teacher N EDGES WIDTH MODE IN.bin SAMPLES.bin SUMMARY.txt
//   EDGES "0-1,1-2,..."; WIDTH the beam over rounds; IN.bin holds tableaux of N*N bytes.
//   MODE "s" (solve): SAMPLES.bin receives one record per gate of each solution: the N*N
//   cells of the view the gate was chosen in (inverse view for row-side gates) followed by
//   the gate's index in the model's action list ("h" per qubit, "s" per qubit, "cx" both
//   ways per edge); SUMMARY.txt gets one line per tableau: "ok cx g1" and side:gate tokens.
//   MODE "q" (action values): SUMMARY.txt gets per tableau, for every action on the
//   columns, "cx:gates" of that action followed by the solution of the result.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Cells = std::vector<std::uint8_t>;

int bit(int code, int i) { return (code >> i) & 1; }
int pack(int b0, int b1, int b2, int b3) { return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3); }

// One-qubit tables for either side. side 0 = columns, 1 = rows.
std::uint8_t H_T[2][16], S_T[2][16];
// The 6 one-qubit Cliffords modulo Paulis as words over {H=0, S=1}.
const std::vector<std::vector<int>> WORDS = {{}, {0}, {1}, {0, 1}, {1, 0}, {0, 1, 0}};
std::uint8_t WORD_T[2][6][16];
std::uint8_t INV_CODE[16] = {0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15};
// Combined macro tables: side, word a, word b -> (code a, code b) -> CX(a->b) result packed.
std::uint8_t MACRO[2][6][6][256][2];
// Final fix: per code of a decoupled diagonal cell, the column word that makes it 9.
int FIX_WORD[16];

void init_tables() {
    for (int c = 0; c < 16; ++c) {
        int b0 = bit(c, 0), b1 = bit(c, 1), b2 = bit(c, 2), b3 = bit(c, 3);
        H_T[0][c] = pack(b1, b0, b3, b2);
        S_T[0][c] = pack(b0, b1 ^ b0, b2, b3 ^ b2);
        H_T[1][c] = pack(b2, b3, b0, b1);
        S_T[1][c] = pack(b0 ^ b2, b1 ^ b3, b2, b3);
    }
    for (int s = 0; s < 2; ++s)
        for (int w = 0; w < 6; ++w)
            for (int c = 0; c < 16; ++c) {
                int x = c;
                for (int g : WORDS[w]) x = g == 0 ? H_T[s][x] : S_T[s][x];
                WORD_T[s][w][c] = static_cast<std::uint8_t>(x);
            }
    for (int s = 0; s < 2; ++s)
        for (int wa = 0; wa < 6; ++wa)
            for (int wb = 0; wb < 6; ++wb)
                for (int ab = 0; ab < 256; ++ab) {
                    int a = WORD_T[s][wa][ab >> 4], b = WORD_T[s][wb][ab & 15];
                    int a2, b2;
                    if (s == 0) {
                        a2 = a ^ (b & 10);
                        b2 = b ^ (a2 & 5);
                    } else {
                        a2 = a ^ (b & 3);
                        b2 = b ^ (a2 & 12);
                    }
                    MACRO[s][wa][wb][ab][0] = static_cast<std::uint8_t>(a2);
                    MACRO[s][wa][wb][ab][1] = static_cast<std::uint8_t>(b2);
                }
    for (int c = 0; c < 16; ++c) {
        FIX_WORD[c] = -1;
        for (int w = 0; w < 6; ++w)
            if (WORD_T[0][w][c] == 9) {
                FIX_WORD[c] = w;
                break;
            }
    }
}

struct Topo {
    int n = 0;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> steiner;  // per qubit mask: edges of the smallest spanning subtree
};

Topo make_topo(int n, const std::string& shape) {
    Topo t;
    t.n = n;
    std::stringstream ss(shape);
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto dash = item.find('-');
        t.edges.push_back({std::stoi(item.substr(0, dash)), std::stoi(item.substr(dash + 1))});
    }
    // Side masks: for each edge, the qubits on the side of its first endpoint.
    std::vector<int> side;
    for (auto [a, b] : t.edges) {
        int mask = 1 << a;
        bool grown = true;
        while (grown) {
            grown = false;
            for (auto [u, v] : t.edges) {
                if ((u == a && v == b) || (u == b && v == a)) continue;
                if ((mask >> u & 1) != (mask >> v & 1)) {
                    mask |= (1 << u) | (1 << v);
                    grown = true;
                }
            }
        }
        side.push_back(mask);
    }
    t.steiner.assign(1 << n, 0);
    for (int m = 0; m < (1 << n); ++m)
        for (int s : side)
            if ((m & s) && (m & ~s)) ++t.steiner[m];
    return t;
}


// Action index in the model's list: h q -> q, s q -> n + q, cx on edge e -> 2n + 2e (+1 for
// the reversed direction).
int gate_index(const Topo& t, int kind, int q, int c = -1, int tg = -1) {
    if (kind == 0) return q;
    if (kind == 1) return t.n + q;
    for (int e = 0; e < static_cast<int>(t.edges.size()); ++e) {
        if (t.edges[e].first == c && t.edges[e].second == tg) return 2 * t.n + 2 * e;
        if (t.edges[e].first == tg && t.edges[e].second == c) return 2 * t.n + 2 * e + 1;
    }
    std::abort();
}

struct Step {
    int side;
    int gate;  // action index
    int kind, q, c, tg;
};

void apply_step(const Topo& t, Cells& cells, const Step& st) {
    int n = t.n;
    if (st.kind <= 1) {
        const auto* tab = st.kind == 0 ? H_T[st.side] : S_T[st.side];
        for (int k = 0; k < n; ++k) {
            int i = st.side == 0 ? k * n + st.q : st.q * n + k;
            cells[i] = tab[cells[i]];
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        int ia = st.side == 0 ? k * n + st.c : st.c * n + k;
        int ib = st.side == 0 ? k * n + st.tg : st.tg * n + k;
        int a = cells[ia], b = cells[ib];
        int a2 = st.side == 0 ? a ^ (b & 10) : a ^ (b & 3);
        int b2 = st.side == 0 ? b ^ (a2 & 5) : b ^ (a2 & 12);
        cells[ia] = static_cast<std::uint8_t>(a2);
        cells[ib] = static_cast<std::uint8_t>(b2);
    }
}

bool is_identity(const Topo& t, const Cells& c) {
    for (int r = 0; r < t.n; ++r)
        for (int k = 0; k < t.n; ++k)
            if (c[r * t.n + k] != (r == k ? 9 : 0)) return false;
    return true;
}


// ---- Leaf peeling -------------------------------------------------------------------
// Decouples one leaf qubit q of the remaining tree at a time: clears the cells of row q of
// the view (column ops only) from the far end of the row's support inwards, each time with
// the cheapest sequence of macros on a path of 2 or 3 qubits (j, its neighbour p towards q,
// and the next one) that zeroes the cell of j. When row q is local, a one-qubit word makes it
// the identity row; the column of q is then clear as well, since the tableau is symplectic.
// For the rows side the same is done on the inverse view.

struct LocalTable {
    // value[state] = (cx, g1) of the cheapest clearing; move[state] = first macro.
    std::vector<int> cx, g1, move;
};

// Local macro on a path: m = edge (0: qubits 0-1, 1: qubits 1-2) | dir << 1 | wa << 2 | wb << 5.
// State: cells of one row on the path qubits, 4 bits each, qubit 0 in the low bits.
int local_apply(int state, int m) {
    int e = m & 1, dir = (m >> 1) & 1, wa = (m >> 2) & 7, wb = (m >> 5) & 7;
    int a = e, b = e + 1;
    if (dir) std::swap(a, b);
    int ca = (state >> (4 * a)) & 15, cb = (state >> (4 * b)) & 15;
    const auto& out = MACRO[0][wa][wb][(ca << 4) | cb];
    state &= ~((15 << (4 * a)) | (15 << (4 * b)));
    return state | (out[0] << (4 * a)) | (out[1] << (4 * b));
}

LocalTable make_local(int qubits) {
    int states = 1 << (4 * qubits);
    int edges = qubits - 1;
    LocalTable t{std::vector<int>(states, 1 << 20), std::vector<int>(states, 0), std::vector<int>(states, -1)};
    for (int s = 0; s < states; ++s)
        if ((s & 15) == 0) t.cx[s] = 0;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int s = 0; s < states; ++s) {
            if ((s & 15) == 0) continue;
            for (int e = 0; e < edges; ++e)
                for (int d = 0; d < 2; ++d)
                    for (int wa = 0; wa < 6; ++wa)
                        for (int wb = 0; wb < 6; ++wb) {
                            int m = e | d << 1 | wa << 2 | wb << 5;
                            int nx = local_apply(s, m);
                            if (t.cx[nx] >= (1 << 20)) continue;
                            int c = t.cx[nx] + 1;
                            int g = t.g1[nx] + static_cast<int>(WORDS[wa].size() + WORDS[wb].size());
                            if (c < t.cx[s] || (c == t.cx[s] && g < t.g1[s])) {
                                t.cx[s] = c;
                                t.g1[s] = g;
                                t.move[s] = m;
                                changed = true;
                            }
                        }
        }
    }
    return t;
}

LocalTable LOCAL2, LOCAL3;

struct Peeler {
    const Topo& topo;
    std::vector<std::vector<int>> adj;

    explicit Peeler(const Topo& t) : topo(t), adj(t.n) {
        for (auto [a, b] : t.edges) {
            adj[a].push_back(b);
            adj[b].push_back(a);
        }
    }

    // Next qubit from j towards q inside the alive set (tree path).
    int towards(int j, int q, int alive) const {
        // BFS from q; parent pointers give the step from j.
        std::vector<int> par(topo.n, -1);
        std::vector<int> queue{q};
        par[q] = q;
        for (size_t i = 0; i < queue.size(); ++i)
            for (int v : adj[queue[i]])
                if ((alive >> v & 1) && par[v] < 0) {
                    par[v] = queue[i];
                    queue.push_back(v);
                }
        return par[j];
    }

    int dist(int j, int q, int alive) const {
        int d = 0;
        while (j != q) {
            j = towards(j, q, alive);
            ++d;
        }
        return d;
    }

    // Column-side steps (kind, qubits) that decouple row q of v; applied to v as well.
    // Returns false if something unexpected happens.
    bool decouple(Cells& v, int q, int alive, std::vector<Step>& out) const {
        int n = topo.n;
        for (int guard = 0; guard < 4 * n; ++guard) {
            int supp = 1 << q;
            for (int k = 0; k < n; ++k)
                if ((alive >> k & 1) && v[q * n + k]) supp |= 1 << k;
            if (supp == (1 << q)) {
                int w = FIX_WORD[v[q * n + q]];
                if (w < 0) return false;
                for (int g : WORDS[w]) {
                    Step st{0, gate_index(topo, g, q), g, q, -1, -1};
                    apply_step(topo, v, st);
                    out.push_back(st);
                }
                return true;
            }
            // Farthest supported qubit from q.
            int j = -1, best = -1;
            for (int k = 0; k < n; ++k)
                if (k != q && (supp >> k & 1)) {
                    int d = dist(k, q, alive);
                    if (d > best) best = d, j = k;
                }
            int p = towards(j, q, alive);
            int p2 = p == q ? -1 : towards(p, q, alive);
            int path[3] = {j, p, p2};
            int state = v[q * n + j] | (v[q * n + p] << 4);
            const LocalTable* tab = &LOCAL2;
            int len = 2;
            if (LOCAL2.cx[state] >= (1 << 20) || (p2 >= 0 && LOCAL3.cx[state | (v[q * n + p2] << 8)] < LOCAL2.cx[state])) {
                if (p2 < 0) return false;
                state |= v[q * n + p2] << 8;
                tab = &LOCAL3;
                len = 3;
            }
            (void)len;
            while (state & 15) {
                int m = tab->move[state];
                if (m < 0) return false;
                int e = m & 1, dir = (m >> 1) & 1, wa = (m >> 2) & 7, wb = (m >> 5) & 7;
                int a = path[e], b = path[e + 1];
                if (dir) std::swap(a, b);
                for (int g : WORDS[wa]) out.push_back({0, gate_index(topo, g, a), g, a, -1, -1}), apply_step(topo, v, out.back());
                for (int g : WORDS[wb]) out.push_back({0, gate_index(topo, g, b), g, b, -1, -1}), apply_step(topo, v, out.back());
                out.push_back({0, gate_index(topo, 2, -1, a, b), 2, -1, a, b});
                apply_step(topo, v, out.back());
                state = local_apply(state, m);
            }
        }
        return false;
    }

    static int cx_of(const std::vector<Step>& s) {
        int c = 0;
        for (const auto& st : s) c += st.kind == 2;
        return c;
    }

    // Beam over the rounds: each round decouples one leaf of the remaining tree, on either
    // side; the `width` partial solutions with the fewest CX (then gates) survive.
    bool solve(const Cells& start, std::vector<Step>& steps, int width) const {
        int n = topo.n;
        struct Partial {
            Cells m;
            int alive;
            std::vector<Step> steps;
            int cx, gates;
        };
        std::vector<Partial> layer{{start, (1 << n) - 1, {}, 0, 0}};
        for (int round = 0; round < n; ++round) {
            std::vector<Partial> next;
            for (const auto& pt : layer) {
                for (int q = 0; q < n; ++q) {
                    if (!(pt.alive >> q & 1)) continue;
                    int deg = 0;
                    for (int v : adj[q]) deg += pt.alive >> v & 1;
                    if (deg > 1) continue;
                    for (int side = 0; side < 2; ++side) {
                        Cells v = side == 0 ? pt.m : inverse(pt.m);
                        std::vector<Step> s;
                        if (!decouple(v, q, pt.alive, s)) continue;
                        Partial nx{pt.m, pt.alive & ~(1 << q), pt.steps, pt.cx, pt.gates};
                        for (auto st : s) {
                            st.side = side;
                            apply_step(topo, nx.m, st);
                            nx.steps.push_back(st);
                            nx.cx += st.kind == 2;
                            nx.gates += 1;
                        }
                        next.push_back(std::move(nx));
                    }
                }
            }
            if (next.empty()) return false;
            std::stable_sort(next.begin(), next.end(), [](const Partial& a, const Partial& b) {
                return a.cx != b.cx ? a.cx < b.cx : a.gates < b.gates;
            });
            // Drop duplicates of the same tableau.
            std::vector<Partial> kept;
            std::unordered_set<std::string> seen;
            for (auto& pt : next) {
                if (static_cast<int>(kept.size()) >= width) break;
                if (!seen.insert(std::string(pt.m.begin(), pt.m.end()) + char(pt.alive)).second) continue;
                kept.push_back(std::move(pt));
            }
            layer = std::move(kept);
        }
        if (!is_identity(topo, layer[0].m)) return false;
        steps = layer[0].steps;
        return true;
    }

    Cells inverse(const Cells& c) const {
        int n = topo.n;
        Cells v(n * n);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k) v[r * n + k] = INV_CODE[c[k * n + r]];
        return v;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: clifford_teacher N EDGES WIDTH s|q IN.bin SAMPLES.bin SUMMARY.txt\n";
        return 2;
    }
    init_tables();
    int n = std::atoi(argv[1]);
    Topo topo = make_topo(n, argv[2]);
    std::ifstream in(argv[5], std::ios::binary);
    std::ofstream samples(argv[6], std::ios::binary);
    std::ofstream summary(argv[7]);
    Cells start(n * n);
    const int peel_width = std::max(1, std::abs(std::atoi(argv[3])));
    LOCAL2 = make_local(2);
    LOCAL3 = make_local(3);
    Peeler peeler(topo);
    if (std::string(argv[4]) == "q") {
        // Action values: for every action on the columns, CX and gate counts of that action
        // followed by the teacher's solution of the result.
        int actions = 2 * n + 2 * static_cast<int>(topo.edges.size());
        while (in.read(reinterpret_cast<char*>(start.data()), n * n)) {
            for (int a = 0; a < actions; ++a) {
                Step st{0, a, 0, -1, -1, -1};
                if (a < n) st.kind = 0, st.q = a;
                else if (a < 2 * n) st.kind = 1, st.q = a - n;
                else {
                    auto [c, t] = topo.edges[(a - 2 * n) / 2];
                    if ((a - 2 * n) % 2) std::swap(c, t);
                    st.kind = 2, st.c = c, st.tg = t;
                }
                Cells w = start;
                apply_step(topo, w, st);
                int cx = st.kind == 2, gates = 1;
                std::vector<Step> rest;
                if (!is_identity(topo, w)) {
                    if (!peeler.solve(w, rest, peel_width)) cx += 10000;
                    for (const auto& r : rest) cx += r.kind == 2, gates += 1;
                }
                summary << (a ? " " : "") << cx << ':' << gates;
            }
            summary << '\n';
        }
        return 0;
    }
    while (in.read(reinterpret_cast<char*>(start.data()), n * n)) {
        bool ok = false;
        std::vector<Step> steps;
        ok = peeler.solve(start, steps, peel_width);
        if (!ok) {
            summary << "0 0 0\n";
            summary.flush();
            continue;
        }
        Cells cur = start;
        int cx = 0, g1 = 0;
        std::ostringstream line;
        for (const auto& st : steps) {
            Cells view(n * n);
            if (st.side == 0) {
                view = cur;
            } else {
                for (int r = 0; r < n; ++r)
                    for (int k = 0; k < n; ++k) view[r * n + k] = INV_CODE[cur[k * n + r]];
            }
            samples.write(reinterpret_cast<const char*>(view.data()), n * n);
            char g = static_cast<char>(st.gate);
            samples.write(&g, 1);
            apply_step(topo, cur, st);
            (st.kind == 2 ? cx : g1) += 1;
            line << ' ' << st.side << ':' << st.gate;
        }
        if (!is_identity(topo, cur)) {
            std::cerr << "internal: solution does not reduce the tableau\n";
            return 1;
        }
        summary << "1 " << cx << ' ' << g1 << line.str() << '\n';
        summary.flush();
    }
    return 0;
}
