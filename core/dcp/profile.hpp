// DNG camera profiles: finding the ones that fit a camera and reading one into a record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore::dcp {

namespace fs = std::filesystem;

struct ProfileEntry {
    std::string name;
    std::string path;
};

struct Dcp {
    std::string name = "Profile";
    std::string camera;
    std::uint16_t illum1 = 17;
    std::uint16_t illum2 = 21;
    std::vector<double> cm1, cm2, fm1, fm2;
    std::vector<std::uint32_t> hsm_dims;
    std::vector<float> hsm1, hsm2;
    bool hsm_srgb = false;
    std::vector<std::uint32_t> look_dims;
    std::vector<float> look;
    bool look_srgb = false;
    std::vector<float> tone;
    double baseline_offset = 0;
};

Json to_json(const ProfileEntry& e);
Json to_json(const Dcp& d);

// Profiles that fit the camera, ranked (standard looks first). Never fails.
std::vector<ProfileEntry> list(const std::string& make, const std::string& model);
// One profile file; "only .dcp profiles" unless the path ends in .dcp.
Result<Dcp> load(const std::string& path);
// One profile from its bytes.
Result<Dcp> parse(ByteView bytes);
// The .dcp files under `dir`, down to `depth` folder levels.
std::vector<fs::path> walk(const fs::path& dir, int depth);

// The folders searched, in order of precedence.
std::vector<fs::path> profile_folders();
// The matching key: lower case, "-" and "_" as blanks, words joined by single blanks.
std::string name_key(const std::string& text);

}  // namespace hvcore::dcp
