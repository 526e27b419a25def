// Prints the unified diff from one file to another, as compare mode computes it, so that whole
// runs can be timed against another diff tool (see diff_vs_gnu.sh).
//
//     diff_files OLD NEW

#include <unistd.h>

#include <cstdio>
#include <string>

#include "sys/error.h"
#include "sys/file.h"
#include "textdiff/textdiff.h"

int main(int argc, char** argv) {
    using namespace tarnwick;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OLD NEW\n", argv[0]);
        return 2;
    }
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        if (sys::Error error = sys::readFile(argv[i + 1], texts[i])) {
            std::fprintf(stderr, "%s\n", error.message().c_str());
            return 2;
        }
    }
    sys::Error error;
    bool differ = textdiff::writeUnifiedDiff(
        texts[0], texts[1], argv[1], argv[2], [&error](std::string_view piece) {
            if (!error) {
                error = sys::writeAll(STDOUT_FILENO, piece, "standard output");
            }
        });
    if (error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 2;
    }
    return differ ? 1 : 0;
}
