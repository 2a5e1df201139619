// The decode driver: shared in-flight decodes, the half-size frame cache, prefetching that
// gives way to the foreground, and the image commands of the router.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>
#include <fstream>
#include <atomic>
#include <thread>
#include <vector>

#include "core/base/budget.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/merged/container.hpp"
#include "core/lib/router.hpp"
#include "dng_fixture.hpp"
#include "shim/tests/fixtures.hpp"

namespace {

using hvcore::Bytes;
using hvcore::Json;
namespace decode = hvcore::decode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The grey level lets two files of the same dimensions differ in content. The check is EXPECT
// because ASSERT works only in functions that return void.
std::string jpeg(const hvtest::TempDir& dir, const std::string& name, int w, int h, std::uint8_t level = 128) {
    const std::string p = (dir / name).string();
    EXPECT_TRUE(hvfix::write_jpeg(p, hvfix::solid(w, h, {level, level, level}), w, h));
    return p;
}

// The colour is fixed, so tests that need different images vary the width or height.
std::string png(const hvtest::TempDir& dir, const std::string& name, int w, int h) {
    const std::string p = (dir / name).string();
    EXPECT_TRUE(hvfix::write_png(p, w, h, 3, 8, hvfix::solid(w, h, {10, 200, 30})));
    return p;
}

// A frame opens with a 4-byte length L, followed by L bytes of JSON. If the text does not parse,
// the test is marked failed and goes on with a default record.
decode::Info header_of(hvcore::ByteView frame) {
    std::uint32_t L;
    std::memcpy(&L, frame.data(), 4);
    auto r = decode::Info::from_json_text(std::string_view(reinterpret_cast<const char*>(frame.data()) + 4, L));
    EXPECT_TRUE(r);
    return r ? *r : decode::Info{};
}

std::size_t pixel_bytes(hvcore::ByteView frame) {
    std::uint32_t L;
    std::memcpy(&L, frame.data(), 4);
    // The header is padded to a multiple of four: L = 10 takes 2 bytes of padding, so pixels start
    // at 16, while L = 12 takes none, because of the outer % 4.
    return frame.size() - (4 + L + (4 - L % 4) % 4);
}

// Every test starts from an empty cache and no hook.
class DecodeDriver : public ::testing::Test {
protected:
    void SetUp() override { decode::testing::clear_cache(); }
    // The hook goes first so that queued prefetches finish without it; the cache is cleared last
    // so that their frames do not reach the next test.
    void TearDown() override {
        decode::testing::set_produce_hook({});
        decode::testing::drain_prefetch();
        decode::testing::clear_cache();
    }
    // GoogleTest builds a new fixture object for each test, so each gets its own folder. It
    // outlives TearDown, where queued prefetches may still be reading files.
    hvtest::TempDir dir;
};

TEST_F(DecodeDriver, ConcurrentRequestsShareOneDecode) {
    hvfixture::DngOptions opts;
    const std::string dng = (dir / "a.dng").string();
    ASSERT_EQ(hvfixture::write_dng(dng, opts), "");
    const std::string jpg = jpeg(dir, "b.jpg", 64, 48);
    // A slow start keeps the first decode in flight while the others arrive.
    decode::testing::set_produce_hook([](const std::string&, bool) { std::this_thread::sleep_for(150ms); });
    // One raw and one raster file, so sharing is checked for both kinds of decode.
    for (const std::string& path : {dng, jpg}) {
        SCOPED_TRACE(path);
        // The counter keeps running across tests, so the checks here compare differences and not
        // absolute values.
        const auto before = decode::testing::produced();
        std::vector<hvcore::SharedBytes> out(8);
        std::vector<std::thread> threads;
        for (auto& o : out)
            threads.emplace_back([&o, &path] {
                // The second argument asks for half size; the third marks a background prefetch,
                // which is false for a request from the user.
                auto r = decode::decode_packed_as(path, true, false);
                if (r) o = std::move(*r);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(decode::testing::produced() - before, 1u);
        ASSERT_FALSE(out[0].empty());
        // One frame, not copies of it: every caller holds the same bytes.
        for (const auto& o : out) EXPECT_EQ(o.data(), out[0].data());
        // The JPEG is 64 pixels wide, far below the width from which raster files are halved, so
        // its record must not be expected to say so.
        EXPECT_TRUE(header_of(out[0]).halved || path == jpg);
        // The count of foreground decodes has to return to zero, or later prefetches would go on
        // giving way to a request that has ended.
        EXPECT_EQ(decode::testing::foreground(), 0);
    }
}

TEST_F(DecodeDriver, SeventhFrameEvictsTheOldestAndFullSizeIsNeverCached) {
    std::vector<std::string> paths;
    // Widths from 8 to 14 make each file a different image.
    for (int i = 0; i < 7; ++i) paths.push_back(png(dir, "p" + std::to_string(i) + ".png", 8 + i, 8));
    for (const auto& p : paths) ASSERT_TRUE(decode::decode_packed_as(p, true, false));
    // The cache holds six frames, so the seventh request pushes out the first path and leaves the
    // other six.
    EXPECT_FALSE(decode::cached(paths[0], true));
    for (int i = 1; i < 7; ++i) EXPECT_TRUE(decode::cached(paths[i], true)) << i;

    auto before = decode::testing::produced();
    ASSERT_TRUE(decode::decode_packed_as(paths[6], true, false));
    EXPECT_EQ(decode::testing::produced(), before);  // a hit
    ASSERT_TRUE(decode::decode_packed_as(paths[0], true, false));
    EXPECT_EQ(decode::testing::produced(), before + 1);  // decoded again, now pushing out p1
    EXPECT_FALSE(decode::cached(paths[1], true));

    before = decode::testing::produced();
    // The half-size frame of this path is still cached, so two new decodes show both that it does
    // not answer a full-size request and that full-size frames are not stored.
    ASSERT_TRUE(decode::decode_packed_as(paths[3], false, false));
    ASSERT_TRUE(decode::decode_packed_as(paths[3], false, false));
    EXPECT_EQ(decode::testing::produced(), before + 2);
    EXPECT_FALSE(decode::cached(paths[3], false));
}

TEST_F(DecodeDriver, ReplacedFileDecodesAfresh) {
    const std::string path = jpeg(dir, "a.jpg", 16, 8, 40);
    auto first = decode::decode_packed_as(path, true, false);
    ASSERT_TRUE(first);
    // The width tells which file was decoded: 16 for the first, 24 for its replacement.
    EXPECT_EQ(header_of(*first).width, 16u);

    // Replaced by rename, as editors and copy tools do.
    const std::string other = jpeg(dir, "new.jpg", 24, 8, 200);
    fs::rename(other, path);
    auto second = decode::decode_packed_as(path, true, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(header_of(*second).width, 24u);

    // Rewritten in place with the same size: the modification time tells.
    std::this_thread::sleep_for(20ms);
    // Same dimensions as the current file but grey level 90 instead of 200, so a stale frame would
    // show up as equal pixels in the last check.
    const std::string same = jpeg(dir, "same.jpg", 24, 8, 90);
    auto content = hvfix::read_all(same);
    {
        // Truncating and writing keeps the path's existing file, unlike the rename above. The
        // inner block closes the stream, so all bytes are written before the decode.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    const auto before = decode::testing::produced();
    auto third = decode::decode_packed_as(path, true, false);
    ASSERT_TRUE(third);
    EXPECT_EQ(decode::testing::produced(), before + 1);
    EXPECT_NE(*third, *second);
}

TEST_F(DecodeDriver, PrefetchStepsAsideAndKeepsOnlyRecentRequests) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(png(dir, "q" + std::to_string(i) + ".png", 8, 8 + i));

    // A background decode meeting a foreground one gives way at once.
    std::optional<decode::testing::ForegroundMark> user_waits(std::in_place);
    // The mark stands in for a running user request. It sits in an optional so that the test can
    // release it halfway with reset.
    auto skipped = decode::decode_packed_as(paths[0], true, true);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().text(), "prefetch skipped");

    // Queued while the user waits: nothing decodes, and only the newest four survive.
    const auto before = decode::testing::produced();
    for (const auto& p : paths) {
        auto r = hvcore::dispatch("prefetch", Json{{"path", p}}, {});
        ASSERT_TRUE(r);
        // The reply comes at once and only acknowledges the request; paths[0] and paths[1] get the
        // same answer although they are later dropped.
        EXPECT_EQ(std::string(r->begin(), r->end()), "{\"ok\":true}");
    }
    // Gives the background worker time to start a decode it should not start. The count must still
    // be unchanged while the mark is held.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(decode::testing::produced(), before);
    user_waits.reset();
    // Waits until the queue is empty; without it the count and the cache would be read while
    // decodes are still running.
    decode::testing::drain_prefetch();
    EXPECT_EQ(decode::testing::produced(), before + 4);
    EXPECT_FALSE(decode::cached(paths[0], true));
    EXPECT_FALSE(decode::cached(paths[1], true));
    // Six requests with four places: paths 2 to 5 remain, the newest ones.
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(decode::cached(paths[i], true)) << i;

    // Two prefetches of a photo already cached decode nothing more.
    ASSERT_TRUE(hvcore::dispatch("prefetch", Json{{"path", paths[5]}}, {}));
    ASSERT_TRUE(hvcore::dispatch("prefetch", Json{{"path", paths[5]}}, {}));
    decode::testing::drain_prefetch();
    EXPECT_EQ(decode::testing::produced(), before + 4);
    // The argument is checked when the command is dispatched, so the caller sees this error
    // directly and not as a failed background decode.
    auto missing = hvcore::dispatch("prefetch", Json::object(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing arg 'path'");
}

TEST_F(DecodeDriver, RunningPrefetchGivesWayToThePhotoTheUserAsksFor) {
    hvfixture::DngOptions opts;
    opts.width = 640;
    opts.height = 480;
    const std::string neighbour = (dir / "neighbour.dng").string(), clicked = (dir / "clicked.dng").string();
    ASSERT_EQ(hvfixture::write_dng(neighbour, opts), "");
    ASSERT_EQ(hvfixture::write_dng(clicked, hvfixture::DngOptions{}), "");

    // The click comes while the prefetch is inside LibRaw: the foreground decode is under way and
    // waits for the half-size decoder the prefetch holds.
    std::thread user;
    hvcore::Result<hvcore::SharedBytes> shown = hvcore::Error("not run");
    decode::testing::set_step_hook([&](const std::string& path) {
        // The hook can run at several steps and for both files. Acting once matters: assigning to
        // a thread that is still joinable would end the program.
        if (path != neighbour || user.joinable()) return;
        user = std::thread([&] { shown = decode::decode_packed_as(clicked, true, false); });
        while (decode::testing::foreground() == 0) std::this_thread::yield();
    });
    // The prefetch runs on the test's own thread, so the hook above holds it in place until the
    // user's decode has been counted as foreground.
    auto prefetched = decode::decode_packed_as(neighbour, true, true);
    decode::testing::set_step_hook({});
    ASSERT_TRUE(user.joinable());
    // The other thread writes shown, so it may be read only after this join.
    user.join();
    ASSERT_FALSE(prefetched);
    EXPECT_EQ(prefetched.error().text(), "prefetch skipped");
    // The error kind separates a decode that gave way from one that failed, which matters to
    // callers that would otherwise report a broken file.
    EXPECT_EQ(prefetched.error().kind, hvcore::ErrorKind::cancelled);
    EXPECT_FALSE(decode::cached(neighbour, true));
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_TRUE(decode::cached(clicked, true));

    // Without a foreground decode the same prefetch runs to its end and fills the cache.
    ASSERT_TRUE(decode::decode_packed_as(neighbour, true, true));
    EXPECT_TRUE(decode::cached(neighbour, true));
}

TEST_F(DecodeDriver, PedestalCameraClampsSamplesButFramesKeepNegatives) {
    // Keeps a value of this variable in the developer's environment from changing the outcome of
    // the test.
    hvtest::ScopedEnv no_override("HV_PEDESTAL", nullptr);
    hvfixture::DngOptions opts;
    opts.make = "Canon";
    opts.model = "EOS R6";  // on the pedestal list
    opts.black = 256;
    // One 2 x 2 block well below black: its half-size pixel lies below zero.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) opts.pokes.push_back({x, y, 200});
    const std::string path = (dir / "r6.dng").string();
    ASSERT_EQ(hvfixture::write_dng(path, opts), "");

    auto d = decode::decode(path, true);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->info.offset, 0.0f);
    EXPECT_EQ(d->info.scale, 1.0f);
    // The four poked samples are 200 with black at 256, so the pixel lies 56 below black. Unsigned
    // samples with offset 0 cannot express that and hold 0.
    EXPECT_EQ(d->px[0], 0);  // clamped
    // A pixel from the middle of the image, away from the poked block, shows that the clamp did
    // not blacken everything.
    EXPECT_GT(d->px[d->px.size() / 2], 0);

    auto f = decode::decode_packed_as(path, true, false);
    ASSERT_TRUE(f) << f.error().text();
    std::uint32_t L;
    std::memcpy(&L, f->data(), 4);
    std::uint16_t first;
    // Skips the length, the JSON and its padding to reach the first pixel, the same one that was
    // clamped to 0 above; binary16 can carry its negative value.
    std::memcpy(&first, f->data() + 4 + L + (4 - L % 4) % 4, 2);
    EXPECT_LT(decode::f16_to_f32(first), 0.0f);
}

TEST_F(DecodeDriver, InfoRoutesAndErrors) {
    const std::string junk = (dir / "a.xyz").string();
    // The unnamed stream is destroyed at the end of this statement, so the file is complete on
    // disk before it is opened.
    std::ofstream(junk) << std::string(65536, 'z');  // long enough that LibRaw reads it all
    auto r = decode::info(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "LibRaw error -2: Unsupported file format or not RAW file");

    // The container extension in capitals still goes to the container reader.
    const std::string box = (dir / "m.HVHDR").string();
    decode::Info rec;
    rec.width = rec.raw_width = 2;
    rec.height = rec.raw_height = 2;
    rec.kind = "raw";
    // Twelve samples are 2 x 2 pixels of three channels, and 0x3C00 is 1.0 in binary16.
    ASSERT_TRUE(hvcore::merged::write_container(box, rec, {"/p/a.dng"}, {}, std::vector<std::uint16_t>(12, 0x3C00), true));
    auto bi = decode::info(box);
    ASSERT_TRUE(bi) << bi.error().text();
    EXPECT_TRUE(bi->hdr);
    auto bf = decode::decode_packed_as(box, false, false);
    ASSERT_TRUE(bf);
    // Three channels of two bytes make 6 bytes per pixel, so 24 bytes in all.
    EXPECT_EQ(pixel_bytes(*bf), 2u * 2 * 6);

    // The explicit length of 12 keeps the zero byte inside the string. Such a path has to be
    // refused, not cut short to "/tmp/a".
    auto nul = decode::info(std::string("/tmp/a\0b.dng", 12));
    EXPECT_FALSE(nul);
}

TEST_F(DecodeDriver, RouterInfosDecodeAndInfo) {
    const std::string a = jpeg(dir, "a.jpg", 20, 10);
    const std::string missing = (dir / "missing.jpg").string();
    auto r = hvcore::dispatch("infos", Json{{"paths", {a, a + "#v2", missing}}}, {});
    ASSERT_TRUE(r) << r.error().text();
    Json j = Json::parse(r->begin(), r->end());
    // Three paths but two entries: a file that cannot be read is left out of the reply and does
    // not fail the whole command.
    ASSERT_EQ(j.size(), 2u);
    // The "#v2" form keeps its own key in the reply but names the same file, so both records are
    // equal.
    EXPECT_EQ(j[a], j[a + "#v2"]);
    EXPECT_EQ(j[a]["width"], 20);
    EXPECT_FALSE(j.contains(missing));

    auto empty = hvcore::dispatch("infos", Json{{"paths", Json::array()}}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::string(empty->begin(), empty->end()), "{}");
    // A single string in place of the array is an error and is not treated as a list of one.
    EXPECT_FALSE(hvcore::dispatch("infos", Json{{"paths", "a.jpg"}}, {}));

    auto one = hvcore::dispatch("info", Json{{"path", a + "#v2"}}, {});
    ASSERT_TRUE(one);
    EXPECT_EQ(Json::parse(one->begin(), one->end()), j[a]);

    // half absent or not a boolean decodes at half size; only false asks for full size.
    for (const Json& half : {Json(), Json("yes"), Json(true), Json(false)}) {
        Json args{{"path", a}};
        // A null value stands for the absent argument, so the first round sends no half at all.
        if (!half.is_null()) args["half"] = half;
        auto f = hvcore::dispatch("decode", args, {});
        ASSERT_TRUE(f) << f.error().text();
        const auto info = header_of(*f);
        EXPECT_EQ(pixel_bytes(*f), std::size_t{info.width} * info.height * 6);
        EXPECT_TRUE(decode::cached(a, true));
    }
    // The first round of the loop already cached the half-size frame, so only an empty cache can
    // show that a false value stores nothing.
    decode::testing::clear_cache();
    ASSERT_TRUE(hvcore::dispatch("decode", Json{{"path", a}, {"half", false}}, {}));
    EXPECT_FALSE(decode::cached(a, true));
}

TEST_F(DecodeDriver, SamplesDecodeToFramesOfTheirRecord) {
    const fs::path samples = HV_SAMPLES_DIR;
    if (!fs::exists(samples / "blackmagic-pocket-cinema-4k.dng")) GTEST_SKIP() << "samples folder missing";
    for (const char* name : {"blackmagic-pocket-cinema-4k.dng", "canon-powershot-sx60-hs.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = (samples / name).string();
        auto info = decode::info(path);
        ASSERT_TRUE(info) << info.error().text();
        auto f = hvcore::dispatch("decode", Json{{"path", path}}, {});
        ASSERT_TRUE(f) << f.error().text();
        const auto rec = header_of(*f);
        EXPECT_GT(rec.width, 0u);
        EXPECT_EQ(pixel_bytes(*f), std::size_t{rec.width} * rec.height * 6);
        // The info command and the decode build their records separately, so make and kind are
        // compared to catch the two drifting apart.
        EXPECT_EQ(rec.make, info->make);
        EXPECT_EQ(rec.kind, info->kind);
    }
    auto stamp = hvcore::dispatch("folder_stamp", Json{{"paths", {samples.string()}}}, {});
    ASSERT_TRUE(stamp);
    auto all = hvcore::dispatch("infos", Json{{"paths", {(samples / "olympus-e-p3.jpg").string(),
                                                          (samples / "blackmagic-pocket-cinema-4k.dng").string()}}},
                                {});
    ASSERT_TRUE(all);
    // One raster and one raw file in the same request, each answered with its own record.
    EXPECT_EQ(Json::parse(all->begin(), all->end()).size(), 2u);
}

}  // namespace

namespace {

TEST_F(DecodeDriver, ManyConcurrentRasterDecodesStayInsideTheMemoryBudget) {
    namespace budget = hvcore::budget;
    // 500 names for one 256 x 256 PNG: every decode is its own (no shared decode, no cache).
    const std::string first = png(dir, "b0.png", 256, 256);
    std::vector<std::string> paths{first};
    for (int i = 1; i < 500; ++i) {
        paths.push_back((dir / ("b" + std::to_string(i) + ".png")).string());
        // Hard links give each name the same data without writing the image 500 times.
        fs::create_hard_link(first, paths.back());
    }
    const std::uint64_t one = budget::image_bytes(256, 256, 16);
    const std::uint64_t saved = budget::limit();
    // Leaves room for four decodes at a time while 500 threads ask, so most of them have to wait
    // for memory.
    budget::set_limit(4 * one);
    // The peak and the wait count carry over from earlier work in this process, so one is reset
    // and the other is noted for comparison.
    budget::reset_peak();
    const auto waited = budget::figures().waited;
    std::atomic<int> ok{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& p : paths)
        threads.emplace_back([&, p] {
            while (!go) std::this_thread::yield();
            // Full size and not a prefetch: the cache cannot answer, and no request steps aside
            // for another.
            if (decode::decode_packed_as(p, false, false)) ++ok;
        });
    // Releases all threads together. Without this gate the early ones could finish before the
    // later ones exist, and nothing would compete for memory.
    go = true;
    for (auto& t : threads) t.join();
    // The limit applies to the whole process, so it is put back once all threads have ended and
    // before the results are checked.
    budget::set_limit(saved);
    EXPECT_EQ(ok.load(), 500);
    const auto f = budget::figures();
    EXPECT_LE(f.peak, 4 * one);
    EXPECT_GE(f.peak, one);         // each decode did reserve
    EXPECT_GT(f.waited, waited);    // and some waited their turn rather than allocating
    // Every reservation has to be returned once the decodes end, or the budget would shrink for
    // all later work.
    EXPECT_EQ(f.held, 0u);
}

}  // namespace
