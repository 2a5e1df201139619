// Stands in for the program in the updater's tests: when started, it appends the build
// number of the folder it was started from to the file named by HV_STUB_OUT.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main() {
    const char* out = std::getenv("HV_STUB_OUT");
    if (!out) return 2;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 3;
    std::ifstream in(exe.parent_path() / "halvane-build.txt");
    std::string build((std::istreambuf_iterator<char>(in)), {});
    while (!build.empty() && (build.back() == '\n' || build.back() == ' ')) build.pop_back();
    std::ofstream(out, std::ios::app) << build << "\n";
    return 0;
}
