/*
 * Moves files to the Trash through GIO, one by one, and folds the outcomes into a single answer.
 */
#include <gio/gio.h>

#include <memory>

#include "vision/verbs.hpp"

namespace hvvision {

Answer trash_verb(const std::vector<std::string>& paths) {
    std::string failed;
    for (const auto& p : paths) {
        std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(p.c_str()), g_object_unref);
        GError* err = nullptr;
        // A failed path does not end the loop: later ones are still tried, and earlier moves stay
        // done.
        if (!g_file_trash(file.get(), nullptr, &err)) {
            if (err) g_error_free(err);
            if (!failed.empty()) failed += ", ";
            failed += p;
        }
    }
    if (!failed.empty()) return hvcore::Error("could not move to Trash: " + failed);
    return std::string(R"({"ok": true})");
}

}  // namespace hvvision
