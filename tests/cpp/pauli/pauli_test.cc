// PauliString: the label language, phases, gate conjugation and anticommutation.
#include "pauli/pauli.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/error.h"

namespace vestrel {
namespace {

using Bits = std::vector<std::uint8_t>;

// Meant for labels that must parse: EXPECT_TRUE does not stop the test, so labels expected to be
// refused go to PauliString::parse directly.
PauliString parse(std::string_view label) {
    auto p = PauliString::parse(label);
    EXPECT_TRUE(p.ok()) << label;
    return std::move(p).value();
}

// Reference: the pattern through std::regex (numbered groups instead of named ones).
TEST(PauliLabel, LanguageAgreesWithRegex) {
    // Both groups may be empty, so the empty text and a bare sign match as labels on zero qubits.
    const std::regex reference("^([+-]?[ij1]?)([IXYZ]*)$");
    const std::string alphabet = "+-ij1IXYZ xz";
    // Every text of up to four characters over an alphabet with the interesting symbols.
    std::vector<std::string> texts = {""};
    // Each round extends only the texts of the previous length. They are collected in longer
    // because inserting into texts while looping over it would invalidate the iterators. Twelve
    // symbols give 1 + 12 + 144 + 1728 + 20736 = 22621 texts.
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> longer;
        for (const auto& t : texts)
            if (t.size() == static_cast<std::size_t>(len - 1))
                for (char c : alphabet) longer.push_back(t + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (const auto& text : texts) {
        std::smatch m;
        const bool expected = std::regex_match(text, m, reference);
        const auto got = VALID_LABEL_PATTERN.match(text);
        ASSERT_EQ(got.has_value(), expected) << '"' << text << '"';
        if (got) {
            EXPECT_EQ(got->coeff, m[1].str()) << text;
            EXPECT_EQ(got->pauli, m[2].str()) << text;
        }
    }
}

TEST(PauliLabel, Phases) {
    struct Case {
        std::string label;
        std::int32_t label_phase;
    };
    // A label phase k stands for the coefficient (-i)^k: 1 is -i, 2 is -1 and 3 is i. The letters
    // i and j mean the same, and a coefficient without Pauli letters still has its phase.
    const std::vector<Case> cases = {
        {"+1X", 0}, {"1X", 0}, {"X", 0},   {"+X", 0},  {"-1X", 2}, {"-X", 2}, {"+jX", 3},
        {"iX", 3},  {"jX", 3}, {"+iX", 3}, {"-jX", 1}, {"-iX", 1}, {"", 0},   {"-", 2},
    };
    for (const auto& c : cases) {
        const PauliString p = parse(c.label);
        EXPECT_EQ(p.parsed_label_phase(), c.label_phase) << c.label;
        EXPECT_EQ(p.label_phase(), c.label_phase) << c.label;
    }
    EXPECT_EQ(CANONICAL_PHASE_LABEL.size(), 4u);
}

// Bit q belongs to the letter q places from the right end. phase() is the label phase plus one for
// each Y, modulo 4: -iXYZ has 1 + 1 = 2, and jY has 3 + 1 = 4, which is 0.
TEST(PauliLabel, Bits) {
    const PauliString zzi = parse("ZZI");
    EXPECT_EQ(zzi.num_qubits(), 3u);
    EXPECT_EQ(zzi.x(), (Bits{0, 0, 0}));
    EXPECT_EQ(zzi.z(), (Bits{0, 1, 1}));
    EXPECT_EQ(zzi.phase(), 0);

    const PauliString xyz = parse("-iXYZ");
    EXPECT_EQ(xyz.x(), (Bits{0, 1, 1}));
    EXPECT_EQ(xyz.z(), (Bits{1, 1, 0}));
    EXPECT_EQ(xyz.phase(), 2);
    EXPECT_EQ(xyz.label_phase(), 1);

    const PauliString jy = parse("jY");
    EXPECT_EQ(jy.x(), Bits{1});
    EXPECT_EQ(jy.z(), Bits{1});
    EXPECT_EQ(jy.phase(), 0);

    EXPECT_EQ(parse("").num_qubits(), 0u);
    EXPECT_EQ(parse("-").num_qubits(), 0u);
    EXPECT_EQ(parse("-ZZ").label_phase(), 2);
    EXPECT_TRUE(parse("-III").is_identity());
    EXPECT_FALSE(parse("IXI").is_identity());
}

TEST(PauliLabel, Rejected) {
    for (std::string label : {"-1j", "XYz", "ii", " X", "X ", "+-X", "1iX", "x", "--X", "XI1", "i1X"}) {
        const auto p = PauliString::parse(label);
        ASSERT_FALSE(p.ok()) << label;
        EXPECT_EQ(p.error(), "Pauli string label is not valid.");
    }
    // The explicit length keeps the NUL in the text; without it the string would be the valid
    // label X.
    EXPECT_FALSE(PauliString::parse(std::string("X\0", 2)).ok());
    // Long labels are matched without recursion.
    EXPECT_EQ(parse(std::string(1'000'000, 'Y')).phase(), 0);
}

std::string letters(const PauliString& p) {
    std::string s;
    // x * 2 + z picks the letter: 0 is I, 1 is Z, 2 is X, 3 is Y. Qubits run from the highest down
    // to match the label order, and the coefficient is left out.
    for (std::size_t q = p.num_qubits(); q-- > 0;) s += "IZXY"[p.x()[q] * 2 + p.z()[q]];
    return s;
}

TEST(PauliString, Conjugation) {
    struct Case {
        std::string label;
        std::string gate;
        std::uint64_t a, b;
        std::string letters;
        std::int32_t phase_change;
    };
    // phase_change is measured on phase(), which includes the Y count. X under s gains 1 and
    // becomes Y, so its label phase stays 0; Y under s goes from 1 to 2 and becomes X, which is
    // -X.
    const std::vector<Case> cases = {
        {"Y", "h", 0, 0, "Y", 2},  {"X", "h", 0, 0, "Z", 0},   {"Z", "h", 0, 0, "X", 0},
        {"X", "s", 0, 0, "Y", 1},  {"Z", "s", 0, 0, "Z", 0},   {"Y", "s", 0, 0, "X", 1},
        {"Z", "sx", 0, 0, "Y", 3}, {"X", "sx", 0, 0, "X", 0},  {"Y", "sx", 0, 0, "Z", 3},
        // "cx" (a, b): x[a] ^= x[b], then z[b] ^= z[a].
        {"ZZ", "cx", 1, 0, "ZI", 0}, {"XI", "cx", 0, 1, "XX", 0}, {"IX", "cx", 0, 1, "IX", 0},
        {"IZ", "cx", 0, 1, "ZZ", 0}, {"YY", "cx", 0, 1, "XZ", 0}, {"IY", "cx", 0, 0, "II", 0},
    };
    for (const auto& c : cases) {
        PauliString p = parse(c.label);
        const std::int32_t before = p.phase();
        if (c.gate == "h") p.h(c.a);
        if (c.gate == "s") p.s(c.a);
        if (c.gate == "sx") p.sx(c.a);
        if (c.gate == "cx") p.cx(c.a, c.b);
        EXPECT_EQ(letters(p), c.letters) << c.label << " " << c.gate;
        // Adding 4 first keeps the remainder non-negative: a difference of -1 becomes 3.
        EXPECT_EQ((p.phase() - before + 4) % 4, c.phase_change) << c.label << " " << c.gate;
        EXPECT_EQ(p.parsed_label_phase(), parse(c.label).parsed_label_phase());
    }
    // The label phase after gates: H Y H = -Y, SX Z SX^dagger = -Y.
    PauliString y = parse("Y");
    // Y starts with phase 1 and h adds 2; one Y is left, so the label phase is 3 - 1 = 2.
    y.h(0);
    EXPECT_EQ(y.label_phase(), 2);
    PauliString z = parse("Z");
    z.sx(0);
    EXPECT_EQ(z.label_phase(), 2);
}

TEST(PauliString, QubitOutOfRangeIsInternalError) {
    PauliString p = parse("XY");
    EXPECT_THROW(p.h(2), InternalError);
    EXPECT_THROW(p.s(5), InternalError);
    EXPECT_THROW(p.sx(2), InternalError);
    // The string has qubits 0 and 1, so 2 is the first bad index, and cx must refuse it in either
    // position.
    EXPECT_THROW(p.cx(0, 2), InternalError);
    EXPECT_THROW(p.cx(2, 0), InternalError);
}

TEST(PauliString, Anticommutes) {
    struct Case {
        std::string a, b;
        bool anti;
    };
    // Strings anticommute when an odd number of qubits hold different non-identity letters: XX and
    // ZZ differ on two and commute, while XYZ and IIX clash on qubit 0 alone.
    const std::vector<Case> cases = {
        {"X", "Z", true},   {"XX", "ZZ", false}, {"ZI", "XI", true}, {"Y", "Y", false},
        {"XYZ", "ZYX", false}, {"XYZ", "IIX", true}, {"X", "ZZ", true},  // shorter length decides
        {"", "X", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anticommutes(parse(c.a), parse(c.b)), c.anti) << c.a << " " << c.b;
        EXPECT_EQ(anticommutes(parse(c.b), parse(c.a)), c.anti) << c.b << " " << c.a;
    }
}

}  // namespace
}  // namespace vestrel
