// Writes DNG camera profiles for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"

namespace hvtest {

using hvcore::Bytes;
namespace fs = std::filesystem;

// Writes a one-directory TIFF-style profile with the given entries, in either byte order.
class DcpWriter {
public:
    explicit DcpWriter(bool little = true, std::uint16_t magic = 0x4352) : little_(little), magic_(magic) {}
    // The closing NUL is part of the value and counted, so even an empty string is stored as one
    // byte.
    DcpWriter& text(std::uint16_t tag, const std::string& s) {
        Bytes v(s.begin(), s.end());
        v.push_back(0);
        return add(tag, 2, v.size(), v);
    }
    DcpWriter& u16(std::uint16_t tag, std::uint16_t x) { return add(tag, 3, 1, w16(x)); }
    DcpWriter& u32s(std::uint16_t tag, std::vector<std::uint32_t> xs) {
        Bytes v;
        for (auto x : xs) append(v, w32(x));
        return add(tag, 4, xs.size(), v);
    }
    // Repeats one value `n` times. Its bits go through w32, so they follow the chosen byte order
    // like any other number.
    DcpWriter& floats(std::uint16_t tag, std::size_t n, float value = 0.5f) {
        Bytes v;
        std::uint32_t w;
        std::memcpy(&w, &value, 4);
        for (std::size_t i = 0; i < n; ++i) append(v, w32(w));
        return add(tag, 11, n, v);
    }
    // Element i is (base + i) / 4: with base 1 the values run 0.25, 0.5 up to 2.0, and the ninth
    // reads back as 0. Another `n` gives a matrix that parse ignores.
    DcpWriter& matrix(std::uint16_t tag, std::size_t n = 9, int base = 1) {
        Bytes v;
        for (std::size_t i = 0; i < n; ++i) {
            append(v, w32(static_cast<std::uint32_t>(base + int(i))));
            append(v, w32(i == 8 ? 0 : 4));  // the last one has a zero denominator
        }
        return add(tag, 10, n, v);
    }
    // Lays out header, directory and then the long values, so offsets can be computed before the
    // data is appended.
    Bytes bytes() const {
        Bytes out;
        out.push_back(little_ ? 'I' : 'M');
        out.push_back(little_ ? 'I' : 'M');
        append(out, w16(magic_));
        append(out, w32(8));
        // Where the long values start: 8 header bytes, the count, the entries and the 4-byte link
        // at the end. Two entries give 8 + 2 + 24 + 4 = 38.
        std::uint32_t data_at = 8 + 2 + 12 * std::uint32_t(entries_.size()) + 4;
        Bytes data;
        append(out, w16(static_cast<std::uint16_t>(entries_.size())));
        for (const auto& e : entries_) {
            append(out, w16(e.tag));
            append(out, w16(e.type));
            append(out, w32(static_cast<std::uint32_t>(e.count)));
            if (e.value.size() <= 4) {
                // Short values are stored in the entry, first byte first, and padded with zeros to
                // 4 bytes.
                Bytes f = e.value;
                f.resize(4, 0);
                append(out, f);
            } else {
                // Taken before the append, while the size of `data` is still this value's start.
                append(out, w32(data_at + std::uint32_t(data.size())));
                append(data, e.value);
            }
        }
        // A zero link: no further directory follows.
        append(out, w32(0));
        append(out, data);
        return out;
    }
    void save(const fs::path& p) const {
        fs::create_directories(p.parent_path());
        auto b = bytes();
        // The temporary stream closes at the end of this statement, so the file is complete when
        // save returns.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

private:
    // `count` is in elements, not bytes.
    struct Entry { std::uint16_t tag, type; std::size_t count; Bytes value; };
    // Keeps entries in the order of the calls and returns the writer for chaining.
    DcpWriter& add(std::uint16_t tag, std::uint16_t type, std::size_t count, Bytes v) {
        entries_.push_back({tag, type, count, std::move(v)});
        return *this;
    }
    Bytes w16(std::uint16_t x) const { return little_ ? Bytes{Bytes::value_type(x), Bytes::value_type(x >> 8)} : Bytes{Bytes::value_type(x >> 8), Bytes::value_type(x)}; }
    Bytes w32(std::uint32_t x) const {
        Bytes b(4);
        for (int i = 0; i < 4; ++i) b[little_ ? i : 3 - i] = Bytes::value_type(x >> (8 * i));
        return b;
    }
    static void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
    bool little_;
    std::uint16_t magic_;
    std::vector<Entry> entries_;
};

}  // namespace hvtest
