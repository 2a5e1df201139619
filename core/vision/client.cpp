/*
 * Turns an image or a list of photo paths into one run of the vision tool and its output into a
 * reply. Image requests go through write_private, run_helper and a parsed document or a mask file,
 * while feature prints and the trash use run_plain. Temporary inputs are removed as soon as the
 * run returns, before its result is examined, so the error paths leave none behind. Failures come
 * in two layers: no result at all, whose error is passed on, and a tool that ran but reported
 * failure, whose standard error goes into the message. The sky mask alone is computed in this
 * process.
 */
#include "core/vision/client.hpp"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/fsx.hpp"
#include "core/base/utf8.hpp"
#include "core/library/address.hpp"
#include "core/library/sidecar.hpp"
#include "core/library/thumbs.hpp"
#include "core/vision/runner.hpp"
#include "core/vision/sky.hpp"
#include "core/vision/store.hpp"
#include "hv_jpeg.h"

namespace hvcore::vision {

namespace {

const char* const kNothingFound = "사진에서 피사체를 찾지 못했어요";

std::string trimmed(const std::string& text) { return std::string(utf8::trim(text)); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The JSON parser throws on malformed input; the exception is turned into an error value here so
// that callers see only Result.
Result<Json> parse_document(const Bytes& out) {
    try {
        return Json::parse(out.begin(), out.end());
    } catch (const std::exception& e) {
        return Error(std::string("cannot read the vision tool's answer: ") + e.what(), ErrorKind::invalid);
    }
}

// Frees what libpng's simplified reader holds, on every path.
struct PngRead {
    png_image img{};
    PngRead() { img.version = PNG_IMAGE_VERSION; }
    ~PngRead() { png_image_free(&img); }
};

// The page's image as 8-bit RGB in its stored orientation, as the tool reads it.
Result<library::Rgb8> decode_rgb(ByteView bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    library::Rgb8 pic;
    // The format is chosen by the leading bytes alone; the .jpg names given to the temporary files
    // play no part.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        std::uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        if (hv_jpeg_decode_scaled(bytes.data(), bytes.size(), INT_MAX, &rgb, &w, &h) != 0 || !rgb)
            return Error("cannot decode the image: damaged JPEG", ErrorKind::invalid);
        pic.width = static_cast<std::uint32_t>(w);
        pic.height = static_cast<std::uint32_t>(h);
        pic.px.assign(rgb, rgb + std::size_t(w) * h * 3);
        // pic.px already holds its own copy of the pixels, so the decoder's buffer can be
        // released.
        hv_jpeg_free(rgb);
        return pic;
    }
    if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) {
        PngRead r;
        if (!png_image_begin_read_from_memory(&r.img, bytes.data(), bytes.size()))
            return Error(std::string("cannot decode the image: ") + r.img.message, ErrorKind::invalid);
        // The product is taken in 64 bits because two 32-bit sides could wrap in 32. The check
        // comes after the header is read but before the pixel buffer is allocated, so an oversized
        // header costs no memory.
        if (std::uint64_t(r.img.width) * r.img.height > kMaxMaskPixels)
            return Error("cannot decode the image: too many pixels", ErrorKind::too_large);
        r.img.format = PNG_FORMAT_RGB;
        pic.width = r.img.width;
        pic.height = r.img.height;
        // The zero fill matters: with no background colour given, libpng composites transparent
        // pixels onto what the buffer holds, so they come out over black. The row stride of 0
        // passed below means tightly packed rows, which matches this size of width * height * 3.
        pic.px.assign(std::size_t(pic.width) * pic.height * 3, 0);
        if (!png_image_finish_read(&r.img, nullptr, pic.px.data(), 0, nullptr))
            return Error(std::string("cannot decode the image: ") + r.img.message, ErrorKind::invalid);
        return pic;
    }
    return Error("cannot decode the image: not a JPEG or PNG", ErrorKind::invalid);
}

// The tool's mask PNG, read and removed. One it cannot decode goes too: it is a mask of the
// user's photo, and nothing reads it later.
Result<Bytes> take_mask(const fs::path& path) {
    auto file = fsx::read_file(path);
    remove_quietly(path);
    if (!file) return std::move(file).error();
    return bitmap_of_png(*file);
}

}  // namespace

// Three things can fail after the input is written: the run itself, the tool's exit status, and
// the parsing of its output. Only the second gets the message with the verb and the tool's trimmed
// standard error.
Result<Json> helper_json(const std::string& verb, ByteView image) {
    HV_TRY(auto input, write_private(verb + ".jpg", image));
    auto run = run_helper(verb, {verb, input.string()});
    remove_quietly(input);
    if (!run) return std::move(run).error();
    if (!run->ok()) return Error(fmt::format("{} 실패: {}", verb, trimmed(run->err_text())), ErrorKind::user);
    return parse_document(run->out);
}

Result<Json> landmarks(ByteView image) {
    // The first error is dropped, so a caller sees only the second verb's. The fallback writes the
    // image to a new temporary file, since the first call has removed its own.
    if (auto v = helper_json("landmarks2", image)) return v;
    return helper_json("landmarks", image);
}

Result<Bytes> body(ByteView image) {
    HV_TRY(auto input, write_private("body.jpg", image));
    const auto mask_file = tmp("body-mask.png");
    auto run = run_helper("body", {"body", input.string(), mask_file.string()});
    remove_quietly(input);
    if (!run || !run->ok()) remove_quietly(mask_file);  // a run cut short may have left one
    if (!run) return std::move(run).error();
    if (!run->ok()) return Error("body 실패: " + trimmed(run->err_text()), ErrorKind::user);
    HV_TRY(auto bitmap, take_mask(mask_file));
    Bytes reply;
    // The length goes out byte by byte, lowest first, whatever the machine's byte order. A
    // document of 300 bytes gives 2C 01 00 00, and the mask then starts at byte 304 of the reply.
    const auto n = static_cast<std::uint32_t>(run->out.size());
    reply.reserve(4 + run->out.size() + bitmap.size());
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    reply.insert(reply.end(), run->out.begin(), run->out.end());
    reply.insert(reply.end(), bitmap.begin(), bitmap.end());
    return reply;
}

Result<Bytes> mask(const std::string& kind, ByteView image) {
    // Every kind decodes the image first, so one that is damaged or neither JPEG nor PNG fails
    // before a temporary file is written or the tool is started.
    HV_TRY(auto pic, decode_rgb(image));
    if (kind == "sky") {
        const auto sky = sky_mask(pic.px.data(), pic.width, pic.height);
        return bitmap_of(pic.width, pic.height, sky.data());
    }
    const std::string mode =
        kind == "skin" || kind == "hair" || kind == "person" || kind == "people" ? kind : "subject";
    HV_TRY(auto input, write_private("in.jpg", image));
    const auto out = tmp("mask.png");
    // The mode is part of the label, so each mode has its own entry in the answered list: the
    // first "hair" run still carries the first-run flag after "skin" has answered.
    auto run = run_helper("mask " + mode, {"mask", input.string(), out.string(), mode});
    remove_quietly(input);
    if (!run || !run->ok()) remove_quietly(out);
    if (!run) return std::move(run).error();
    if (!run->ok()) {
        // The tool reports an empty result as a failed run, told apart only by these words in its
        // standard error. log_run looks for the same two phrases, so a change of wording must
        // reach both places.
        const auto err = run->err_text();
        if (contains(err, "no subject") || contains(err, "no person")) return Error(kNothingFound, ErrorKind::user);
        return Error("AI 마스크 실패: " + trimmed(err), ErrorKind::user);
    }
    return take_mask(out);
}

// Files and arguments are added in step, which keeps the tool's inputs in the order of the paths;
// a path given twice gets two files. One failing thumbnail fails the whole request, and each early
// return calls clean first.
Result<Json> feature_prints(const std::vector<std::string>& paths) {
    std::vector<fs::path> written;
    auto clean = [&] {
        for (const auto& p : written) remove_quietly(p);
    };
    std::vector<std::string> args{"featureprint"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto base = std::string(library::split_variant(paths[i]).first);
        auto thumb = library::thumbnail(base, 360);
        if (!thumb) {
            clean();
            return std::move(thumb).error();
        }
        auto file = write_private(fmt::format("fp{}.jpg", i), *thumb);
        if (!file) {
            clean();
            return std::move(file).error();
        }
        written.push_back(*file);
        args.push_back(file->string());
    }
    auto run = run_plain(args);
    clean();
    if (!run) return std::move(run).error();
    if (!run->ok()) return Error("유사도 계산 실패: " + trimmed(run->err_text()), ErrorKind::user);
    return parse_document(run->out);
}

std::vector<std::string> trash_list(const std::vector<std::string>& paths) {
    std::vector<std::string> photos, side;
    // Both lists are searched, so a side file already collected for a photo is not added again
    // when its own path is also given.
    auto listed = [&](const std::string& p) {
        return std::find(photos.begin(), photos.end(), p) != photos.end() ||
               std::find(side.begin(), side.end(), p) != side.end();
    };
    for (const auto& address : paths) {
        const auto base = std::string(library::split_variant(address).first);
        if (listed(base)) continue;
        const fs::path path(base);
        // A bare name without a folder still goes to the Trash as a photo, but no side files are
        // looked up for it.
        if (path.has_parent_path() && path.has_filename()) {
            const auto name = library::lossy_utf8(path.filename().native());
            std::error_code ec;
            fs::directory_iterator it(path.parent_path() / ".halvane", ec);
            // A missing .halvane folder sets ec and the loop is skipped; an error midway ends it
            // and keeps what was found.
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const auto entry = library::lossy_utf8(it->path().filename().native());
                if (entry == name + ".json" || is_mask_of(entry, name)) side.push_back(it->path().string());
            }
        }
        // Inserting at the front reverses the photos while the side files keep their order: a, b,
        // c give c, b, a, then the side files of a, b and c.
        photos.insert(photos.begin(), base);
    }
    photos.insert(photos.end(), side.begin(), side.end());
    return photos;
}

Result<Json> trash(const std::vector<std::string>& paths) {
    auto files = trash_list(paths);
    files.insert(files.begin(), "trash");
    HV_TRY(auto run, run_plain(files));
    if (!run.ok()) return Error("휴지통으로 옮기지 못했어요: " + trimmed(run.err_text()), ErrorKind::user);
    // The count is that of the addresses passed in, so two variants of one photo count as 2.
    return Json{{"count", paths.size()}, {"ok", true}};
}

}  // namespace hvcore::vision
