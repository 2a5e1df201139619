#include <cstdio>

#ifdef HV_HAVE_DESKTOP
#include "app/desktop_host.hpp"
#endif

int main(int argc, char** argv) {
#ifdef HV_HAVE_DESKTOP
    halvane::ShellState state;
    auto host = halvane::make_desktop_host(state, argc, argv);
    return host->run();
#else
    (void)argc;
    (void)argv;
    std::fputs("halvane: no host is built yet\n", stderr);
    return 1;
#endif
}
