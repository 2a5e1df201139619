#include "core/update/schedule.hpp"

#include <chrono>

#include "core/update/check.hpp"
#include "core/update/folder.hpp"
#include "core/update/install.hpp"
#include "core/update/tries.hpp"

namespace hvcore::update {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

bool run_until_installed(Slot& s, const Config& c, const fs::path& folder) {
    report_tries(c);
    if (folder.has_parent_path()) clear_leftovers(folder.parent_path());
    while (!s.stopping()) {
        CheckResult r = check(s, c, false);
        if (r.outcome != Outcome::available) {
            s.sleep_or_retry(r.outcome == Outcome::current ? 3h : 15min);
            continue;
        }
        Manifest m = std::move(r.manifest);
        while (!s.stopping()) {
            Status st = install(s, c, folder, m);
            if (st) return true;
            if (st.error().kind == ErrorKind::cancelled) {
                discard_work(folder, m);
                return false;
            }
            report_failure(s, folder, m, st.error());
            // A retry from the page also lifts the guard against installing one build again and again.
            if (s.sleep_or_retry(10min)) remove_tries();
            if (s.stopping()) return false;
            CheckResult again = check(s, c, true);
            if (again.outcome != Outcome::available) {
                s.sleep_or_retry(15min);
                break;
            }
            m = std::move(again.manifest);
        }
    }
    return false;
}

}  // namespace hvcore::update
