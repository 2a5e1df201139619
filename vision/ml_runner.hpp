// The tool's side of the ML sidecar: a node process (vision-ml/main.js beside the tool) that
// runs tfjs graph models on raw tensors. One process per flavour, started on first need and
// kept for the rest of the run; one request at a time, each a JSON line on its standard input
// answered by one JSON line on its standard output (docs/vision.md has the wire).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/base/json.hpp"

namespace hvvision::ml {

// fast: wasm with SIMD (the usual device); plain: wasm without SIMD (the CPU alone).
enum class Flavour { fast, plain };
const char* flavour_name(Flavour f);

// A tensor as raw little-endian values: float32 or int32, as dtype says.
struct Tensor {
    std::string name;   // outputs: the model's own output name; inputs: unused
    std::string dtype;  // "float32" or "int32"
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> data;

    static Tensor f32(std::vector<std::int64_t> shape, const std::vector<float>& values);
    static Tensor i32(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values);
    std::size_t count() const;
    // The values as floats (int32 converted); empty when the bytes do not match the shape.
    std::vector<float> floats() const;
};

// One sidecar process with its pipes. Its standard error is drained by a thread that keeps
// the last lines for failure messages; the process dies with the thread that started it
// (PDEATHSIG) and ends by itself when its standard input closes.
class Sidecar {
public:
    static hvcore::Result<std::unique_ptr<Sidecar>> start(const std::vector<std::string>& argv);
    ~Sidecar();
    Sidecar(const Sidecar&) = delete;
    Sidecar& operator=(const Sidecar&) = delete;

    // Writes one line and reads the next line of the reply stream.
    hvcore::Result<std::string> exchange(const std::string& line);
    // The last lines the process wrote to its standard error, joined by "; ".
    std::string stderr_tail();

private:
    Sidecar() = default;
    pid_t pid_ = -1;
    hvcore::Fd in_, out_;
    std::string pending_;  // bytes read past the last reply line
    std::thread drain_;
    std::mutex tail_m_;
    std::vector<std::string> tail_;
};

class Runner {
public:
    // `exe_dir`: the tool's folder, which holds vision-ml/ and models/. `private_dir`: where
    // tensors are handed over; made on first need (mkdtemp, 0700) when empty.
    explicit Runner(std::filesystem::path exe_dir);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts the sidecar of `flavour` unless it runs. Call it from the main thread: the
    // process is tied to the life of the thread that starts it, and a guarded stage's worker
    // may end before the run does. run() starts it too when called from the main thread.
    hvcore::Status prepare(Flavour flavour);

    // Runs `model` on `inputs`; the outputs in the model's own order. HALVANE_ML_FAIL naming
    // this model and flavour fails before anything is sent. A request still in flight from an
    // abandoned stage makes this one fail at once rather than wait behind it.
    hvcore::Result<std::vector<Tensor>> run(Flavour flavour, const std::string& model, const std::vector<Tensor>& inputs);

    // The sidecar's ping reply: {"id": 0, "ok": true, "models": [...], "flavour": ...}.
    hvcore::Result<hvcore::Json> ping(Flavour flavour);

    // The private folder tensors travel through; empty until the first request.
    const std::filesystem::path& hand_over_dir() const { return dir_; }

    // The command line that starts a sidecar (tests check it; the node binary from PATH).
    std::vector<std::string> command(Flavour flavour) const;

private:
    hvcore::Result<Sidecar*> sidecar(Flavour flavour);
    // The sidecar's one request slot; taken while an abandoned stage holds it: an error.
    hvcore::Result<std::unique_lock<std::mutex>> claim(Flavour flavour);
    hvcore::Result<std::filesystem::path> private_dir();

    std::filesystem::path exe_dir_;
    std::filesystem::path dir_;
    std::thread::id main_thread_;
    std::mutex m_;  // guards the two maps and dir_
    std::map<Flavour, std::unique_ptr<Sidecar>> sidecars_;
    std::map<Flavour, std::unique_ptr<std::mutex>> busy_;
    std::int64_t next_id_ = 1;
};

// HALVANE_ML_FAIL=<model>@<flavour>: the test failure for this pair, or none.
std::optional<std::string> scripted_failure(const std::string& model, Flavour flavour);

}  // namespace hvvision::ml
