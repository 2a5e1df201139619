// A stand-in for the vision tool: a shell script written per test, found through
// HALVANE_VISION, that notes each call ("<first-run flag>|<arguments>") before it does what the
// test asked of it; the app log goes to the same folder.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/base/tests/test_support.hpp"

namespace hvtest {

class StubTool {
public:
    // `script`: shell text run after the call is noted; $D is the stub's folder.
    explicit StubTool(const std::string& script)
        : tool_("HALVANE_VISION", (dir_ / "halvane-vision").c_str()), log_("HALVANE_LOG", (dir_ / "app.log").c_str()) {
        set(script);
    }

    void set(const std::string& script) const {
        put(dir_ / "halvane-vision", "#!/bin/sh\nD='" + dir_.path().string() + "'\n" +
                                         "printf '%s|%s\\n' \"${HALVANE_VISION_FIRST-}\" \"$*\" >> \"$D/calls\"\n" +
                                         script + "\n");
        ::chmod((dir_ / "halvane-vision").c_str(), 0755);
    }

    const fs::path& dir() const { return dir_.path(); }
    fs::path operator/(const std::string& s) const { return dir_ / s; }

    std::vector<std::string> calls() const { return lines(slurp(dir_ / "calls")); }
    // The app log's lines without their time stamps.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (auto& l : lines(slurp(dir_ / "app.log"))) {
            auto at = l.find("] ");
            out.push_back(at == std::string::npos ? l : l.substr(at + 2));
        }
        return out;
    }
    void clear() const {
        std::error_code ec;
        fs::remove(dir_ / "calls", ec);
        fs::remove(dir_ / "app.log", ec);
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

private:
    TempDir dir_;
    ScopedEnv tool_, log_;
};

}  // namespace hvtest
