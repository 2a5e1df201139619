// The commands of AI masks, fills and analyses, as the page sends them. The router finds them
// through the one list in core/lib/table.cpp.
#include "core/base/command.hpp"

#include "core/vision/client.hpp"
#include "core/vision/store.hpp"

namespace hvcore::vision {

namespace {

using namespace hvcore::args;

const Command kCommands[] = {
    {"save_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         // The request body is the mask itself; path and id only say where it belongs.
         return reply_of(vision::save_mask(path, id, c.body));
     }},
    {"load_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         // The stored bytes are the reply, with no wrapper around them.
         return vision::load_mask(path, id);
     }},
    {"save_fill", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         // Fills follow the same pattern as masks but use their own pair of store functions.
         return reply_of(vision::save_fill(path, id, c.body));
     }},
    {"load_fill", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto path, req_str(c.args, "path"));
         HV_TRY(auto id, req_str(c.args, "id"));
         return vision::load_fill(path, id);
     }},
    {"ai_body", [](const Call& c) -> Result<SharedBytes> { return vision::body(c.body); }},
    {"ai_bodypose", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("bodypose", c.body)); }},
    {"ai_faceinfo", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("faceinfo", c.body)); }},
    {"ai_facemesh", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("facemesh", c.body)); }},
    {"ai_faces", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("faces", c.body)); }},
    {"ai_horizon", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("horizon", c.body)); }},
    {"ai_landmarks", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::landmarks(c.body)); }},
    {"ai_mask", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto kind, req_str(c.args, "kind"));
         // An unknown kind is not refused here; vision::mask treats it as "subject".
         return vision::mask(kind, c.body);
     }},
    {"ai_saliency", [](const Call& c) -> Result<SharedBytes> { return reply_json(vision::helper_json("saliency", c.body)); }},
    {"feature_prints", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         return reply_json(vision::feature_prints(paths));
     }},
    {"trash_files", [](const Call& c) -> Result<SharedBytes> {
         HV_TRY(auto paths, text_list(c.args, "paths"));
         // The paths go on as the page sent them; trash_list drops variants and repeats and adds
         // the side files.
         return reply_json(vision::trash(paths));
     }},
};

}  // namespace

// The span only points at the static table, which lives as long as the process, so callers may
// keep it.
std::span<const Command> commands() { return kCommands; }

}  // namespace hvcore::vision
