#include <cstdio>

int main() {
    std::fputs("halvane: no host is built yet\n", stderr);
    return 1;
}
