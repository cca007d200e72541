// Writes the crafted messages of bench/crafted_messages.h (each about 190,000 bytes, one shape
// that once read slowly) into a folder, as seeds for the runs of the message readers with large
// inputs (scripts/fuzz large).
#include <cstdio>
#include <fstream>
#include <string>

#include "crafted_messages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_seeds FOLDER\n");
        return 2;
    }
    for (const qf::bench::CraftedMessage& c : qf::bench::crafted_messages()) {
        std::ofstream out(std::string(argv[1]) + "/" + c.name + ".eml", std::ios::binary | std::ios::trunc);
        out << c.raw;
        if (!out) return 1;
    }
    return 0;
}
