// The ledgra executable.

#include <string_view>
#include <vector>

#include "app/main.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args;
    // Skips the program's path; the views point into argv, which outlives them.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ledgra::main(args);
}
