/*
 * Decodes a safetensors buffer into a map of named tensors, comparing the lengths and offsets it
 * states with the buffer before using them. read_safetensors takes the 8-byte header length,
 * parses the JSON after it and passes each tensor entry, with the remaining bytes as data area, to
 * read_entry. That checks field types, dtype, shape and offsets before a value is copied. Only F32
 * values are copied; tensors of other known dtypes are checked the same way and keep their dtype
 * and shape. The first bad entry fails the whole read.
 */
#include "models/safetensors.h"

#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vestrel {
namespace {

using nlohmann::json;

Failure bad(const std::string& text) { return fail("safetensors: " + text); }

std::uint64_t read_le_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Runs from the most significant byte down, so the result does not depend on the host's byte
    // order. Bytes 10 01 00 00 00 00 00 00 (hex) give 0x110 = 272.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/// Bytes per element of the dtypes the format defines; nullopt for an unknown name.
std::optional<std::uint64_t> element_size(std::string_view dtype) {
    struct Entry {
        std::string_view name;
        std::uint64_t size;
    };
    static constexpr Entry kSizes[] = {
        {"BOOL", 1}, {"U8", 1},   {"I8", 1},  {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"I16", 2},
        {"U16", 2},  {"F16", 2},  {"BF16", 2}, {"I32", 4},    {"U32", 4},     {"F32", 4},
        {"I64", 8},  {"U64", 8},  {"F64", 8},
    };
    for (const Entry& e : kSizes) {
        if (e.name == dtype) return e.size;
    }
    return std::nullopt;
}

/// a * b, or nullopt when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    // Dividing avoids the very overflow being tested for, and a != 0 guards the division. For a =
    // b = 2^32 the quotient is 2^32 - 1, so b exceeds it and the result is nullopt.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

void copy_f32(const std::uint8_t* src, std::size_t count, std::vector<float>& out) {
    out.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
        // src has no alignment guarantee, which memcpy accepts; an empty tensor skips the call
        // because the pointers may then be null.
        if (count != 0) std::memcpy(out.data(), src, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits = 0;
            for (int b = 3; b >= 0; --b) bits = (bits << 8) | src[4 * i + static_cast<std::size_t>(b)];
            out[i] = std::bit_cast<float>(bits);
        }
    }
}

/// Reads one header entry into `tensor`; `data` is the data area after the header.
Result<Tensor> read_entry(const std::string& name, const json& entry, Bytes data) {
    if (!entry.is_object()) return bad("entry of " + name + " is not an object");
    const auto dtype = entry.find("dtype");
    if (dtype == entry.end() || !dtype->is_string()) return bad("tensor " + name + " has no dtype text");
    const auto shape = entry.find("shape");
    if (shape == entry.end() || !shape->is_array()) return bad("tensor " + name + " has no shape list");
    const auto offsets = entry.find("data_offsets");
    // The length is tested before the two elements are indexed. The JSON library does not store a
    // negative or fractional number as unsigned, so one fails here rather than being converted.
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
        return bad("tensor " + name + " needs data_offsets [begin, end] of unsigned integers");
    }

    Tensor tensor;
    tensor.dtype = dtype->get<std::string>();
    const std::optional<std::uint64_t> size = element_size(tensor.dtype);
    if (!size) return bad("tensor " + name + " has unknown dtype " + tensor.dtype);

    // Starting at 1 makes an empty shape a scalar with one element; a zero dimension gives an
    // empty tensor. F32 with shape [2, 3] counts 6 elements and needs 24 bytes.
    std::uint64_t count = 1;
    for (const json& dim : *shape) {
        if (!dim.is_number_unsigned()) return bad("tensor " + name + " has a shape entry that is not an unsigned integer");
        const std::uint64_t d = dim.get<std::uint64_t>();
        tensor.shape.push_back(d);
        const auto next = checked_mul(count, d);
        if (!next) return bad("tensor " + name + ": element count overflows");
        count = *next;
    }
    const auto nbytes = checked_mul(count, *size);
    if (!nbytes) return bad("tensor " + name + ": byte size overflows");

    const std::uint64_t begin = (*offsets)[0].get<std::uint64_t>();
    const std::uint64_t end = (*offsets)[1].get<std::uint64_t>();
    // Ruling out begin > end keeps end - begin from wrapping below. The bound on end, with the
    // exact length test, keeps copy_f32 inside data.
    if (begin > end || end > data.size()) {
        return bad("tensor " + name + ": data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                   ") outside the data area of " + std::to_string(data.size()) + " bytes");
    }
    if (end - begin != *nbytes) {
        return bad("tensor " + name + ": data_offsets span " + std::to_string(end - begin) + " bytes but the shape needs " +
                   std::to_string(*nbytes));
    }
    if (tensor.dtype == "F32") copy_f32(data.data() + begin, static_cast<std::size_t>(count), tensor.values);
    return tensor;
}

}  // namespace

Result<TensorMap> read_safetensors(Bytes bytes) {
    if (bytes.size() < 8) return bad("file of " + std::to_string(bytes.size()) + " bytes has no header length");
    const std::uint64_t header_len = read_le_u64(bytes.data());
    // Written as a subtraction, which the size test above keeps from wrapping; header_len + 8
    // could wrap for a huge length and pass.
    if (header_len > bytes.size() - 8) {
        return bad("header length " + std::to_string(header_len) + " exceeds the file (" + std::to_string(bytes.size()) +
                   " bytes)");
    }
    const auto header_begin = bytes.begin() + 8;
    const auto header_end = header_begin + static_cast<std::ptrdiff_t>(header_len);
    json header;
    try {
        header = json::parse(header_begin, header_end);
    } catch (const json::exception& e) {
        return bad(std::string("header is not valid JSON: ") + e.what());
    }
    if (!header.is_object()) return bad("header is not a JSON object");

    const Bytes data = bytes.subspan(8 + static_cast<std::size_t>(header_len));
    TensorMap tensors;
    for (const auto& [name, entry] : header.items()) {
        // The format reserves this key for free-form text, so its entry lacks the fields
        // read_entry demands.
        if (name == "__metadata__") continue;
        Result<Tensor> tensor = read_entry(name, entry, data);
        if (!tensor) return tensor.failure();
        tensors.emplace(name, std::move(tensor).value());
    }
    return tensors;
}

}  // namespace vestrel
