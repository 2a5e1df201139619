// The XMP half of the writer: the user's metadata record and its packet.
#include <limits>

#include "core/base/utf8.hpp"
#include "core/exif/write.hpp"
#include "core/lib/router.hpp"

namespace hvcore::exif {

namespace {

constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmpNs = "http://ns.adobe.com/xap/1.0/";
// The APP1 identifier of XMP in JPEG: the namespace and one NUL.
constexpr std::string_view kApp1Id{"http://ns.adobe.com/xap/1.0/\0", 29};

// A missing key leaves out as it was and counts as success. A key that is present with null is an
// error, since null is not a string.
Status read_text(const Json& v, std::string_view key, std::string& out) {
    auto it = v.find(std::string(key));
    if (it == v.end()) return {};
    if (!it->is_string()) return args::invalid_type(&*it, "a string");
    out = it->get<std::string>();
    return {};
}

// Escapes the text but writes the tag as it is, so the tag has to be a valid element name; the
// callers below pass literals.
void alt_element(std::string& out, std::string_view tag, std::string_view text) {
    out += '<';
    out += tag;
    out += "><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    out += esc(text);
    out += "</rdf:li></rdf:Alt></";
    out += tag;
    out += '>';
}

}  // namespace

// Stops at the first problem, so with several wrong keys the message is about the one checked
// earliest: the text fields, then keywords, then rating.
Result<Xmp> xmp_from_json(const Json& v) {
    if (!v.is_object()) return args::invalid_type(&v, "struct Xmp");
    Xmp x;
    HV_TRY_VOID(read_text(v, "title", x.title));
    HV_TRY_VOID(read_text(v, "caption", x.caption));
    HV_TRY_VOID(read_text(v, "creator", x.creator));
    HV_TRY_VOID(read_text(v, "copyright", x.copyright));
    HV_TRY_VOID(read_text(v, "label", x.label));
    if (auto it = v.find("keywords"); it != v.end()) {
        if (!it->is_array()) return args::invalid_type(&*it, "a sequence");
        for (const auto& k : *it) {
            if (!k.is_string()) return args::invalid_type(&k, "a string");
            x.keywords.push_back(k.get<std::string>());
        }
    }
    if (auto it = v.find("rating"); it != v.end()) {
        // Unsigned numbers are compared as 64-bit unsigned. Read as signed, a value such as
        // 18446744073709551615 would turn into -1 and pass the range check.
        if (it->is_number_unsigned()) {
            auto n = it->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return Error("invalid value: integer `" + std::to_string(n) + "`, expected i32");
            x.rating = static_cast<std::int32_t>(n);
        } else if (it->is_number_integer()) {
            auto n = it->get<std::int64_t>();
            // The range is checked before the cast, which would otherwise silently change the
            // number.
            if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                return Error("invalid value: integer `" + std::to_string(n) + "`, expected i32");
            x.rating = static_cast<std::int32_t>(n);
        } else {
            return args::invalid_type(&*it, "i32");
        }
    }
    return x;
}

// One bad item refuses the whole list, so a caller gets either a complete list or an error.
Result<std::vector<std::pair<std::string, std::optional<Xmp>>>> xmp_items(const Json& v) {
    if (!v.is_array()) return args::invalid_type(&v, "a sequence");
    std::vector<std::pair<std::string, std::optional<Xmp>>> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_array()) return args::invalid_type(&e, "a tuple of size 2");
        if (e.size() != 2)
            return Error("invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2");
        if (!e[0].is_string()) return args::invalid_type(&e[0], "a string");
        // Stays empty for null, which callers can tell apart from an empty object: that one gives
        // a record with default fields.
        std::optional<Xmp> rec;
        if (!e[1].is_null()) {
            HV_TRY(auto x, xmp_from_json(e[1]));
            rec = std::move(x);
        }
        out.emplace_back(e[0].get<std::string>(), std::move(rec));
    }
    return out;
}

std::string esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The loop header has no increment because utf8::next moves i past the character it decodes.
    // That also lets the control branch simply continue.
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        char32_t c = utf8::next(s, i);
        // Covers the ASCII controls, DEL and the range U+0080 to U+009F. It tests decoded
        // characters, as bytes 0x80 to 0x9F also occur inside ordinary multi-byte letters.
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control && c != '\t' && c != '\n') continue;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // U+FFFD decoded from other bytes than its own encoding means those bytes must not
                // be copied, so the encoded replacement character is written instead. A real
                // U+FFFD in the text passes through unchanged.
                if (c == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
                else out.append(s.substr(start, i - start));
        }
    }
    return out;
}

// Builds the start tag with its optional attributes first, then one child element per non-empty
// field. An empty record therefore still yields a complete packet without children. The tests
// compare the whole string, so element order and spacing are part of the contract.
std::string xmp_packet(const Xmp& x) {
    std::string out;
    out.reserve(512);
    out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"";
    out += kRdfNs;
    out += "\"><rdf:Description rdf:about=\"\" xmlns:dc=\"";
    out += kDcNs;
    out += "\" xmlns:xmp=\"";
    out += kXmpNs;
    out += '"';
    // A rating of 0 or less counts as none and writes no attribute; 9 is written as 5.
    if (x.rating > 0) out += " xmp:Rating=\"" + std::to_string(std::min(x.rating, 5)) + '"';
    if (!x.label.empty()) {
        std::string label = x.label;
        // Capitalises an ASCII first letter, so red becomes Red. The first byte of a multi-byte
        // character is left alone, because changing it would break the encoding.
        if (static_cast<unsigned char>(label[0]) < 0x80 && label[0] >= 'a' && label[0] <= 'z')
            label[0] = static_cast<char>(label[0] - 'a' + 'A');
        out += " xmp:Label=\"" + esc(label) + '"';
    }
    out += '>';
    if (!x.title.empty()) alt_element(out, "dc:title", x.title);
    if (!x.caption.empty()) alt_element(out, "dc:description", x.caption);
    if (!x.copyright.empty()) alt_element(out, "dc:rights", x.copyright);
    if (!x.creator.empty()) out += "<dc:creator><rdf:Seq><rdf:li>" + esc(x.creator) + "</rdf:li></rdf:Seq></dc:creator>";
    // Collected separately so that a list of blank keywords leaves no empty dc:subject behind.
    std::string items;
    for (const auto& k : x.keywords) {
        auto t = utf8::trim(k);
        if (t.empty()) continue;
        items += "<rdf:li>" + esc(t) + "</rdf:li>";
    }
    if (!items.empty()) out += "<dc:subject><rdf:Bag>" + items + "</rdf:Bag></dc:subject>";
    out += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    return out;
}

Bytes xmp_app1(const Xmp& x) {
    std::string packet = xmp_packet(x);
    // Counts the length field and the identifier but not the marker. With 2 + 29 bytes of overhead
    // the longest packet that fits is 65504 bytes.
    std::size_t len = packet.size() + 2 + kApp1Id.size();
    if (len > 0xFFFF) return {};
    Bytes out;
    out.reserve(len + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    // JPEG segment lengths are big-endian: 300 is written as 01 2C.
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    out.insert(out.end(), kApp1Id.begin(), kApp1Id.end());
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

}  // namespace hvcore::exif
