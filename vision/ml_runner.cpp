/*
 * Runs models in helper processes, one for each flavour, that take one JSON line on standard input
 * and answer with one on standard output. Tensor data does not travel in those lines: each tensor
 * goes through a file in a private folder, and the lines carry its path, type and shape. Runner
 * starts and keeps the sidecars, and Sidecar owns one process and its pipes. m_ guards the maps,
 * the request number and the folder, while a separate mutex per flavour is held for a whole
 * request, because replies are matched by order. Sidecars are started from the thread that made
 * the Runner.
 */
#include "vision/ml_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/fsx.hpp"
#include "core/base/json.hpp"
#include "core/base/proc.hpp"
#include "vision/report.hpp"

extern char** environ;

namespace hvvision::ml {
namespace fs = std::filesystem;
using hvcore::Error;
using hvcore::Fd;
using hvcore::Json;
using hvcore::Result;

// The word is passed to the sidecar as --flavour and is also part of the scripted failure's name,
// so changing it affects both.
const char* flavour_name(Flavour f) { return f == Flavour::fast ? "fast" : "plain"; }

namespace {

template <class T>
std::vector<std::uint8_t> le_bytes(const std::vector<T>& values) {
    // The loop copies exactly four bytes a value; a wider type would be cut short.
    static_assert(sizeof(T) == 4);
    std::vector<std::uint8_t> out(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t u;
        std::memcpy(&u, &values[i], 4);
        // Shifting puts the low byte first whatever the host's own order: 1.0f, with bits
        // 0x3F800000, becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    return out;
}

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift, as it would otherwise be promoted to a
    // signed int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

hvcore::Status write_private(const fs::path& path, const std::vector<std::uint8_t>& data) {
    // O_EXCL makes an existing file an error instead of overwriting it, O_NOFOLLOW refuses a link
    // in the last part of the path, and mode 0600 keeps the data to this user.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.ok()) return Error::os(errno, path.string());
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from what was accepted.
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno, path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (fd.close_now() != 0) return Error::os(errno, path.string());
    return {};
}

}  // namespace

Tensor Tensor::f32(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    // The name stays empty because inputs are sent by position. The values are not measured
    // against the shape here.
    return Tensor{"", "float32", std::move(shape), le_bytes(values)};
}

Tensor Tensor::i32(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
    return Tensor{"", "int32", std::move(shape), le_bytes(values)};
}

std::size_t Tensor::count() const {
    std::size_t n = 1;
    // A negative dimension counts as 0 and so makes the whole count 0; an empty shape is a scalar
    // and counts 1.
    for (auto d : shape) n *= d < 0 ? 0 : static_cast<std::size_t>(d);
    return n;
}

std::vector<float> Tensor::floats() const {
    std::size_t n = count();
    // Bytes that do not fit the shape give an empty list, not an error, so callers check the size
    // before they index.
    if (data.size() != n * 4) return {};
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = le32(&data[i * 4]);
        // int32 values are converted to the nearest float, while for other types the four bytes
        // are taken as the float's own bits.
        if (dtype == "int32") {
            std::int32_t s;
            std::memcpy(&s, &u, 4);
            out[i] = static_cast<float>(s);
        } else {
            std::memcpy(&out[i], &u, 4);
        }
    }
    return out;
}

// ---- Sidecar ----

Result<std::unique_ptr<Sidecar>> Sidecar::start(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error("no sidecar command");
    // The program is looked up before the fork because execve does not search PATH.
    auto prog = hvcore::proc::find_program({argv[0]});
    if (!prog) return Error("cannot start the ML sidecar: " + argv[0] + " not found");
    // Without this, writing to a sidecar that has died would end the whole run by signal; now
    // exchange gets an error from write.
    hvcore::proc::ignore_sigpipe();
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Error::os(errno, "pipe");
    // Each pair is handed to its owners at once, so a later failure that returns early leaves no
    // descriptor open.
    Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::os(errno, "pipe");
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error::os(errno, "pipe");
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    // Everything the child touches is made before fork: between fork and exec only
    // async-signal-safe calls run, as other threads may hold locks.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const char* path = prog->c_str();
    // Read before the fork, so that the child has something to compare its own parent with.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return Error::os(errno, "fork");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, the death signal would never come; a
        // changed parent process gives this away.
        if (::getppid() != parent) ::_exit(127);
        // The copies on 0, 1 and 2 do not inherit close-on-exec and outlive the exec, while the
        // original pipe ends close with it.
        if (::dup2(in_r.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) ::_exit(127);
        ::execve(path, cargv.data(), environ);
        ::_exit(127);
    }
    std::unique_ptr<Sidecar> s(new Sidecar());
    s->pid_ = pid;
    // Only the parent's ends are moved into the object. The child's ends go with the locals: an
    // out_w still open here would keep a read from ever seeing end of file.
    s->in_ = std::move(in_w);
    s->out_ = std::move(out_r);
    Sidecar* self = s.get();
    // Standard error is read all the time, as a full pipe would block the child in the middle of a
    // request. The thread uses a plain pointer to the object, which holds because the destructor
    // joins it before the members go.
    s->drain_ = std::thread([self, err = std::move(err_r)]() mutable {
        std::string buf;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(err.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::lock_guard lock(self->tail_m_);
                self->tail_.push_back(buf.substr(0, nl));
                // Only the last five lines are kept, enough for the message exchange gives when
                // the sidecar ends.
                if (self->tail_.size() > 5) self->tail_.erase(self->tail_.begin());
                buf.erase(0, nl + 1);
            }
            if (buf.size() > 65536) buf.clear();  // one endless line says nothing useful
        }
    });
    return s;
}

Sidecar::~Sidecar() {
    in_.reset();  // the sidecar ends on end of input
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // Joined after the kill, since the thread leaves its loop only at end of file or on a read
    // error; joining first could wait for a living child without end.
    if (drain_.joinable()) drain_.join();
}

std::string Sidecar::stderr_tail() {
    std::lock_guard lock(tail_m_);
    std::string out;
    for (const auto& l : tail_) {
        if (!out.empty()) out += "; ";
        out += l;
    }
    return out;
}

// One request line out, one reply line back. The line must hold no line break of its own, or the
// sidecar would see two requests. Callers hold the flavour's busy mutex, since pending_ and the
// pipes have no lock here.
Result<std::string> Sidecar::exchange(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::os(errno, "writing to the ML sidecar");
        }
        done += static_cast<std::size_t>(n);
    }
    for (;;) {
        std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = pending_.substr(0, nl);
            // Bytes after the line break stay in pending_ for the next call, as one read may bring
            // more than one line.
            pending_.erase(0, nl + 1);
            return reply;
        }
        char chunk[4096];
        ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::os(errno, "reading from the ML sidecar");
        if (n == 0) {
            std::string tail = stderr_tail();
            return Error("the ML sidecar ended" + (tail.empty() ? std::string() : " (" + tail + ")"));
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

// ---- Runner ----

std::optional<std::string> scripted_failure(const std::string& model, Flavour flavour) {
    const char* v = std::getenv("HALVANE_ML_FAIL");
    if (!v) return std::nullopt;
    // The value names one model on one flavour: "facemesh-attention@fast" fails that run and
    // leaves the plain flavour working.
    if (std::string(v) != model + "@" + flavour_name(flavour)) return std::nullopt;
    return model + " failed on the " + flavour_name(flavour) + " device (test)";
}

// The constructing thread is remembered as the one that may start sidecars later on.
Runner::Runner(fs::path exe_dir) : exe_dir_(std::move(exe_dir)), main_thread_(std::this_thread::get_id()) {}

Runner::~Runner() {
    // The processes go before the folder, so that none is still writing into it while it is
    // removed.
    sidecars_.clear();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::vector<std::string> Runner::command(Flavour flavour) const {
    return {"node", (exe_dir_ / "vision-ml" / "main.js").string(), "--flavour", flavour_name(flavour), "--models",
            (exe_dir_ / "models").string()};
}

Result<fs::path> Runner::private_dir() {
    if (!dir_.empty()) return dir_;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X in place, so the string must be writable, and it creates the
    // folder for this user alone.
    std::string tmpl = (base / "hv-vision-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error::os(errno, "cannot make a private folder");
    dir_ = tmpl;
    // A run ends with _exit, which runs no destructor: the folder goes then.
    remove_at_end(dir_);
    return dir_;
}

hvcore::Status Runner::prepare(Flavour flavour) {
    std::lock_guard lock(m_);
    // A second call for the same flavour does nothing. A failed start stores no entry, so a later
    // call tries again.
    if (sidecars_.count(flavour)) return {};
    auto s = Sidecar::start(command(flavour));
    if (!s) return std::move(s).error();
    sidecars_[flavour] = std::move(*s);
    // Made together with the sidecar, so claim finds a mutex for any flavour that sidecar() has
    // returned.
    busy_[flavour] = std::make_unique<std::mutex>();
    return {};
}

Result<Sidecar*> Runner::sidecar(Flavour flavour) {
    {
        std::lock_guard lock(m_);
        auto it = sidecars_.find(flavour);
        if (it != sidecars_.end()) return it->second.get();
    }
    // The death signal set in start follows the thread that forked, not the whole process, so a
    // sidecar started by a worker would be killed when that worker ended. Stages on other threads
    // need prepare called beforehand.
    if (std::this_thread::get_id() != main_thread_)
        return Error(std::string("the ") + flavour_name(flavour) + " ML sidecar was not started before the stage");
    // prepare takes m_ itself, which is why the lookup above has already let it go.
    HV_TRY_VOID(prepare(flavour));
    std::lock_guard lock(m_);
    return sidecars_[flavour].get();
}

// Call it after sidecar(), which makes sure the mutex exists. The returned lock must live until
// the reply has been dealt with.
Result<std::unique_lock<std::mutex>> Runner::claim(Flavour flavour) {
    std::mutex* m;
    {
        std::lock_guard lock(m_);
        m = busy_[flavour].get();
    }
    // This tries and does not wait: a request left hanging on another thread might never finish,
    // and waiting would hang this one too.
    std::unique_lock busy(*m, std::try_to_lock);
    if (!busy.owns_lock()) return Error("the ML sidecar is still busy with an abandoned request");
    return busy;
}

Result<Json> Runner::ping(Flavour flavour) {
    HV_TRY(Sidecar * s, sidecar(flavour));
    HV_TRY(auto busy, claim(flavour));
    HV_TRY(std::string line, s->exchange(R"({"id":0,"op":"ping"})"));
    auto reply = hvcore::parse_json(line);
    if (!reply || !reply->is_object() || !reply->value("ok", false))
        return Error("the ML sidecar did not answer its ping: " + line);
    return std::move(*reply);
}

Result<std::vector<Tensor>> Runner::run(Flavour flavour, const std::string& model, const std::vector<Tensor>& inputs) {
    // Comes before the sidecar is looked up, so a scripted failure needs no process.
    if (auto f = scripted_failure(model, flavour)) return Error(*f);
    HV_TRY(Sidecar * s, sidecar(flavour));
    HV_TRY(auto busy, claim(flavour));

    std::int64_t id;
    fs::path dir;
    {
        std::lock_guard lock(m_);
        id = next_id_++;
        // The folder is made under m_, so two first requests at once cannot make two.
        HV_TRY(dir, private_dir());
    }
    Json req{{"id", id}, {"model", model}, {"outDir", dir.string()}, {"inputs", Json::array()}};
    std::vector<fs::path> written;
    auto cleanup = [&] {
        std::error_code ec;
        for (const auto& p : written) fs::remove(p, ec);
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Request 7 with two inputs writes 7-0.bin and 7-1.bin. The number is never reused within
        // a run, so O_EXCL does not meet an earlier request's file.
        fs::path p = dir / (std::to_string(id) + "-" + std::to_string(i) + ".bin");
        auto st = write_private(p, inputs[i].data);
        if (!st) {
            cleanup();
            return std::move(st).error();
        }
        written.push_back(p);
        req["inputs"].push_back({{"path", p.string()}, {"dtype", inputs[i].dtype}, {"shape", inputs[i].shape}});
    }
    auto line = s->exchange(req.dump());
    // The inputs go as soon as the exchange is over, before its result is looked at, so a failed
    // exchange leaves none behind.
    cleanup();
    if (!line) return std::move(line).error();
    auto reply = hvcore::parse_json(*line);
    if (!reply || !reply->is_object()) return Error("the ML sidecar answered something that is not JSON");
    // Output files are removed whatever else the reply says.
    std::vector<fs::path> outs;
    if (auto it = reply->find("outputs"); it != reply->end() && it->is_array()) {
        for (const auto& o : *it)
            if (o.is_object() && o.contains("path") && o["path"].is_string()) outs.push_back(o["path"].get<std::string>());
    }
    // Deletes only files directly in the private folder; a path that leads elsewhere is left
    // alone.
    auto drop_outputs = [&] {
        std::error_code ec;
        for (const auto& p : outs)
            if (p.parent_path() == dir) fs::remove(p, ec);
    };
    // A different number means the line belongs to another request, so its outputs must not pass
    // as this one's.
    if (reply->value("id", Json()) != Json(id)) {
        drop_outputs();
        return Error("the ML sidecar answered out of turn");
    }
    if (!reply->value("ok", false)) {
        drop_outputs();
        std::string e = "model " + model + " failed";
        if (auto it = reply->find("error"); it != reply->end() && it->is_string()) e = it->get<std::string>();
        return Error(e);
    }
    std::vector<Tensor> result;
    // A reply without "outputs" reads as null here and gives an empty list of tensors, not an
    // error.
    for (const auto& o : (*reply)["outputs"]) {
        Tensor t;
        t.name = o.value("name", "");
        t.dtype = o.value("dtype", "float32");
        if (auto sh = o.find("shape"); sh != o.end() && sh->is_array())
            for (const auto& d : *sh)
                if (d.is_number_integer()) t.shape.push_back(d.get<std::int64_t>());
        fs::path p = o.value("path", "");
        if (p.parent_path() != dir || (t.dtype != "float32" && t.dtype != "int32")) {
            drop_outputs();
            return Error("the ML sidecar answered an output outside its folder or of an unknown type");
        }
        auto bytes = hvcore::fsx::read_file(p);
        // A shape of [1, 1404] needs 1404 * 4 = 5616 bytes. Passing this check means floats() will
        // not come back empty for a mismatch.
        if (!bytes || bytes->size() != t.count() * 4) {
            drop_outputs();
            return Error("the ML sidecar's output " + t.name + " does not match its shape");
        }
        t.data = std::move(*bytes);
        result.push_back(std::move(t));
    }
    // The data is in memory by now, so the files are no longer needed.
    drop_outputs();
    return result;
}

}  // namespace hvvision::ml
