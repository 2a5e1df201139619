#include "core/update/install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/fsx.hpp"
#include "core/base/proc.hpp"
#include "core/base/utf8.hpp"
#include "core/link/client.hpp"
#include "core/net/stream.hpp"
#include "core/update/folder.hpp"
#include "core/update/tries.hpp"

namespace hvcore::update {

namespace {

// Messages for the user, shown by the page as they are.
constexpr const char* kTooManyTries =
    "업데이트를 여러 번 설치했지만 적용되지 않았습니다. 다시 시도를 누르거나, 홈페이지에서 새 버전을 내려받아 설치해 주세요.";
constexpr const char* kOutside =
    "앱이 설치 폴더 밖(이동식 디스크 등)에서 실행 중입니다. Halvane Studio를 설치 폴더로 옮긴 뒤 다시 열어 주세요.";
constexpr const char* kCannotWrite =
    "설치 폴더에 쓸 수 없어 업데이트를 설치할 수 없습니다. 설치 폴더의 권한을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kNetwork =
    "업데이트 파일을 받는 중 네트워크 연결이 끊겼습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kServerPrefix = "업데이트 파일을 받지 못했습니다 (서버 응답 ";
constexpr const char* kDisk = "업데이트 파일을 저장하지 못했습니다. 디스크 공간을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kShort = "업데이트 파일을 끝까지 받지 못했습니다. 다시 시도해 주세요.";
constexpr const char* kDamaged = "받은 업데이트 파일이 손상되었습니다. 다시 시도해 주세요.";
constexpr const char* kRefused = "시스템이 앱 교체를 막았습니다. 설치 폴더의 권한을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kCannotReplace = "실행 중인 앱을 교체하지 못했습니다. 설치 폴더의 권한을 확인한 뒤 다시 시도해 주세요.";
constexpr const char* kCannotPutIn = "새 버전을 설치 폴더에 넣지 못했습니다. 다시 시도해 주세요.";

// A failure the user can act on; what went wrong technically is logged where it happens.
Error user(std::string text) { return Error(std::move(text), ErrorKind::user); }

constexpr long kBuffer = 262144;
constexpr auto kProgressEvery = std::chrono::milliseconds(150);
constexpr std::int64_t kGuardSeconds = 21600;

struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Text from outside (a tool's output, a file) as valid UTF-8 without surrounding white space.
std::string trimmed(std::string_view bytes) { return std::string(utf8::trim(utf8::lossy(bytes))); }

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The download: streamed into the archive file and the digest at once, never more than
// the manifest's size plus one byte.
Status download(Slot& s, const Config& c, const Manifest& m, const fs::path& archive) {
    net::GetOptions opts = c.agent(60);
    opts.cap = m.size + 1;
    opts.buffer_size = kBuffer;

    auto file = fsx::AtomicFile::create(archive);
    if (!file) return std::move(file).error().wrap("creating " + archive.string());
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Error("cannot start a SHA-256 digest");

    std::uint64_t received = 0;
    bool write_failed = false;
    auto last = std::chrono::steady_clock::now();
    auto sink = [&](ByteView chunk) -> Status {
        EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
        if (auto st = file->write(chunk); !st) {
            log(fmt::format("download write: {}", st.error().text()));
            write_failed = true;
            return user(kDisk);
        }
        received += chunk.size();
        if (received > m.size) return Error(fmt::format("download is larger than the manifest says ({} bytes)", m.size));
        // Long polls wake for progress at most every 150 ms, not for every chunk.
        auto t = std::chrono::steady_clock::now();
        if (t - last >= kProgressEvery) {
            last = t;
            s.change([&](State& st) { st.done = received; });
        }
        return {};
    };
    opts.cancelled = [&s] { return s.stopping(); };
    auto reply = net::stream_get(m.url, opts, sink);
    if (!reply) {
        if (write_failed || received > m.size || reply.error().kind == ErrorKind::cancelled) return std::move(reply).error();
        if (received == 0) log(fmt::format("download: {}", reply.error().text()));
        else log(fmt::format("download read: {} after {} bytes", reply.error().text(), received));
        return user(kNetwork);
    }
    if (reply->status >= 400)
        return user(fmt::format("{}{}). 잠시 후 다시 시도해 주세요.", kServerPrefix, reply->status));

    s.change([&](State& st) { st.done = received; });
    if (auto st = file->commit(); !st) {
        log(fmt::format("download write: {}", st.error().text()));
        return user(kDisk);
    }
    if (received != m.size) {
        log(fmt::format("download ended at {} of {} bytes", received, m.size));
        return user(kShort);
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest.data(), &len);
    std::string got = hex(digest);
    if (!iequals(got, m.sha256)) {
        log(fmt::format("sha256 mismatch: got {}, manifest {}", got, m.sha256));
        return user(kDamaged);
    }
    return {};
}

Status unpack(const fs::path& archive, const fs::path& into) {
    HV_TRY_VOID(fsx::create_dirs(into));
    // Owned by whoever runs the update, never by the user ids written in the archive.
    auto out = proc::run({"/usr/bin/tar", "--no-same-owner", "-xzf", archive.string(), "-C", into.string()});
    if (!out) return std::move(out).error().wrap("tar");
    if (out->exit_code != 0) return Error("tar failed: " + trimmed(as_text(out->err)));
    std::error_code ec;
    fs::remove(archive, ec);
    return {};
}

bool x86_64_program(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    if ((st.permissions() & fs::perms::owner_exec) == fs::perms::none) return false;
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    Elf64_Ehdr h{};
    if (!fd.ok() || ::read(fd.get(), &h, sizeof h) != static_cast<ssize_t>(sizeof h)) return false;
    return std::equal(h.e_ident, h.e_ident + SELFMAG, ELFMAG) && h.e_ident[EI_CLASS] == ELFCLASS64 &&
           h.e_ident[EI_DATA] == ELFDATA2LSB && (h.e_type == ET_EXEC || h.e_type == ET_DYN) &&
           h.e_machine == EM_X86_64;
}

// What a quarantine removal is for here: nothing in the new folder may run with another
// identity or be changed by other users.
void clear_permission_bits(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        mode_t want = st.st_mode & ~mode_t(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH) & 07777;
        if (want != (st.st_mode & 07777) && ::chmod(it->path().c_str(), want) != 0)
            log(fmt::format("could not clear the permission bits of {}: {}", it->path().string(), Error::os(errno).text()));
    }
}

bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

// No link may lead out of the new folder, and nothing in it may be a device or other special file.
Status check_tree(const fs::path& folder) {
    auto fail = [](const std::string& why) { return Error("tree check failed: " + why); };
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return fail(fsx::from_ec(ec).text());
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fsx::from_ec(ec).text());
        fs::path rel = it->path().lexically_relative(root);
        auto st = it->symlink_status(ec);
        if (ec) return fail(rel.string() + ": " + fsx::from_ec(ec).text());
        if (fs::is_directory(st) || fs::is_regular_file(st)) continue;
        if (!fs::is_symlink(st)) {
            if (fs::is_block_file(st) || fs::is_character_file(st)) return fail(rel.string() + " is a device");
            return fail(rel.string() + " is not a file, folder or link");
        }
        fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) return fail(rel.string() + ": " + fsx::from_ec(ec).text());
        if (target.is_absolute()) return fail(rel.string() + " links to the absolute path " + target.string());
        // Resolved through the links it passes, as the system would follow them.
        fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
        if (ec) return fail(rel.string() + ": " + fsx::from_ec(ec).text());
        if (!inside(root, resolved)) return fail(rel.string() + " links outside the update");
    }
    if (ec) return fail(fsx::from_ec(ec).text());
    return {};
}

}  // namespace

SwapOps system_swap_ops() {
    return SwapOps{
        [](const fs::path& a, const fs::path& b) {
            return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        },
        [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; },
    };
}

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Result<fs::path> single_app(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fsx::from_ec(ec);
    std::vector<fs::path> kept;
    for (const auto& e : it) {
        std::error_code e2;
        if (fs::is_directory(e.symlink_status(e2)) && fs::is_regular_file(fs::symlink_status(e.path() / kIdFile, e2)))
            kept.push_back(e.path());
    }
    if (kept.size() != 1) return Error(fmt::format("update holds {} apps, not one", kept.size()));
    return kept.front();
}

Status check_unpacked(const fs::path& folder, const Manifest& m) {
    if (!x86_64_program(folder / kProgramFile)) return Error("update has no x86-64 program named halvane");
    auto id = bundle_id(folder);
    if (id != kBundleId) return Error("update's bundle id is " + debug_form(id));
    // Only a plain file is read: a pipe there would hold the updater thread for good, and a
    // link could make it read anything (the tree check that refuses such entries comes last).
    std::string text;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(folder / kBuildFile, ec)))
        text = trimmed(fsx::read_text(folder / kBuildFile).value_or(""));
    std::uint64_t build = 0;
    if (!text.empty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        build = std::stoull(text);
    if (build != m.build) return Error(fmt::format("update holds build \"{}\", the manifest says {}", text, m.build));
    clear_permission_bits(folder);
    return check_tree(folder);
}

Status swap(const fs::path& folder, const fs::path& fresh, const fs::path& parked, const SwapOps& ops) {
    auto aside_failed = [&](int err) -> Status {
        log(fmt::format("moving the running app aside failed: {}", Error::os(err).text()));
        return user(err == EPERM || err == EACCES ? kRefused : kCannotReplace);
    };
    int err = ops.exchange(fresh, folder);
    if (err == 0) {
        // The two folders traded places in one step; the old one now sits where the new one was.
        if (int e = ops.rename(fresh, parked); e != 0)
            log(fmt::format("parking the old folder at {} failed: {} (it stays at {})", parked.string(),
                            Error::os(e).text(), fresh.string()));
        return {};
    }
    // A file system without the exchange: two renames, the first undone when the second fails.
    if (err != EINVAL) return aside_failed(err);
    if (int e = ops.rename(folder, parked); e != 0) return aside_failed(e);
    if (int e = ops.rename(fresh, folder); e != 0) {
        log(fmt::format("moving the new app in failed: {}; putting the old one back", Error::os(e).text()));
        if (int back = ops.rename(parked, folder); back != 0)
            log(fmt::format("PUTTING THE OLD APP BACK FAILED: {} (it is at {})", Error::os(back).text(), parked.string()));
        return user(kCannotPutIn);
    }
    return {};
}

Status install(Slot& s, const Config& c, const fs::path& folder, const Manifest& m, const SwapOps& ops) {
    s.change([&](State& st) {
        st.phase = "download";
        st.version = m.version;
        st.notes = m.notes;
        st.target = m.build;
        st.total = m.size;
        st.done = 0;
        st.error.clear();
    });
    // A go-ahead given before this install began was meant for no install at all.
    s.clear_go_ahead();

    Tries t = read_tries();
    if (t.target == m.build && t.tries > 2 && now() - t.at < kGuardSeconds) return user(kTooManyTries);
    if (outside_install_place(folder)) return user(kOutside);
    if (!folder.has_parent_path() || folder.parent_path() == folder) return Error("bundle has no folder");
    const fs::path parent = folder.parent_path();
    const fs::path work = parent / fmt::format("{}{}", kWorkPrefix, m.build);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(work, ec))) {
        fs::remove_all(work, ec);
        if (ec) return fsx::from_ec(ec).wrap("clearing " + work.string());
    }
    if (auto st = fsx::create_dirs(work); !st) {
        log(fmt::format("cannot write in {}: {}", parent.string(), st.error().text()));
        return user(kCannotWrite);
    }
    const fs::path archive = work / "update.tar.gz";
    log(fmt::format("download {} ({} bytes) to {}", m.url, m.size, archive.string()));
    HV_TRY_VOID(download(s, c, m, archive));
    log("download done, sha256 ok");
    s.phase("unpack");

    HV_TRY_VOID(unpack(archive, work / "new"));
    HV_TRY(fs::path fresh, single_app(work / "new"));
    HV_TRY_VOID(check_unpacked(fresh, m));
    log(fmt::format("unpacked and checked: {}", fresh.string()));
    s.phase("ready");
    bool go = s.wait_apply(c.go_ahead_limit);
    // A program that is quitting is never swapped under itself.
    if (s.stopping()) return Error("the program is quitting", ErrorKind::cancelled);
    if (go) log("page said go");
    else log("no go-ahead from the page in time: installing anyway");

    s.phase("install");
    Tries now_tries = read_tries();
    if (now_tries.target == m.build) ++now_tries.tries;
    else now_tries = Tries{m.build, 1, 0};
    now_tries.at = now();
    write_tries(now_tries);

    HV_TRY_VOID(swap(folder, fresh, work / "old", ops));
    log(fmt::format("build {} is in place at {}", m.build, folder.string()));
    return {};
}

std::string user_message(const Error& e) {
    if (e.kind == ErrorKind::user) return e.causes.empty() ? e.message : e.causes.back();
    return "업데이트를 설치하지 못했습니다. (" + e.message + ")";
}

void discard_work(const fs::path& folder, const Manifest& m) {
    std::error_code ec;
    if (fs::is_regular_file(folder / kIdFile, ec) && folder.has_parent_path())
        fs::remove_all(folder.parent_path() / fmt::format("{}{}", kWorkPrefix, m.build), ec);
}

void report_failure(Slot& s, const fs::path& folder, const Manifest& m, const Error& e) {
    std::string chain = e.text();
    log(fmt::format("install of build {} FAILED: {}", m.build, chain));
    std::string message = user_message(e);
    discard_work(folder, m);
    s.change([&](State& st) {
        st.phase = "error";
        st.error = message;
        st.detail = chain;
    });
}

Status relaunch(const fs::path& folder, pid_t pid) {
    static constexpr const char* kScript =
        "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; exec \"$2/halvane\"";
    return proc::spawn_detached({"/bin/sh", "-c", kScript, "halvane-relaunch", std::to_string(pid), folder.string()});
}

void restart(Slot& s, const fs::path& folder) {
    s.phase("restart");
    if (auto st = relaunch(folder, ::getpid()); !st)
        log(fmt::format("relaunch could not start: {} (the user opens the app again)", st.error().text()));
    else
        log("relaunch waiting for this app to end");
    auto quit = s.take_quit();
    log("quitting for the update");
    if (quit) quit();
    // Normally the shell ends the program meanwhile, stopping the updater on its way out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!s.stopping() && std::chrono::steady_clock::now() < until)
        s.sleep_or_retry(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (s.stopping()) return;
    link::shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace hvcore::update
