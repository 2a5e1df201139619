/*
 * Saves documents to paths the caller picks, loads colour files under size limits, and generates a
 * cached colour-table image. A save checks the extension first and then goes through one shared
 * helper that commits a temporary file, either replacing an existing entry or refusing to. The LUT
 * and ICC loads measure the file before reading it, so an oversized one is turned away without
 * being loaded. The image generator uses the same commit step directly, because its cache trusts
 * any file that already has the final name. Failures come back as error values, passed up early by
 * the HV_TRY macros.
 */
#include "core/lib/files.hpp"

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/base/proc.hpp"

namespace hvcore::files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCubeLimit = 33554432;
constexpr std::uint64_t kIccLimit = 8388608;

// Compares the end of the path with ext, lowering only the path's side, so ext must be given in
// lower case: "A.TXT" matches ".txt". The unsigned char cast matters because std::tolower is
// undefined for negative values, which bytes above 127 can be.
bool has_ext(const std::string& path, std::string_view ext) {
    if (path.size() < ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        auto c = static_cast<unsigned char>(path[path.size() - ext.size() + i]);
        if (std::tolower(c) != static_cast<unsigned char>(ext[i])) return false;
    }
    return true;
}

// The page's own writes replace the file whole through a temporary file, so a full disk
// or a crash leaves the old file or the new one; a parent folder is made first.
Status write_whole(const std::string& path, ByteView data, bool make_parent,
                   fsx::Commit how = fsx::Commit::replace) {
    fs::path p(path);
    // A bare name such as "a.txt" has no parent path, so there is no folder to create.
    if (make_parent && p.has_parent_path()) HV_TRY_VOID(fsx::create_dirs(p.parent_path()));
    HV_TRY(auto file, fsx::AtomicFile::create(p));
    HV_TRY_VOID(file.write(data));
    return file.commit(how);
}

// Borrows the text's memory without copying; the text must outlive the write.
ByteView view(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

Result<std::uint64_t> size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::os(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

// Refuses ".." anywhere, so "a..b" fails too; without a slash the name stays one component of the
// folder it is joined to.
bool bad_name(const std::string& name) {
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos;
}

// Looks at the entry itself without following a link, so a dangling symlink counts as existing.
// With the error code a failed lookup doesn't throw; it reads as absent.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

std::string base64(ByteView data) {
    // Four characters for every started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator, and
    // returns the length without it.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Status write_text(const std::string& path, std::string_view text) {
    if (!has_ext(path, ".txt")) return Error("only .txt files");
    return write_whole(path, view(text), true);
}

Status write_cube(const std::string& path, std::string_view text) {
    if (!has_ext(path, ".cube")) return Error("only .cube files");
    return write_whole(path, view(text), true);
}

Status xmp_target_ok(const std::string& path, bool overwrite) {
    if (!has_ext(path, ".xmp")) return Error("only .xmp files");
    if (!overwrite && entry_exists(path)) return Error("exists");
    return {};
}

Status write_xmp(const std::string& path, std::string_view text, bool overwrite) {
    HV_TRY_VOID(xmp_target_ok(path, overwrite));
    // Neither branch asks for the parent folder to be made, unlike write_text.
    if (overwrite) return write_whole(path, view(text), false);
    // No-replace commit keeps "exists" exact even when another writer takes the name meanwhile.
    auto st = write_whole(path, view(text), false, fsx::Commit::no_replace);
    // Gives a name taken after the check the same "exists" text that xmp_target_ok returns, so
    // callers match one string.
    if (!st && st.error().is(std::errc::file_exists)) return Error("exists");
    return st;
}

Status save_pdf(const std::string& path, ByteView body, bool open, bool no_replace) {
    // The length test comes first because std::equal reads five bytes; the signature must sit at
    // the very start.
    bool pdf = body.size() >= 5 && std::equal(body.begin(), body.begin() + 5, "%PDF-");
    if (!has_ext(path, ".pdf") || !pdf) return Error("only PDF documents can be saved here");
    if (no_replace) {
        // Prints are named by the minute: a second one must not take the first one's place.
        auto st = write_whole(path, body, true, fsx::Commit::no_replace);
        if (!st && st.error().is(std::errc::file_exists)) return Error("exists");
        if (!st) return st;
    } else {
        HV_TRY_VOID(write_whole(path, body, true));
    }
    // Runs only after the commit, so the viewer finds the finished file. If it can't be started,
    // the error is returned although the PDF is already saved.
    if (open) HV_TRY_VOID(proc::spawn_detached({"xdg-open", path}));
    return {};
}

Result<std::string> read_lut(const std::string& path) {
    if (!has_ext(path, ".cube")) return Error("only .cube LUT files are supported");
    HV_TRY(auto size, size_of(path));
    // The limit is inclusive: exactly 33554432 bytes still passes.
    if (size > kCubeLimit) return Error("LUT file is too large");
    HV_TRY(auto text, fsx::read_text(path));
    if (!paths::valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

Result<Bytes> read_icc(const std::optional<std::string>& name, const std::optional<std::string>& path) {
    std::string file;
    // The name wins when both arguments are given, and path is then ignored.
    if (name) {
        if (bad_name(*name)) return Error("bad profile name");
        // The user's own input profiles; other applications' folders do not exist here.
        fs::path cand = paths::config_dir() / "CaptureOneProfiles" / "Input" / (*name + ".icm");
        if (!entry_exists(cand)) return Error("profile not found: " + *name);
        file = cand.string();
    } else {
        if (!path) return Error("missing arg 'path'");
        file = *path;
    }
    if (!has_ext(file, ".icm") && !has_ext(file, ".icc")) return Error("only .icm / .icc profiles are supported");
    HV_TRY(auto size, size_of(file));
    if (size > kIccLimit) return Error("profile is too large");
    return fsx::read_file(file);
}

Result<Bytes> read_c1profile(const std::string& name) {
    if (bad_name(name)) return Error("bad profile name");
    if (!paths::home_dir() && !paths::env_utf8("XDG_CONFIG_HOME")) return Error("no home folder");
    // Order is precedence: a profile in the first folder hides one of the same name in the second.
    // The first entry found decides, so a failed read is returned and the search stops.
    for (const char* folder : {"halvane profiles", "c1profiles"}) {
        fs::path cand = paths::config_dir() / folder / (name + ".hvc1p");
        if (entry_exists(cand)) return fsx::read_file(cand);
    }
    return Error("profile not found: " + name);
}

Result<std::string> lut_hald(std::uint64_t n_in, std::uint64_t b_in) {
    // Clamped before narrowing, since a huge 64-bit value would otherwise wrap to a small one. The
    // lower bound of 2 keeps n - 1 from being zero below, and requests beyond the range share the
    // clamped size's file.
    const std::uint32_t n = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n_in, 2, 65));
    const std::uint32_t b = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(b_in, 1, 8));
    fs::path dir = paths::cache_dir();
    HV_TRY_VOID(fsx::create_dirs(dir));
    fs::path file = dir / fmt::format("hald_{}_{}.tif", n, b);
    if (entry_exists(file)) return file.string();

    // Each colour is a b by b patch: n = 3, b = 2 gives 18 by 6 pixels.
    const std::uint32_t width = b * n * n, height = b * n;
    std::vector<std::uint16_t> levels(n);
    // Spreads n steps over the full 16-bit range: n = 3 gives 0, 32768 (32767.5 rounded up) and
    // 65535.
    for (std::uint32_t i = 0; i < n; ++i)
        levels[i] = static_cast<std::uint16_t>(std::clamp(std::round(double(i) / double(n - 1) * 65535.0), 0.0, 65535.0));

    // Written under a temporary name and renamed: an interrupted write never leaves a
    // short image that later calls would reuse for ever.
    HV_TRY(auto out, fsx::AtomicFile::create(file));
    {
        // libtiff closes the descriptor it is given; ours stays open for the commit.
        int fd = ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Error::os(errno);
        std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(fd, out.temp_path().c_str(), "w"));
        // On failure libtiff has not taken the duplicate, so it is closed by hand.
        if (!tif) {
            ::close(fd);
            return Error("cannot write TIFF " + file.string());
        }
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // The default strip size is worked out from the scanline size, so width, samples and bit
        // depth must be set before this.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<std::uint16_t> row(std::size_t(width) * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint32_t blue = y / b;
            for (std::uint32_t x = 0; x < width; ++x) {
                // Red changes fastest, then green, with blue going down the image. For n = 3, b =
                // 2, the pixel x = 9, y = 4 has c = 4, so red 1, green 1 and blue 2.
                std::uint32_t c = x / b;
                row[std::size_t(x) * 3 + 0] = levels[c % n];
                row[std::size_t(x) * 3 + 1] = levels[c / n];
                row[std::size_t(x) * 3 + 2] = levels[blue];
            }
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return Error("cannot write TIFF " + file.string());
        }
        // The directory is written at close; a failure there is a broken image too.
        TIFF* done = tif.release();
        // TIFFClose returns nothing, so flushing first is the way to see a write error. The handle
        // was released above so that it is closed once.
        if (!TIFFFlush(done)) {
            TIFFClose(done);
            return Error("cannot write TIFF " + file.string());
        }
        TIFFClose(done);
    }
    HV_TRY_VOID(out.commit());
    return file.string();
}

}  // namespace hvcore::files
