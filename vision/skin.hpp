// The skin segmenter's masks: skin, hair and not-background. One segmenter run over the whole
// photo and one over a square around each face, each made into a tile of the kind's values
// and resampled into a float canvas of at most 1024 px, the face crops with a feathered edge.
// The segmenter answers the four channels background, hair, body skin and face skin; it is
// made here from the person, face and mesh models and colour likelihoods (`skinseg/`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/error.hpp"
#include "vision/providers.hpp"

namespace hvvision {

enum class SkinKind { skin, hair, notbg };

// A segmenter output: its shape and its values row by row ([1, C, N, N]: background, hair,
// body skin, face skin, ...).
struct SegOutput {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// The kind's N x N tile of an output: skin ch2 + ch3 (not clamped), hair clamped ch1 x (1 -
// clamped ch2 + ch3), notbg 1 - clamped ch0. Nothing when the output has the wrong form: not
// four dimensions, fewer than 4 channels, unequal sides, sides below 2 or values missing.
std::optional<std::vector<float>> seg_tile(const SegOutput& out, SkinKind kind);

// The canvas: at most 1024 px on the long side (s the scale), all 0 at the start.
struct SkinCanvas {
    int w = 0, h = 0;
    double s = 1;
    bool notbg = false;
    std::vector<float> c;
};
SkinCanvas skin_canvas(int W, int H, bool notbg);

// Resamples the tile (bilinear) made for the photo's rectangle R (pixels) into the canvas:
// replacing it, or with `feather` blending towards the tile's edge over 12 % of its side; the
// not-background kind only ever raises values. A tile below 2 x 2 pastes nothing.
void paste(SkinCanvas& canvas, const std::vector<float>& tile, const cv::Rect2d& R, bool feather);

// The canvas as bytes (value x 255 rounded, clamped), CV_8U h x w.
cv::Mat canvas_bytes(const SkinCanvas& canvas);

// The square around a face (normalised box, origin bottom-left) the face pass segments: 2.2 x
// the face's larger side, cut by the photo, the largest square inside the cut centred on the
// face where the photo allows; nothing when the cut is below 32 px either way.
std::optional<cv::Rect2d> face_square(const NormRect& face, int W, int H);

// The model folder: `env` when set, not empty and existing, then beside the program
// "../Resources/models/<folder>", "models/<folder>", "../resources/models/<folder>".
std::optional<std::filesystem::path> find_model(const char* env, const std::filesystem::path& exe_dir, const std::string& folder);

// The mask verb's kinds skin, hair and notbg: the PNG at the canvas size.
hvcore::Status skin_mask(Run& run, const cv::Mat& image, const std::string& out, SkinKind kind);

}  // namespace hvvision
