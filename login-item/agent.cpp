// hvlink-agent: the login item's program. It becomes the hvlink that lies beside its own real
// file, with its arguments unchanged; 78 when it cannot.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
    char self[1024];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 78;
    self[n] = '\0';
    char real[PATH_MAX];
    if (!::realpath(self, real)) return 78;
    char* slash = std::strrchr(real, '/');
    if (!slash) return 78;
    *slash = '\0';
    char service[1024];
    const int len = std::snprintf(service, sizeof service, "%s/hvlink", real);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof service) return 78;
    std::vector<char*> args{service};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(service, args.data());
    std::fprintf(stderr, "hvlink-agent: %s\n", std::strerror(errno));
    return 78;
}
