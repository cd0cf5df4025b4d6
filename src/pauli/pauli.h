#pragma once
/// `PauliString`: a rotation's Pauli operator in symplectic form with a phase, parsed
/// from a text label such as "-iXYZ" (the last letter is qubit 0).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vestrel {

/// One match of the label language: the coefficient text and the Pauli letters.
struct LabelMatch {
    std::string_view coeff;
    std::string_view pauli;
};

/// The label language "^(?P<coeff>[+-]?[ij1]?)(?P<pauli>[IXYZ]*)$": an optional sign, at
/// most one of "i", "j", "1", then any number of the capitals I, X, Y, Z, and nothing
/// else. Matched by hand: it accepts exactly this language, needs no one-time compile
/// and no regex engine, and runs in linear time with no recursion whatever the length.
struct LabelPattern {
    static constexpr std::string_view text = "^(?P<coeff>[+-]?[ij1]?)(?P<pauli>[IXYZ]*)$";

    /// The two groups when the whole text matches, otherwise nothing.
    std::optional<LabelMatch> match(std::string_view label) const;
};

/// Process-wide and immutable; being constexpr, it is built before any thread runs.
inline constexpr LabelPattern VALID_LABEL_PATTERN{};

/// Coefficient text (after deleting "1" and "+" and writing "j" as "i") to coefficient
/// phase c, where the coefficient is (-i)^c. Exactly four entries.
inline constexpr std::array<std::pair<std::string_view, std::int32_t>, 4> CANONICAL_PHASE_LABEL{{
    {"", 0},
    {"-i", 1},
    {"-", 2},
    {"i", 3},
}};

class PauliString {
   public:
    /// Parses a label; fails with "Pauli string label is not valid." when the label is not
    /// in the language of VALID_LABEL_PATTERN. The label is used as is (no trimming).
    static Result<PauliString> parse(std::string_view label);

    /// Number of qubits: the number of Pauli letters of the label.
    std::uint64_t num_qubits() const { return x_.size(); }
    /// X and Z component per qubit (0 or 1); index q is qubit q.
    const std::vector<std::uint8_t>& x() const { return x_; }
    const std::vector<std::uint8_t>& z() const { return z_; }
    /// Internal phase exponent 0..3: the label's coefficient phase plus the number of Y
    /// factors, kept up to date by every gate.
    std::int32_t phase() const { return phase_; }
    /// The coefficient phase the label had when parsed.
    std::int32_t parsed_label_phase() const { return parsed_label_phase_; }

    /// Conjugation by one gate, in place. Requires: qubits below num_qubits() (InternalError).
    void h(std::uint64_t q);
    void s(std::uint64_t q);
    /// "h", then "s", then "h" on q.
    void sx(std::uint64_t q);
    /// x[a] ^= x[b], then z[b] ^= z[a]; no phase change.
    void cx(std::uint64_t a, std::uint64_t b);

    /// The coefficient phase in the current state: (phase - number of Y factors) mod 4.
    /// 2 means the label form carries a leading "-".
    std::int32_t label_phase() const;

    /// True when every factor is I.
    bool is_identity() const;

   private:
    std::vector<std::uint8_t> x_, z_;
    std::int32_t phase_ = 0;
    std::int32_t parsed_label_phase_ = 0;
};

/// True when p and r anticommute: the count of positions k (below the smallest of the
/// four lengths) with p.x[k] & r.z[k], plus those with p.z[k] & r.x[k], is odd.
bool anticommutes(const PauliString& p, const PauliString& r);

}  // namespace vestrel
