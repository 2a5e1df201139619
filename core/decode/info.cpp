/*
 * Converts the Info record between the shim's C struct, a Json value and JSON text, and completes
 * it from the photo file. A raw file's data goes through from_hv, which cleans the fixed-width
 * text fields, and then with_look, which fills a blank lens name and the film look and dynamic
 * range from maker notes. Going out, to_json_text prints floats at their own precision while
 * to_json widens them to double, with the same keys and omission rules. Coming in, from_json_text
 * refuses repeated keys and hands over to from_json, which range-checks the values. The offset and
 * scale are in neither JSON form, so they do not survive a round trip.
 */
#include "core/decode/info.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/decode/makernote.hpp"
#include "core/lens/database.hpp"
#include "shim/hv_raw.h"

namespace hvcore::decode {

namespace {

// Appends U+FFFD for a bad sequence, the code point's bytes otherwise.
void append_utf8_clean(std::string& out, std::string_view s) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are left out because they could only start overlong forms of ASCII, so
            // they fall to the one-byte replacement below. The mask keeps the lead byte's payload:
            // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            len = 2, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Leads from F5 up would pass U+10FFFF whatever follows, so they are not accepted
            // here.
            len = 4, cp = c & 0x07;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        // Ends early at the end of the text or at a byte that is not a continuation; j then counts
        // the bytes taken, lead included.
        for (; j < len && i + j < s.size(); ++j) {
            auto cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        bool ok = j == len;
        // Refuses overlong forms and UTF-16 surrogates. ED A0 80 decodes to 0xD800 and fails here
        // with j at 3, so the three bytes become one replacement.
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        // The lead F4 still allows values that are too large: F4 90 80 80 decodes to 0x110000.
        if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // One replacement per maximal bad prefix, then resume at the first byte not taken.
            out += kReplacement;
            // In E2 82 41 the loop stops with j = 2, so two bytes are replaced and the 41 is read
            // again as a plain A. Advancing by at least one byte keeps the outer loop from
            // hanging.
            i += j == 0 ? 1 : j;
        }
    }
}

// A fixed ASCII set, so the result does not depend on the locale and bytes of 0x80 and above are
// never taken for spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Text made only of spaces ends with b == e and gives an empty string.
std::string trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Shortest decimal that reads back to the same value; "2.0" rather than "2"; null when
// not finite.
template <class F>
void put_float(std::string& out, F v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    // Values with a point or an exponent, such as 0.5 or 1e+20, already read as floats; bare
    // digits get the suffix, so 100 becomes 100.0.
    if (s.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// An element that is not finite becomes null in its place, so the array keeps the length that the
// reader insists on.
template <class F, std::size_t N>
void put_floats(std::string& out, const std::array<F, N>& a) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ',';
        put_float(out, a[i]);
    }
    out += ']';
}

void put_matrix(std::string& out, const std::array<std::array<float, 3>, 3>& m) {
    out += '[';
    for (std::size_t i = 0; i < 3; ++i) {
        if (i) out += ',';
        put_floats(out, m[i]);
    }
    out += ']';
}

// The library does the escaping. With the replace handler, bytes that are not UTF-8 become U+FFFD;
// the default handler would throw.
void put_string(std::string& out, const std::string& s) {
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The comma depends on the length: out must hold just the opening brace before the first key. The
// name is written unescaped, so it must be a plain literal.
void key(std::string& out, const char* k) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
}

// Widening is exact but shows the float's rounding: 0.1f prints as 0.10000000149011612 here, and
// as 0.1 in to_json_text. Both read back to the same float.
Json widened(float v) { return Json(static_cast<double>(v)); }

template <std::size_t N>
Json widened(const std::array<float, N>& a) {
    Json arr = Json::array();
    for (float v : a) arr.push_back(widened(v));
    return arr;
}

Json widened(const std::array<std::array<float, 3>, 3>& m) {
    Json arr = Json::array();
    for (const auto& row : m) arr.push_back(widened(row));
    return arr;
}

// --- reading ---

Error bad(const char* k) { return Error(std::string("invalid value for key ") + k); }

// Non-finite floats are written as null, so null reads back as NaN: a record must survive
// its own round trip.
Result<float> get_f32(const Json& v, const char* k) {
    if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!v.is_number()) return bad(k);
    double d = v.get<double>();
    // Must come before the cast, because converting a finite double outside float's range is
    // undefined. 1e39 is refused, as the largest float is about 3.4e38.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return bad(k);
    return static_cast<float>(d);
}

Result<double> get_f64(const Json& v, const char* k) {
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!v.is_number()) return bad(k);
    return v.get<double>();
}

// Unsigned values are tested first because is_number_integer is true for them too, and one above
// the int64 maximum would turn negative if read as signed. A number stored as floating point, even
// 3.0, is refused.
template <class I>
Result<I> get_int(const Json& v, const char* k) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return bad(k);
        return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
            return bad(k);
        return static_cast<I>(s);
    }
    return bad(k);
}

Result<bool> get_bool(const Json& v, const char* k) {
    if (!v.is_boolean()) return bad(k);
    return v.get<bool>();
}

Result<std::string> get_str(const Json& v, const char* k) {
    if (!v.is_string()) return bad(k);
    return v.get<std::string>();
}

// The length must match exactly; a null element reads as NaN through get_f32, matching what
// put_floats writes.
template <std::size_t N>
Result<std::array<float, N>> get_f32s(const Json& v, const char* k) {
    if (!v.is_array() || v.size() != N) return bad(k);
    std::array<float, N> a{};
    for (std::size_t i = 0; i < N; ++i) {
        HV_TRY(a[i], get_f32(v[i], k));
    }
    return a;
}

Result<std::array<std::array<float, 3>, 3>> get_matrix(const Json& v, const char* k) {
    if (!v.is_array() || v.size() != 3) return bad(k);
    std::array<std::array<float, 3>, 3> m{};
    for (std::size_t i = 0; i < 3; ++i) {
        HV_TRY(m[i], get_f32s<3>(v[i], k));
    }
    return m;
}

}  // namespace

// The field need not be terminated: reading stops at the first NUL or at width, whichever comes
// first. Trimming is last, so a field of spaces comes out empty, which with_look relies on to
// detect a blank lens.
std::string clean_text(const char* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    std::string out;
    append_utf8_clean(out, std::string_view(field, n));
    return trim(std::move(out));
}

// Look, dr_ev, hdr and halved are not set here and keep their defaults; with_look and the decode
// driver fill in what applies to them.
Info Info::from_hv(const hv_info& h) {
    Info i;
    i.width = h.width;
    i.height = h.height;
    i.raw_width = h.raw_width;
    i.raw_height = h.raw_height;
    i.flip = h.flip;
    for (int c = 0; c < 4; ++c) {
        i.cam_mul[c] = h.cam_mul[c];
        i.pre_mul[c] = h.pre_mul[c];
        i.linear_max[c] = h.linear_max[c];
    }
    // Three-colour cameras leave the second green at 0; it equals the first.
    if (i.cam_mul[3] == 0) i.cam_mul[3] = i.cam_mul[1];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            i.rgb_cam[r][c] = h.rgb_cam[r][c];
            i.cam_xyz[r][c] = h.cam_xyz[r][c];
        }
    i.iso = h.iso;
    i.shutter = h.shutter;
    i.aperture = h.aperture;
    i.focal_len = h.focal_len;
    i.timestamp = h.timestamp;
    i.make = clean_text(h.make, sizeof h.make);
    i.model = clean_text(h.model, sizeof h.model);
    i.lens = clean_text(h.lens, sizeof h.lens);
    i.kind = "raw";
    // A position of exactly 0, 0 counts as no position, even when flagged as present. A zero in
    // just one coordinate is kept, since points on the equator or the prime meridian are real.
    if (h.has_gps && !(h.gps_lat == 0 && h.gps_lon == 0)) i.gps = std::array<double, 3>{h.gps_lat, h.gps_lon, h.gps_alt};
    i.white_level = h.white_level;
    i.black_level = h.black_level;
    // Carried for the driver, which subtracts the offset from each sample and multiplies by the
    // scale.
    i.offset = h.ped_offset;
    i.scale = h.ped_scale;
    return i;
}

// Each statement relies on the comma operator: key runs first, then the value is appended. A key
// added here also belongs in to_json and from_json.
std::string Info::to_json_text() const {
    std::string o = "{";
    key(o, "width"), o += std::to_string(width);
    key(o, "height"), o += std::to_string(height);
    key(o, "rawWidth"), o += std::to_string(raw_width);
    key(o, "rawHeight"), o += std::to_string(raw_height);
    key(o, "flip"), o += std::to_string(flip);
    key(o, "camMul"), put_floats(o, cam_mul);
    key(o, "preMul"), put_floats(o, pre_mul);
    key(o, "rgbCam"), put_matrix(o, rgb_cam);
    key(o, "camXyz"), put_matrix(o, cam_xyz);
    key(o, "iso"), put_float(o, iso);
    key(o, "shutter"), put_float(o, shutter);
    key(o, "aperture"), put_float(o, aperture);
    key(o, "focalLen"), put_float(o, focal_len);
    key(o, "timestamp"), o += std::to_string(timestamp);
    key(o, "make"), put_string(o, make);
    key(o, "model"), put_string(o, model);
    key(o, "lens"), put_string(o, lens);
    key(o, "kind"), put_string(o, kind);
    key(o, "hdr"), o += hdr ? "true" : "false";
    key(o, "gps");
    if (gps) put_floats(o, *gps);
    else o += "null";
    if (look) key(o, "look"), put_string(o, *look);
    // Zero means absent for these three fields, and from_json then leaves the default. NaN
    // compares unequal to 0, so it is written as null and reads back as NaN.
    if (dr_ev != 0) key(o, "drEv"), put_float(o, dr_ev);
    if (white_level != 0) key(o, "whiteLevel"), put_float(o, white_level);
    if (black_level != 0) key(o, "blackLevel"), put_float(o, black_level);
    key(o, "linearMax"), put_floats(o, linear_max);
    key(o, "halved"), o += halved ? "true" : "false";
    o += '}';
    return o;
}

Json Info::to_json() const {
    Json j = Json::object();
    j["width"] = width;
    j["height"] = height;
    j["rawWidth"] = raw_width;
    j["rawHeight"] = raw_height;
    j["flip"] = flip;
    j["camMul"] = widened(cam_mul);
    j["preMul"] = widened(pre_mul);
    j["rgbCam"] = widened(rgb_cam);
    j["camXyz"] = widened(cam_xyz);
    j["iso"] = widened(iso);
    j["shutter"] = widened(shutter);
    j["aperture"] = widened(aperture);
    j["focalLen"] = widened(focal_len);
    j["timestamp"] = timestamp;
    j["make"] = make;
    j["model"] = model;
    j["lens"] = lens;
    j["kind"] = kind;
    j["hdr"] = hdr;
    j["gps"] = gps ? Json::array({(*gps)[0], (*gps)[1], (*gps)[2]}) : Json(nullptr);
    if (look) j["look"] = *look;
    if (dr_ev != 0) j["drEv"] = widened(dr_ev);
    if (white_level != 0) j["whiteLevel"] = widened(white_level);
    if (black_level != 0) j["blackLevel"] = widened(black_level);
    j["linearMax"] = widened(linear_max);
    j["halved"] = halved;
    return j;
}

// Unknown keys are ignored. Required fields are read first and fail when missing; the later ones
// may be left out.
Result<Info> Info::from_json(const Json& j) {
    if (!j.is_object()) return Error("info is not a JSON object");
    Info i;
    // Hands out pointers into j rather than copies, so they are valid only while j is.
    auto req = [&](const char* k) -> Result<const Json*> {
        auto it = j.find(k);
        if (it == j.end()) return Error(std::string("missing key ") + k);
        return &*it;
    };
    auto opt = [&](const char* k) -> const Json* {
        auto it = j.find(k);
        return it == j.end() ? nullptr : &*it;
    };
    // Fills one required field; the first failure is kept and reported.
    std::optional<Error> failed;
    // After a failure the remaining calls do nothing, so one check after the whole list is enough,
    // and the error names the first bad key in the order below, not in the order of the JSON.
    auto req_into = [&](auto& field, auto getter, const char* k) {
        if (failed) return;
        auto v = req(k);
        if (!v) {
            failed = v.error();
            return;
        }
        auto r = getter(**v, k);
        if (!r) failed = r.error();
        else field = std::move(*r);
    };
    req_into(i.width, get_int<std::uint32_t>, "width");
    req_into(i.height, get_int<std::uint32_t>, "height");
    req_into(i.raw_width, get_int<std::uint32_t>, "rawWidth");
    req_into(i.raw_height, get_int<std::uint32_t>, "rawHeight");
    req_into(i.flip, get_int<std::int32_t>, "flip");
    req_into(i.cam_mul, get_f32s<4>, "camMul");
    req_into(i.pre_mul, get_f32s<4>, "preMul");
    req_into(i.rgb_cam, get_matrix, "rgbCam");
    req_into(i.cam_xyz, get_matrix, "camXyz");
    req_into(i.iso, get_f32, "iso");
    req_into(i.shutter, get_f32, "shutter");
    req_into(i.aperture, get_f32, "aperture");
    req_into(i.focal_len, get_f32, "focalLen");
    req_into(i.timestamp, get_int<std::int64_t>, "timestamp");
    req_into(i.make, get_str, "make");
    req_into(i.model, get_str, "model");
    req_into(i.lens, get_str, "lens");
    req_into(i.kind, get_str, "kind");
    if (failed) return *failed;
    // A null is refused here, while for gps and look it means no value and for the float fields it
    // reads as NaN.
    if (auto* v = opt("hdr")) {
        HV_TRY(i.hdr, get_bool(*v, "hdr"));
    }
    if (auto* v = opt("gps"); v && !v->is_null()) {
        if (!v->is_array() || v->size() != 3) return bad("gps");
        // Filled apart from the record, so gps is set only once all three numbers have been read.
        std::array<double, 3> g{};
        for (std::size_t k = 0; k < 3; ++k) {
            HV_TRY(g[k], get_f64((*v)[k], "gps"));
        }
        i.gps = g;
    }
    if (auto* v = opt("look"); v && !v->is_null()) {
        HV_TRY(auto s, get_str(*v, "look"));
        i.look = std::move(s);
    }
    if (auto* v = opt("drEv")) {
        HV_TRY(i.dr_ev, get_f32(*v, "drEv"));
    }
    if (auto* v = opt("whiteLevel")) {
        HV_TRY(i.white_level, get_f32(*v, "whiteLevel"));
    }
    if (auto* v = opt("blackLevel")) {
        HV_TRY(i.black_level, get_f32(*v, "blackLevel"));
    }
    if (auto* v = opt("linearMax")) {
        HV_TRY(i.linear_max, get_f32s<4>(*v, "linearMax"));
    }
    if (auto* v = opt("halved")) {
        HV_TRY(i.halved, get_bool(*v, "halved"));
    }
    return i;
}

// The parser by itself would silently keep the last of two equal keys, so a callback watches the
// keys as they go by.
Result<Info> Info::from_json_text(std::string_view text) {
    std::set<std::string> seen;
    std::optional<std::string> repeated;
    auto cb = [&](int depth, Json::parse_event_t ev, Json& parsed) {
        // Depth 1 is the outermost object; keys repeated inside nested objects are not looked for.
        if (ev == Json::parse_event_t::key && depth == 1 && !repeated) {
            auto k = parsed.get<std::string>();
            if (!seen.insert(k).second) repeated = k;
        }
        // Returning false would drop the element from the parsed result.
        return true;
    };
    auto j = parse_json(text, cb);
    // Checked before the repeat, so broken text is reported as invalid JSON even if a key had
    // already appeared twice.
    if (!j) return Error("info is not valid JSON");
    if (repeated) return Error("repeated key " + *repeated);
    return from_json(*j);
}

namespace {
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
}  // namespace

// Works on its own copy of the record and may read the file again. Makes other than the two below
// keep the look and dr_ev they came with.
Info with_look(Info info, const std::filesystem::path& path) {
    if (trim(info.lens).empty()) {
        if (auto name = lens::fixed_lens_name(info.make, info.model)) info.lens = *name;
    }
    const std::string mk = lower(info.make);
    if (mk.find("fuji") != std::string::npos) {
        // Cleared first, so a file whose head cannot be read ends with no look and 0 rather than
        // values carried in by the caller.
        info.look.reset();
        info.dr_ev = 0;
        if (auto head = makernote::read_head(path)) {
            info.look = makernote::fuji_film_mode_bytes(*head);
            info.dr_ev = makernote::fuji_dr_ev(*head).value_or(0.0f);
        }
    }
    if (mk.find("canon") != std::string::npos) {
        // The result counts only as true or false, giving exactly 1 or 0; the look is left as it
        // was.
        info.dr_ev = makernote::canon_htp_ev_file(path) ? 1.0f : 0.0f;
    }
    return info;
}

}  // namespace hvcore::decode
