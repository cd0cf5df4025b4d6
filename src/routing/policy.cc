#include "routing/policy.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "common/error.h"

namespace vestrel {

RoutingPolicy RoutingPolicy::from_table(std::span<const float> table) {
    require(table.size() == kTableSize, "routing policy table must hold " + std::to_string(kTableSize) +
                                            " floats, not " + std::to_string(table.size()));
    RoutingPolicy p;
    std::size_t at = 0;
    p.w1 = table.subspan(at, kInputs * kHidden);
    at += kInputs * kHidden;
    p.b1 = table.subspan(at, kHidden);
    at += kHidden;
    p.w2 = table.subspan(at, kHidden * kOutputs);
    at += kHidden * kOutputs;
    p.b2 = table.subspan(at, kOutputs);
    return p;
}

std::size_t RoutingPolicy::choose(const EdgeScores& scores) const {
    alignas(64) std::array<float, kHidden> h;
    for (std::size_t j = 0; j < kHidden; ++j) h[j] = b1[j];
    // Inputs are signs, so the first layer only adds or subtracts rows, in input order.
    for (std::size_t i = 0; i < kInputs; ++i) {
        const float s = scores[i];
        if (s == 0.0f) continue;
        const float* row = w1.data() + i * kHidden;
        if (s > 0.0f) {
            for (std::size_t j = 0; j < kHidden; ++j) h[j] += row[j];
        } else {
            for (std::size_t j = 0; j < kHidden; ++j) h[j] -= row[j];
        }
    }
    std::array<float, kOutputs> o{};
    for (std::size_t j = 0; j < kHidden; ++j) {
        // A unit at or below zero contributes only a signed zero, which no comparison sees.
        if (!(h[j] > 0.0f)) continue;
        const float hj = h[j];
        const float* row = w2.data() + j * kOutputs;
        for (std::size_t k = 0; k < kOutputs; ++k) o[k] += hj * row[k];
    }
    std::size_t best = 0;
    float best_value = o[0] + b2[0];
    for (std::size_t k = 1; k < kOutputs; ++k) {
        const float v = o[k] + b2[k];
        // NaN never wins: it loses to any number that follows it.
        if (v > best_value || (best_value != best_value && v == v)) {
            best = k;
            best_value = v;
        }
    }
    return best;
}


CompiledPolicy::CompiledPolicy(const RoutingPolicy& p) {
    constexpr std::size_t H = RoutingPolicy::kHidden, O = RoutingPolicy::kOutputs, I = RoutingPolicy::kInputs;
    std::vector<std::uint32_t> live_units;
    for (std::size_t j = 0; j < H; ++j) {
        bool used = false;
        for (std::size_t k = 0; k < O; ++k) used = used || p.w2[j * O + k] != 0.0f;
        if (used) live_units.push_back(static_cast<std::uint32_t>(j));
    }
    live_ = live_units.size();
    for (const auto j : live_units) b1_.push_back(p.b1[j]);

    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < I; ++i) {
        for (const auto j : live_units) nonzero += p.w1[i * H + j] != 0.0f;
    }
    // Sparse rows pay off below about a quarter of the entries.
    w1_sparse_ = nonzero * 4 <= I * live_;
    if (w1_sparse_) {
        // Column by column: each hidden unit's nonzero inputs in increasing input order.
        for (std::uint32_t u = 0; u < live_; ++u) {
            const auto begin = static_cast<std::uint32_t>(w1_entries_.size());
            for (std::uint32_t i = 0; i < I; ++i) {
                const float w = p.w1[i * H + live_units[u]];
                if (w != 0.0f) w1_entries_.push_back({i, w});
            }
            w1_rows_.push_back({begin, static_cast<std::uint32_t>(w1_entries_.size())});
        }
    } else {
        w1_dense_.resize(I * live_);
        for (std::size_t i = 0; i < I; ++i) {
            for (std::size_t u = 0; u < live_; ++u) w1_dense_[i * live_ + u] = p.w1[i * H + live_units[u]];
        }
    }
    if (w1_sparse_) tabulate_slot_units(p, live_units);
    // Second layer rows stay dense: 16 outputs are one short vector loop, and adding
    // hu * 0 (hu > 0) is what the reference evaluation does too.
    w2_dense_.reserve(live_ * O);
    for (const auto j : live_units) {
        for (std::size_t k = 0; k < O; ++k) w2_dense_.push_back(p.w2[j * O + k]);
    }
    for (std::size_t k = 0; k < O; ++k) b2_[k] = p.b2[k];
    tabulate_outputs();
}

void CompiledPolicy::tabulate_outputs() {
    constexpr std::size_t O = RoutingPolicy::kOutputs;
    if (!w1_sparse_ || !other_units_.empty()) return;
    // Finite values only: a finite hu times a zero weight is a zero, and adding a zero
    // leaves a sum as it was (up to the sign of a zero sum, which no comparison sees), so
    // the units of other slots can be left out of an output. inf * 0 would be NaN.
    const auto finite = [](float x) { return x - x == 0.0f; };
    if (!std::all_of(slot_tables_.begin(), slot_tables_.end(), finite) ||
        !std::all_of(w2_dense_.begin(), w2_dense_.end(), finite)) {
        return;
    }
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::array<std::uint32_t, O> slot_of;
    slot_of.fill(kNone);
    for (const SlotUnit& su : slot_units_) {
        for (std::size_t k = 0; k < O; ++k) {
            if (w2_dense_[std::size_t{su.unit} * O + k] == 0.0f) continue;
            if (slot_of[k] != kNone && slot_of[k] != su.slot) return;  // hears two slots
            slot_of[k] = su.slot;
        }
    }
    output_tables_.resize(O * kPatterns);
    struct Term {
        std::uint32_t table;
        float w;
    };
    std::vector<Term> terms;
    for (std::size_t k = 0; k < O; ++k) {
        output_slot_[k] = slot_of[k] == kNone ? 0 : slot_of[k];
        // The units output k hears, in unit order, as the fused evaluation adds them.
        terms.clear();
        for (const SlotUnit& su : slot_units_) {
            const float w = w2_dense_[std::size_t{su.unit} * O + k];
            if (w != 0.0f) terms.push_back({su.table, w});
        }
        for (std::size_t pattern = 0; pattern < kPatterns; ++pattern) {
            float o = 0.0f;
            for (const Term& t : terms) {
                const float hu = slot_tables_[t.table + pattern];
                if (hu > 0.0f) o += hu * t.w;
            }
            output_tables_[k * kPatterns + pattern] = o + b2_[k];
        }
    }
    slot_symmetric_ = true;
    for (std::size_t k = 0; k < O && slot_symmetric_; ++k) {
        slot_symmetric_ = output_slot_[k] == k;
        for (std::size_t pattern = 0; pattern < kPatterns && slot_symmetric_; ++pattern) {
            const float v = output_tables_[k * kPatterns + pattern];
            slot_symmetric_ = v == v && std::bit_cast<std::uint32_t>(v) ==
                                            std::bit_cast<std::uint32_t>(output_tables_[pattern]);
        }
    }
}

void CompiledPolicy::tabulate_slot_units(const RoutingPolicy& p, const std::vector<std::uint32_t>& live_units) {
    constexpr std::size_t H = RoutingPolicy::kHidden, G = Generations::kMaxGenerations;
    struct Key {
        float bias;
        std::array<float, G> w;
    };
    std::vector<Key> keys;  // one per table, bit-compared
    const auto same = [](const Key& x, const Key& y) {
        return std::bit_cast<std::uint32_t>(x.bias) == std::bit_cast<std::uint32_t>(y.bias) &&
               std::equal(x.w.begin(), x.w.end(), y.w.begin(), [](float a, float b) {
                   return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
               });
    };
    for (std::uint32_t u = 0; u < live_; ++u) {
        const SparseRow r = w1_rows_[u];
        const std::uint32_t slot = r.begin < r.end ? w1_entries_[r.begin].index / G : 0;
        bool confined = r.begin < r.end;
        for (std::uint32_t e = r.begin; e < r.end; ++e) confined = confined && w1_entries_[e].index / G == slot;
        if (!confined) {
            other_units_.push_back(u);
            continue;
        }
        Key key{b1_[u], {}};
        for (std::size_t g = 0; g < G; ++g) key.w[g] = p.w1[(slot * G + g) * H + live_units[u]];
        std::size_t t = 0;
        while (t < keys.size() && !same(keys[t], key)) ++t;
        if (t == keys.size()) {
            keys.push_back(key);
            // The same float operations as the row-by-row evaluation: the bias, then each
            // nonzero sign's weight added or subtracted in generation order. Generation g
            // is digit g (3^g), so the patterns agreeing in their low g + 1 digits share
            // the partial sum over generations 0 .. g: build the sums digit by digit.
            const std::size_t base = slot_tables_.size();
            slot_tables_.resize(base + kPatterns);
            float* table = slot_tables_.data() + base;
            table[0] = key.bias;
            std::size_t filled = 1;  // 3^g partial sums, over the low g digits
            for (std::size_t g = 0; g < G; ++g) {
                // Digit 1 (zero sign) keeps the sum; 0 subtracts, 2 adds. Written from the
                // top so the sums still needed are read before they are overwritten.
                for (std::size_t low = filled; low-- > 0;) {
                    const float acc = table[low];
                    table[low] = acc - key.w[g];
                    table[low + filled] = acc;
                    table[low + 2 * filled] = acc + key.w[g];
                }
                filled *= 3;
            }
        }
        slot_units_.push_back({u, slot, static_cast<std::uint32_t>(t * kPatterns)});
    }
}


namespace {

/// Index of the largest output, the smallest among equals; NaN never wins.
std::size_t best_output(const std::array<float, RoutingPolicy::kOutputs>& o,
                        const std::array<float, RoutingPolicy::kOutputs>& b2) {
    std::size_t best = 0;
    float best_value = o[0] + b2[0];
    for (std::size_t k = 1; k < RoutingPolicy::kOutputs; ++k) {
        const float v = o[k] + b2[k];
        if (v > best_value || (best_value != best_value && v == v)) {
            best = k;
            best_value = v;
        }
    }
    return best;
}

/// o += hu * row over the 16 outputs, each output in its own lane: the same float
/// operations, in the same order per output, as the scalar loop.
inline void add_row(std::array<float, RoutingPolicy::kOutputs>& o, float hu, const float* row) {
    for (std::size_t k = 0; k < RoutingPolicy::kOutputs; ++k) o[k] += hu * row[k];
}

}  // namespace

std::size_t CompiledPolicy::choose(const EdgeScores& scores) const { return choose(score_signs(scores)); }

std::size_t CompiledPolicy::choose_unshuffled(const std::uint16_t* patterns, std::size_t count, Rng& rng) const {
    require(slot_symmetric_ && count <= RoutingPolicy::kOutputs, "choose_unshuffled: not a slot-symmetric policy");
    // choose() takes the first slot holding the largest value. The candidates fill the
    // low slots in uniform random order, so that is a uniform one among the candidates
    // with the largest value, unless an empty slot (all signs zero) beats them all.
    const float* table = output_tables_.data();
    if (count == 0) return 0;
    // One pass reads the values and finds the largest, a second marks the ties in a mask.
    std::array<float, RoutingPolicy::kOutputs> value;
    float best = table[patterns[0]];
    for (std::size_t c = 0; c < count; ++c) {
        value[c] = table[patterns[c]];
        best = value[c] > best ? value[c] : best;
    }
    if (count < RoutingPolicy::kOutputs && table[kPatternBase] > best) return count;
    std::uint32_t tied = 0;
    for (std::size_t c = 0; c < count; ++c) tied |= static_cast<std::uint32_t>(value[c] == best) << c;
    // One draw, and only on a tie: the r-th of the tied candidates.
    const auto ties = static_cast<std::uint32_t>(std::popcount(tied));
    for (std::uint64_t r = ties > 1 ? rng.below(ties) : 0; r > 0; --r) tied &= tied - 1;
    return static_cast<std::size_t>(std::countr_zero(tied));
}

std::size_t CompiledPolicy::choose(const ScoreSigns& signs) const {
    constexpr std::size_t O = RoutingPolicy::kOutputs;
    alignas(64) std::array<float, RoutingPolicy::kHidden> h;
    const std::uint64_t(&nonzero)[2] = signs.nonzero;
    const std::uint64_t(&positive)[2] = signs.positive;
    if (w1_sparse_) {
        // Each slot's pattern index, as the signs carry it.
        const auto& pattern = signs.pattern;
        if (!output_tables_.empty()) {
            // best_output's rule on the tabulated outputs.
            std::size_t best = 0;
            float best_value = output_tables_[pattern[output_slot_[0]]];
            for (std::size_t k = 1; k < O; ++k) {
                const float v = output_tables_[k * kPatterns + pattern[output_slot_[k]]];
                if (v > best_value || (best_value != best_value && v == v)) {
                    best = k;
                    best_value = v;
                }
            }
            return best;
        }
        if (other_units_.empty()) {
            // Every live unit reads a table, and slot_units_ lists them in unit order, so
            // the second layer can follow at once, in the same unit order as below.
            std::array<float, O> o{};
            for (const SlotUnit& su : slot_units_) {
                const float hu = slot_tables_[su.table + pattern[su.slot]];
                // A unit at or below zero contributes only a signed zero.
                if (!(hu > 0.0f)) continue;
                add_row(o, hu, w2_dense_.data() + std::size_t{su.unit} * O);
            }
            return best_output(o, b2_);
        }
        std::copy(b1_.begin(), b1_.end(), h.begin());
        for (const SlotUnit& su : slot_units_) h[su.unit] = slot_tables_[su.table + pattern[su.slot]];
        {
            // Each unit sums its own inputs in increasing input order, in a register: the
            // same float operations as adding whole rows in input order. (Zero signs add a
            // signed zero, which changes nothing a comparison sees.)
            alignas(64) std::array<float, RoutingPolicy::kInputs> sign;
            for (std::size_t i = 0; i < RoutingPolicy::kInputs; ++i) {
                const auto pos = static_cast<float>((positive[i / 64] >> (i % 64)) & 1);
                const auto nz = static_cast<float>((nonzero[i / 64] >> (i % 64)) & 1);
                sign[i] = pos - (nz - pos);
            }
            for (const std::uint32_t u : other_units_) {
                float acc = h[u];
                const SparseRow r = w1_rows_[u];
                for (std::uint32_t e = r.begin; e < r.end; ++e) acc += sign[w1_entries_[e].index] * w1_entries_[e].value;
                h[u] = acc;
            }
        }
    } else {
        std::copy(b1_.begin(), b1_.end(), h.begin());
        // Only inputs with a nonzero sign touch the first layer; visit them in input order.
        for (int w = 0; w < 2; ++w) {
            for (std::uint64_t bits = nonzero[w]; bits != 0; bits &= bits - 1) {
                const int bit = std::countr_zero(bits);
                const float* row = w1_dense_.data() + static_cast<std::size_t>(w * 64 + bit) * live_;
                if ((positive[w] >> bit) & 1) {
                    for (std::size_t u = 0; u < live_; ++u) h[u] += row[u];
                } else {
                    for (std::size_t u = 0; u < live_; ++u) h[u] -= row[u];
                }
            }
        }
    }
    std::array<float, O> o{};
    for (std::size_t u = 0; u < live_; ++u) {
        if (!(h[u] > 0.0f)) continue;
        add_row(o, h[u], w2_dense_.data() + u * O);
    }
    return best_output(o, b2_);
}

}  // namespace vestrel
