// The lens calibration database (lensfun XML layout): lenses with their distortion, TCA
// and vignetting calibrations, and the fixed-lens camera table. Read once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvcore::lens {

// One calibration point. Coefficients in stored order per model:
// distortion poly3 {k1}, poly5 {k1,k2}, ptlens {a,b,c}; tca poly3 {vr,cr,br,vb,cb,bb},
// linear {kr,kb}; vignetting pa {k1,k2,k3}.
struct Calib {
    std::vector<float> coefficients;
    std::string model;
    float focal = 0;
    float aperture = 0;  // vignetting only
    float distance = 0;  // vignetting only
};

struct Lens {
    std::string maker;
    std::vector<std::string> models;  // document order, including translated names
    std::vector<std::string> mounts;
    std::vector<Calib> dist;
    std::vector<Calib> tca;
    std::vector<Calib> vig;
    float crop = 1;
    // Width / height of the frame the calibrations were made on; the database's default is 3:2.
    float aspect = 1.5f;
};

// A fixed-lens camera.
struct Camera {
    std::string maker;
    std::string model;
    std::string mount;
};

// Candidate database folders, in the order they are tried.
std::vector<std::filesystem::path> db_dirs();
// The first candidate holding "mil-canon.xml", or nothing.
std::optional<std::filesystem::path> db_dir();

// The process-wide tables, built on first use (concurrent first callers wait) and never
// rebuilt. Empty without a database.
const std::vector<Lens>& db();
const std::vector<Camera>& cameras();

// The lens a fixed-lens camera carries, or nothing.
std::optional<std::string> fixed_lens_name(std::string_view make, std::string_view model);

// Lower case, ASCII letters and digits only.
std::string norm(std::string_view text);

// Reading one folder, for the tables above and for tests: the lenses of its *.xml files and
// the cameras of its compact-* files, files in name order.
std::vector<Lens> load(const std::filesystem::path& dir);
std::vector<Camera> load_cameras(const std::filesystem::path& dir);
// The fixed-lens rule over given tables.
std::optional<std::string> fixed_lens_name_in(const std::vector<Camera>& cams,
                                              const std::vector<Lens>& lenses,
                                              std::string_view make, std::string_view model);

}  // namespace hvcore::lens
