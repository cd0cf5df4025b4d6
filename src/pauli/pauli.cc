/*
 * Parses Pauli labels into one X bit and one Z bit per qubit plus a phase modulo 4, and updates
 * them in place under Clifford gates. Y is stored as both bits set, and phase_ counts one extra
 * step per Y, which label_phase takes off again. Each gate must therefore change bits and phase
 * together. The commutation and identity tests read the bits alone.
 */
#include "pauli/pauli.h"

#include <algorithm>
#include <string>

#include "common/error.h"

namespace vestrel {
namespace {

bool is_pauli_letter(char c) { return c == 'I' || c == 'X' || c == 'Y' || c == 'Z'; }

std::int32_t mod4(std::uint64_t value) { return static_cast<std::int32_t>(value & 3U); }

std::size_t qubit_index(std::uint64_t q, std::size_t n) { return checked_index(q, n, "Pauli string qubits"); }

}  // namespace

// "-iXY" splits into "-i" and "XY". Both groups may be empty, so an empty label matches too.
std::optional<LabelMatch> LabelPattern::match(std::string_view label) const {
    // The coefficient characters and the Pauli letters are disjoint sets ("i" is not
    // "I"), so the split between the two groups is unique.
    std::size_t pos = 0;
    if (pos < label.size() && (label[pos] == '+' || label[pos] == '-')) ++pos;
    if (pos < label.size() && (label[pos] == 'i' || label[pos] == 'j' || label[pos] == '1')) ++pos;
    const std::string_view pauli = label.substr(pos);
    if (!std::all_of(pauli.begin(), pauli.end(), is_pauli_letter)) return std::nullopt;
    return LabelMatch{label.substr(0, pos), pauli};
}

Result<PauliString> PauliString::parse(std::string_view label) {
    const auto match = VALID_LABEL_PATTERN.match(label);
    if (!match) return fail("Pauli string label is not valid.");

    std::string coeff;
    // Folds spellings together: "+1" becomes "", and "+j" becomes "i".
    for (char c : match->coeff) {
        if (c == '1' || c == '+') continue;
        coeff.push_back(c == 'j' ? 'i' : c);
    }
    const auto entry = std::find_if(CANONICAL_PHASE_LABEL.begin(), CANONICAL_PHASE_LABEL.end(),
                                    [&](const auto& e) { return e.first == coeff; });
    // Only "", "-", "i" and "-i" can get here, so a miss means the table is incomplete, not that
    // the input is bad.
    require(entry != CANONICAL_PHASE_LABEL.end(), "Pauli label coefficient outside the canonical table");

    PauliString p;
    const std::size_t n = match->pauli.size();
    p.x_.assign(n, 0);
    p.z_.assign(n, 0);
    std::uint64_t ys = 0;
    for (std::size_t q = 0; q < n; ++q) {
        const char letter = match->pauli[n - 1 - q];  // the last letter is qubit 0
        p.x_[q] = letter == 'X' || letter == 'Y';
        p.z_[q] = letter == 'Y' || letter == 'Z';
        ys += letter == 'Y';
    }
    p.parsed_label_phase_ = entry->second;
    p.phase_ = mod4(static_cast<std::uint64_t>(entry->second) + ys);
    return p;
}

// H maps Y to -Y, hence the phase step of 2 when both bits are set.
void PauliString::h(std::uint64_t q) {
    const std::size_t i = qubit_index(q, x_.size());
    if (x_[i] && z_[i]) phase_ = (phase_ + 2) & 3;
    std::swap(x_[i], z_[i]);
}

void PauliString::s(std::uint64_t q) {
    const std::size_t i = qubit_index(q, x_.size());
    z_[i] ^= x_[i];
    // From X, the phase gains 1 and so does the Y count, giving plain Y.
    phase_ = (phase_ + x_[i]) & 3;
}

void PauliString::sx(std::uint64_t q) {
    h(q);
    s(q);
    h(q);
}

// b's X bit spreads to a and a's Z bit to b; this phase convention needs no correction.
void PauliString::cx(std::uint64_t a, std::uint64_t b) {
    const std::size_t i = qubit_index(a, x_.size());
    const std::size_t j = qubit_index(b, x_.size());
    x_[i] ^= x_[j];
    z_[j] ^= z_[i];
}

std::int32_t PauliString::label_phase() const {
    std::uint64_t ys = 0;
    for (std::size_t q = 0; q < x_.size(); ++q) ys += x_[q] & z_[q];
    // Adding 4 keeps the difference positive: phase 1 with three Ys gives 1 - 3 + 4 = 2.
    return (phase_ - mod4(ys) + 4) & 3;
}

bool PauliString::is_identity() const {
    for (std::size_t q = 0; q < x_.size(); ++q) {
        if (x_[q] || z_[q]) return false;
    }
    return true;
}

bool anticommutes(const PauliString& p, const PauliString& r) {
    const std::size_t len = std::min({p.x().size(), p.z().size(), r.x().size(), r.z().size()});
    unsigned count = 0;
    // Adds 1 where the letters anticommute: XX against ZZ counts 2, so they commute. Qubits beyond
    // the shorter string are ignored.
    for (std::size_t k = 0; k < len; ++k) count += (p.x()[k] & r.z()[k]) ^ (p.z()[k] & r.x()[k]);
    return (count & 1U) != 0;
}

}  // namespace vestrel
