// Placeholder until the simulator's control channel lands.
#include <cstdio>

int main() {
    std::fputs("quendle-sim: not built yet\n", stderr);
    return 2;
}
