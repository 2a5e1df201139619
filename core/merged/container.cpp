/*
 * Writes and reads .hvhdr files: a 7-byte magic, a 4-byte length, a JSON record, a JPEG preview,
 * then RGB pixels as 16-bit floats. Nothing marks where the preview or the pixels begin; header()
 * works it out from the JSON length and the record's previewLen. info() and preview() go through
 * read_head, which loads just the front of the file, while packed() reads the whole file and
 * builds a frame from the pixels at full or half size.
 */
#include "core/merged/container.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/base/fsx.hpp"
#include "core/base/utf8.hpp"
#include "core/decode/pack.hpp"
#include "shim/hv_jpeg.h"

namespace hvcore::merged {

namespace {

constexpr std::size_t kFirstRead = 65536;
// Enough beyond the header for the magic, the length and a preview of 4 MiB.
constexpr std::uint64_t kHeadExtra = 4194315;

// Owns the descriptor and closes it when the scope ends, so the early returns in read_head need no
// cleanup. Copying is disabled because two owners would close the same descriptor twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int close_now() {
        int r = ::close(fd);
        fd = -1;
        return r;
    }
};

std::uint32_t u32_at(ByteView b, std::size_t at) {
    std::uint32_t v;
    // The length sits at offset 7, which is not aligned for a 32-bit read, hence the copy. The
    // caller must have checked that four bytes are there.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::uint16_t u16_at(const std::uint8_t* p) {
    std::uint16_t v;
    // Pixels start wherever the record and the preview end, possibly at an odd address, so they
    // are copied out as well.
    std::memcpy(&v, p, 2);
    return v;
}

// The sRGB transfer curve, for linear values from 0 to 1: a straight line near black and a power
// curve above it.
float srgb_encode(float t) {
    return t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
}

std::uint32_t saturate_u32(float v) {
    // Written as a negation so that NaN gives 0 too. Casting NaN or an out-of-range float to an
    // integer is undefined, so both ends are handled before the cast.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// Looks at the name alone and ignores ASCII case: "a.HVHDR" passes. The file is not opened.
bool is_container(std::string_view path) {
    constexpr std::string_view ext = ".hvhdr";
    if (path.size() < ext.size()) return false;
    auto tail = path.substr(path.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

Status write_container(const std::string& path, const Info& info, const std::vector<std::string>& sources,
                       ByteView preview, const std::vector<std::uint16_t>& pixels, bool hdr) {
    // The generic JSON value of the record (floats widened); the map keeps keys in byte order.
    Json head = info.to_json();
    if (!head.is_object()) return Error("info is not a JSON object");
    // These keys are set after the record's own and replace any with the same names. previewLen
    // matters most, since readers find the start of the pixels with it.
    head["hdr"] = hdr;
    head["kind"] = "raw";
    head["sources"] = sources;
    head["previewLen"] = preview.size();
    // The replace handler substitutes invalid UTF-8, which a source path may contain; the default
    // handler would throw.
    const std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);

    Bytes front;
    front.reserve(kMagic.size() + 4 + text.size() + preview.size());
    front.insert(front.end(), kMagic.begin(), kMagic.end());
    const auto L = static_cast<std::uint32_t>(text.size());
    front.insert(front.end(), reinterpret_cast<const std::uint8_t*>(&L), reinterpret_cast<const std::uint8_t*>(&L) + 4);
    front.insert(front.end(), text.begin(), text.end());
    front.insert(front.end(), preview.begin(), preview.end());

    // Each writer has a temporary file of its own, so two writers aiming at one target never
    // write into the same file; each renames its own finished file into place. A merge is
    // expensive to redo, so the file is flushed before it takes the name.
    HV_TRY(auto out, fsx::AtomicFile::create(path));
    HV_TRY_VOID(out.write(ByteView(front)));
    // Binary16 words go out low byte first, which is the machine's order here.
    HV_TRY_VOID(out.write(ByteView(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 2)));
    return out.commit();
}

Result<Bytes> preview_jpeg(const Info& info, const std::vector<std::uint16_t>& pixels, std::uint32_t W,
                           std::uint32_t H) {
    if (W == 0 || H == 0 || pixels.size() < std::uint64_t{W} * H * 3) return Error("no pixels for a preview");
    // The longer side is brought down to 1024 and smaller images are not enlarged. 4096x2048 gives
    // s = 0.25 and a preview of 1024x512.
    const float s = std::min(1024.0f / static_cast<float>(std::max(W, H)), 1.0f);
    // A very narrow image still gets one pixel: 8192x4 has s = 0.125, so its height would be 0.5,
    // rounded down to 0.
    const std::uint32_t pw = std::max<std::uint32_t>(saturate_u32(std::floor(static_cast<float>(W) * s)), 1);
    const std::uint32_t ph = std::max<std::uint32_t>(saturate_u32(std::floor(static_cast<float>(H) * s)), 1);
    // The gains are taken relative to green: multipliers 2048, 1024, 1536 become 2, 1, 1.5. A
    // green of zero or less is replaced by 1 to keep the division valid.
    const float g = info.cam_mul[1] > 0 ? info.cam_mul[1] : 1.0f;
    const float wb[3] = {info.cam_mul[0] / g, 1.0f, info.cam_mul[2] / g};
    std::vector<std::uint8_t> rgb(std::size_t{pw} * ph * 3);
    // A task writes to its own output row and just reads the shared pixels, so no locking is
    // needed.
    tbb::parallel_for(std::uint32_t{0}, ph, [&](std::uint32_t y) {
        // Takes the source row nearest the centre of the output pixel: with s = 0.25, row 0 reads
        // floor(0.5 / 0.25) = 2. The limit of H - 1 keeps float rounding from stepping past the
        // last row.
        const auto sy = std::min<std::uint32_t>(saturate_u32(std::floor((static_cast<float>(y) + 0.5f) / s)), H - 1);
        for (std::uint32_t x = 0; x < pw; ++x) {
            const auto sx = std::min<std::uint32_t>(saturate_u32(std::floor((static_cast<float>(x) + 0.5f) / s)), W - 1);
            const std::uint16_t* p = pixels.data() + (std::size_t{sy} * W + sx) * 3;
            float v[3];
            for (int c = 0; c < 3; ++c) v[c] = decode::f16_to_f32(p[c]) * wb[c] * 2.0f;
            std::uint8_t* o = rgb.data() + (std::size_t{y} * pw + x) * 3;
            for (int c = 0; c < 3; ++c) {
                float t = info.rgb_cam[c][0] * v[0] + info.rgb_cam[c][1] * v[1] + info.rgb_cam[c][2] * v[2];
                // The matrix can give negative values. They are cut off before the next step,
                // where -1 would divide by zero.
                t = std::max(t, 0.0f);
                // Squeezes the open-ended brightness range into 0 to 1: a value of 1 becomes 0.5,
                // which the sRGB curve and the scaling turn into 188.
                t = t / (t + 1.0f);
                t = srgb_encode(t);
                o[c] = static_cast<std::uint8_t>(std::clamp(std::round(t * 255.0f), 0.0f, 255.0f));
            }
        }
    });
    std::uint8_t* out = nullptr;
    std::uint64_t len = 0;
    if (hv_jpeg_encode(rgb.data(), static_cast<int>(pw), static_cast<int>(ph), 85, nullptr, 0, &out, &len) != HV_OK)
        return Error("JPEG encoding failed");
    // The encoder's buffer has to go back through hv_jpeg_free. The guard does that after the copy
    // below, and also if the copy throws.
    std::unique_ptr<std::uint8_t, void (*)(void*)> guard(out, hv_jpeg_free);
    return Bytes(out, out + len);
}

Result<Bytes> read_head(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return Error::os(errno);
    Bytes buf(kFirstRead);
    ssize_t got;
    // A read interrupted by a signal is repeated, not reported as a failure.
    do got = ::read(fd.fd, buf.data(), buf.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) return Error::os(errno);
    if (got < 11) return Error("short file");
    buf.resize(static_cast<std::size_t>(got));
    // The JSON length from the first block decides how much more to read: the record, plus room
    // for the 11 bytes before it and 4194304 bytes of preview. This comes on top of the first
    // block, so the buffer may reach some way into the pixels.
    std::uint64_t more = std::uint64_t{u32_at(buf, 7)} + kHeadExtra;
    std::uint8_t chunk[65536];
    while (more > 0) {
        ssize_t r = ::read(fd.fd, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(more, sizeof chunk)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno);
        }
        // Reaching the end of the file early is normal for small images. Whether enough arrived is
        // checked by header() and preview().
        if (r == 0) break;
        buf.insert(buf.end(), chunk, chunk + r);
        more -= static_cast<std::uint64_t>(r);
    }
    return buf;
}

Result<Head> header(ByteView buf) {
    // Needs the front of the file only, and so does not compare preview_end with the buffer;
    // preview() and packed() must do that before using it.
    if (buf.size() < 11 || std::memcmp(buf.data(), kMagic.data(), kMagic.size()) != 0)
        return Error("not an halvane HDR file");
    // Held in 64 bits so that 11 + L cannot wrap around.
    const std::uint64_t L = u32_at(buf, 7);
    if (buf.size() < 11 + L) return Error("truncated HDR data");
    std::string_view text(reinterpret_cast<const char*>(buf.data()) + 11, L);
    HV_TRY(auto record, Info::from_json_text(text));
    // The text passed the Info reader above, so it is JSON within the depth limit.
    Json j = parse_json(text).value_or(Json());
    std::uint64_t preview_len = 0;
    if (j.is_object()) {
        auto it = j.find("previewLen");
        // A previewLen that is missing, negative or not an integer counts as 0, which places the
        // pixels right behind the record.
        if (it != j.end() && it->is_number_unsigned()) preview_len = it->get<std::uint64_t>();
        else if (it != j.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            preview_len = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    Head h;
    h.info = std::move(record);
    h.preview_start = 11 + L;
    // Saturating, so an absurd length reads as "past the end" rather than wrapping around.
    h.preview_end = preview_len > UINT64_MAX - h.preview_start ? UINT64_MAX : h.preview_start + preview_len;
    return h;
}

Result<Info> info(const std::string& path) {
    HV_TRY(auto buf, read_head(path));
    HV_TRY(auto h, header(buf));
    return std::move(h.info);
}

Result<Bytes> preview(const std::string& path) {
    HV_TRY(auto buf, read_head(path));
    HV_TRY(auto h, header(buf));
    // This covers both a saturated length and a preview that extends past what read_head loaded. A
    // length of zero is no error and gives empty bytes.
    if (h.preview_end == UINT64_MAX || h.preview_end > buf.size()) return Error("missing preview");
    return Bytes(buf.begin() + static_cast<std::ptrdiff_t>(h.preview_start),
                 buf.begin() + static_cast<std::ptrdiff_t>(h.preview_end));
}

Result<SharedBytes> packed(const std::string& path, bool half) {
    HV_TRY(auto file, fsx::read_file(path));
    HV_TRY(auto h, header(file));
    const std::uint64_t W = h.info.width, H = h.info.height;
    // A hostile header must not overflow the size test into reading past the file.
    std::uint64_t need = 0;
    // A pixel takes 6 bytes, three 16-bit floats. preview_end is compared with the file size
    // before the subtraction, which would otherwise wrap around.
    if (__builtin_mul_overflow(W * H, std::uint64_t{6}, &need) || h.preview_end > file.size() ||
        file.size() - h.preview_end < need)
        return Error("truncated HDR data");
    // Half of one pixel's row or column is none: no frame rather than an empty one.
    if (half && (W < 2 || H < 2)) return Error(fmt::format("a {}x{} HDR image has no half size", W, H), ErrorKind::invalid);
    const std::uint8_t* src = file.data() + h.preview_end;
    const int k = half ? 1 : 0;
    Info out = h.info;
    // An odd last row or column is dropped when halving: 5x3 becomes 2x1.
    out.width = static_cast<std::uint32_t>(W >> k);
    out.height = static_cast<std::uint32_t>(H >> k);
    out.halved = half;
    const std::uint64_t W2 = out.width, H2 = out.height;
    auto room = decode::frame_room(out.to_json_text(), W2 * H2);
    std::uint8_t* dst = room.bytes.data() + room.pixel_offset;
    if (!half) {
        std::memcpy(dst, src, W * H * 6);
        return std::move(room.bytes).share();
    }
    tbb::parallel_for(std::uint64_t{0}, H2, [&](std::uint64_t y) {
        // Output row y averages source rows 2y and 2y + 1, and the blocks of 2x2 pixels do not
        // overlap.
        const std::uint8_t* r0 = src + (2 * y) * W * 6;
        const std::uint8_t* r1 = r0 + W * 6;
        std::vector<float> sums(W2 * 3);
        for (std::uint64_t x = 0; x < W2; ++x)
            for (int c = 0; c < 3; ++c) {
                // Byte offsets within a row for two neighbouring pixels, 6 bytes apart. For x = 1
                // and c = 2, a is (6 + 2) * 2 = 16 and b is (9 + 2) * 2 = 22.
                const std::uint64_t a = (2 * x * 3 + c) * 2, b = ((2 * x + 1) * 3 + c) * 2;
                const float s = decode::f16_to_f32(u16_at(r0 + a)) + decode::f16_to_f32(u16_at(r0 + b)) +
                                decode::f16_to_f32(u16_at(r1 + a)) + decode::f16_to_f32(u16_at(r1 + b));
                sums[x * 3 + c] = s * 0.25f;
            }
        std::vector<std::uint16_t> row(W2 * 3);
        // The averages are formed as 32-bit floats, since the bit patterns of 16-bit floats cannot
        // be added, and the row is converted back in one go.
        decode::f32_to_f16_n(sums.data(), row.data(), row.size());
        std::memcpy(dst + y * W2 * 6, row.data(), row.size() * 2);
    });
    return std::move(room.bytes).share();
}

// Picks a free name beside the reference: for IMG_1.RW2 and the word "x" it tries IMG_1-x.hvhdr,
// then IMG_1-x-2.hvhdr, IMG_1-x-3.hvhdr and so on. Nothing is created, so the name is not
// reserved; also_taken lets the caller rule out names that are not on disk yet.
std::string output_path(const std::filesystem::path& reference, std::string_view word,
                        const std::function<bool(const std::string&)>& also_taken) {
    namespace fs = std::filesystem;
    const fs::path folder = reference.parent_path();
    const std::string stem = utf8::lossy(reference.stem().string());
    auto taken = [&](const fs::path& p) {
        struct stat st {};
        // also_taken may be empty, in which case the disk alone decides. It is given the path in
        // the same lossy UTF-8 form that is returned, so the caller can compare it with earlier
        // results.
        return ::stat(p.c_str(), &st) == 0 || (also_taken && also_taken(utf8::lossy(p.string())));
    };
    fs::path candidate = folder / fmt::format("{}-{}.hvhdr", stem, word);
    for (unsigned n = 2; taken(candidate); ++n) candidate = folder / fmt::format("{}-{}-{}.hvhdr", stem, word, n);
    return utf8::lossy(candidate.string());
}

}  // namespace hvcore::merged
