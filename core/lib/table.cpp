// The router's one command list: every module's commands, each module's defined in its own
// commands.cpp. A module that adds commands adds its line here; the names are sorted once.
#include <algorithm>
#include <span>
#include <vector>

#include "core/lib/router.hpp"

namespace hvcore {

namespace lib { std::span<const Command> commands(); }
namespace net { std::span<const Command> commands(); }
namespace update { std::span<const Command> commands(); }
namespace decode { std::span<const Command> commands(); }
namespace dcp { std::span<const Command> commands(); }
namespace lens { std::span<const Command> commands(); }
namespace library { std::span<const Command> commands(); }
namespace export_ { std::span<const Command> commands(); }
namespace import { std::span<const Command> commands(); }
namespace vision { std::span<const Command> commands(); }
namespace focus { std::span<const Command> commands(); }
namespace hdr { std::span<const Command> commands(); }
namespace pano { std::span<const Command> commands(); }
namespace tether { std::span<const Command> commands(); }
namespace lumix { std::span<const Command> commands(); }
namespace link { std::span<const Command> commands(); }

namespace {

// Index over the modules' commands that find_command and command_names share. It holds pointers
// into the arrays behind the spans, so those arrays must stay in place as long as the program
// looks up commands.
struct Table {
    std::vector<const Command*> sorted;
    Table() {
        const std::span<const Command> modules[] = {
        lib::commands(),
        net::commands(),
        update::commands(),
        decode::commands(),
        dcp::commands(),
        lens::commands(),
        library::commands(),
        export_::commands(),
        import::commands(),
        vision::commands(),
        focus::commands(),
        hdr::commands(),
        pano::commands(),
        tether::commands(),
        lumix::commands(),
        link::commands(),
        };
        // c must stay a reference: its address is stored, and a copy would be gone after the
        // iteration.
        for (const auto& list : modules)
            for (const auto& c : list) sorted.push_back(&c);
        // find_command's binary search relies on this same ordering. Names must be unique, as
        // std::sort leaves equal ones in no fixed order and a lookup returns just the first.
        std::sort(sorted.begin(), sorted.end(),
                  [](const Command* a, const Command* b) { return a->name < b->name; });
    }
    static const Table& get() {
        // Built on the first call; the language makes concurrent first callers wait until it is
        // ready. Afterwards it is only read, so lookups need no lock.
        static const Table t;
        return t;
    }
};

}  // namespace

const Command* find_command(std::string_view name) {
    const auto& s = Table::get().sorted;
    auto it = std::lower_bound(s.begin(), s.end(), name,
                               [](const Command* c, std::string_view n) { return c->name < n; });
    // lower_bound gives the first name not less than the one asked for, which may be a different
    // one: "read" can land on "read_sidecar". The end test must come before the dereference.
    if (it == s.end() || (*it)->name != name) return nullptr;
    return *it;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> out;
    // The order comes from the sorted index, so nothing is sorted again here.
    for (const auto* c : Table::get().sorted) out.push_back(c->name);
    return out;
}

}  // namespace hvcore
