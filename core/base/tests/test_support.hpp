// Small fixtures shared by the core tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace hvtest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "hvtest.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& s) const { return path_ / s; }

private:
    fs::path path_;
};

// Sets an environment variable for one scope and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Points every XDG folder into one temporary home, so tests never touch the user's files.
class TempHome {
public:
    TempHome()
        : home_("HOME", dir_.path().c_str()),
          cfg_("XDG_CONFIG_HOME", (dir_.path() / "config").c_str()),
          cache_("XDG_CACHE_HOME", (dir_.path() / "cache").c_str()),
          state_("XDG_STATE_HOME", (dir_.path() / "state").c_str()),
          data_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
          log_("HALVANE_LOG", nullptr) {}
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_, cfg_, cache_, state_, data_, log_;
};

// A file's whole content; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The growth of the process's resident memory at its highest since construction, in MiB. The
// kernel's high-water mark is reset on construction; where that is not offered, available()
// is false and a test of peak memory skips.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.close();
        ok_ = !reset.fail();
        start_ = field("VmRSS:");
    }
    bool available() const { return ok_ && start_ >= 0; }
    long grown_mib() const { return (field("VmHWM:") - start_) / 1024; }

private:
    // A "Name:  1234 kB" line of /proc/self/status, in KiB; -1 when absent.
    static long field(const std::string& name) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + name.size(), nullptr, 10);
        return -1;
    }
    bool ok_ = false;
    long start_ = -1;
};

// Writes `text` to `p`, making its folder first.
inline void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace hvtest
