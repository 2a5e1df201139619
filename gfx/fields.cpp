/*
 * Reads typed values out of JSON operation objects and out of the binary buffer that travels
 * beside them. The keyed readers, except the one for dim, look a key up through one helper that
 * treats a non-object, a missing key and an explicit null alike, so a caller sees one kind of
 * absence. A value of the wrong type gives the caller's default or an empty result instead of an
 * error. Uniform names take a separate path, in which each listed name is split into a base name
 * and an array index. Nothing is kept between calls.
 */
#include "gfx/fields.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/update/signature.hpp"

namespace hvgfx {

namespace {

// The pointer refers into op, so it holds only while op is alive and unmodified.
const Json* member(const Json& op, const char* key) {
    if (!op.is_object()) return nullptr;
    auto it = op.find(key);
    if (it == op.end() || it->is_null()) return nullptr;
    return &*it;
}

// A JSON integer that is not negative. nlohmann keeps non-negative literals as unsigned, but
// values built in code may be signed.
std::optional<std::uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if (s >= 0) return static_cast<std::uint64_t>(s);
    }
    // Negative integers and floating-point numbers end here, so 3.0 is refused even though its
    // value is whole.
    return std::nullopt;
}

template <class T>
std::optional<std::vector<T>> number_array(const Json& op, const char* key) {
    const Json* v = member(op, key);
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(v->size());
    // A non-number becomes 0 instead of being dropped, so later elements keep their positions: [1,
    // "x", 3] gives 1, 0, 3.
    for (const Json& e : *v) out.push_back(e.is_number() ? static_cast<T>(e.get<double>()) : T(0));
    return out;
}

}  // namespace

std::uint64_t u64_field(const Json& op, const char* key, std::uint64_t def) {
    const Json* v = member(op, key);
    if (v == nullptr) return def;
    return as_u64(*v).value_or(def);
}

std::uint32_t u32_field(const Json& op, const char* key, std::uint32_t def) {
    const Json* v = member(op, key);
    if (v == nullptr) return def;
    const auto u = as_u64(*v);
    return u ? static_cast<std::uint32_t>(*u) : def;
}

std::int64_t i64_field(const Json& op, const char* key, std::int64_t def) {
    const Json* v = member(op, key);
    if (v == nullptr) return def;
    // The unsigned case goes first because nlohmann's is_number_integer is also true for unsigned
    // values; a value above the int64 maximum then yields def instead of wrapping negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(u)
                   : def;
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return def;
}

bool has_field(const Json& op, const char* key) { return member(op, key) != nullptr; }

std::optional<std::vector<float>> f32_array(const Json& op, const char* key) {
    return number_array<float>(op, key);
}

std::optional<std::vector<double>> f64_array(const Json& op, const char* key) {
    return number_array<double>(op, key);
}

// The field is [offset, length] in bytes. The result is a view into bin, so it must not outlive
// those bytes.
ByteView byte_range(const Json& op, const char* key, ByteView bin) {
    const Json* v = member(op, key);
    std::uint64_t off = 0, len = 0;
    if (v != nullptr && v->is_array()) {
        if (v->size() > 0) off = as_u64((*v)[0]).value_or(0);
        if (v->size() > 1) len = as_u64((*v)[1]).value_or(0);
    }
    std::uint64_t end = 0;
    // The sum is checked for overflow before the bounds test, since a wrapped end could look
    // small. With 20 bytes in bin, [8, 12] ends at 20 and passes, while [8, 16] ends at 24 and
    // gives an empty view.
    if (__builtin_add_overflow(off, len, &end) || end > bin.size()) return {};
    return bin.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

std::vector<float> range_floats(const Json& op, const char* key, ByteView bin) {
    const ByteView b = byte_range(op, key, bin);
    // Division rounds down, so 10 bytes give two floats and the last two bytes are ignored.
    std::vector<float> out(b.size() / 4);
    static_assert(std::endian::native == std::endian::little, "floats travel little-endian");
    // Copying bytes avoids reading floats through a pointer that may not be aligned for them.
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

Bytes pixel_data(const Json& op, const std::optional<ByteView>& pending) {
    // Pending bytes win over the data field even when they are empty.
    if (pending) return Bytes(pending->begin(), pending->end());
    const Json* v = member(op, "data");
    if (v == nullptr || !v->is_string()) return {};
    return hvcore::update::decode_base64(v->get_ref<const std::string&>()).value_or(Bytes{});
}

std::string dim_text(const Json& op) {
    if (!op.is_object()) return "null";
    auto it = op.find("dim");
    if (it == op.end()) return "null";
    // Strings come back without JSON quotes, so "2" and the number 2 give the same text.
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Splits at the first bracket: "u[3]" gives ("u", 3). An index that is empty, too large or
// followed by other text becomes 0, so "u[2].x" gives ("u", 0). A name without a bracket gives
// nullopt.
std::optional<std::pair<std::string, std::uint32_t>> split_uniform_name(std::string_view name) {
    while (!name.empty() && name.back() == ']') name.remove_suffix(1);
    const auto open = name.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view idx = name.substr(open + 1);
    if (!idx.empty() && idx.front() == '+') idx.remove_prefix(1);
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), index);
    if (ec != std::errc{} || end != idx.data() + idx.size() || idx.empty()) index = 0;
    return std::pair{std::string(name.substr(0, open)), index};
}

// Malformed entries and names without a bracket are skipped, so positions in the result may not
// match those in names. A count that is absent, negative or not an integer stays 1.
std::vector<UniformEntry> uniform_entries(const Json& names) {
    std::vector<UniformEntry> out;
    if (!names.is_array()) return out;
    for (const Json& e : names) {
        if (!e.is_array() || e.empty() || !e[0].is_string()) continue;
        auto split = split_uniform_name(e[0].get_ref<const std::string&>());
        if (!split) continue;
        std::uint32_t count = 1;
        if (e.size() > 1) {
            if (auto c = as_u64(e[1])) count = static_cast<std::uint32_t>(*c);
        }
        out.push_back({std::move(split->first), split->second, count});
    }
    return out;
}

}  // namespace hvgfx
