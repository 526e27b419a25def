// The two floors under a backup run, for backup_vs_tar.sh to time beside the tool:
//
//     capture_floor hold OUTPUT < LIST   reads every listed file into memory that it keeps, as the
//                                        record keeps captured contents, then writes them all to
//                                        OUTPUT: the same bytes read, held and written, with no
//                                        YAML around them
//     capture_floor parse < LIST         libyaml's event parse of every listed file and nothing
//                                        else: what re-serialising YAML files costs before any of
//                                        the tool's own work
//
// LIST holds one path a line. The allocator is set up as the tool sets it up at start.
#include <fcntl.h>
#include <yaml.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sys/error.h"
#include "sys/file.h"
#include "sys/memory.h"

namespace {

using namespace tarnwick;

bool readListed(const std::string& path, std::string& text) {
    if (sys::Error error = sys::readFile(path, text)) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return false;
    }
    return true;
}

int hold(const char* output) {
    std::vector<std::string> held;
    for (std::string path; std::getline(std::cin, path);) {
        if (!readListed(path, held.emplace_back())) return 1;
    }
    sys::UniqueFd fd(::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        std::perror(output);
        return 1;
    }
    for (const std::string& text : held) {
        if (sys::Error error = sys::writeAll(fd.get(), text, output)) {
            std::fprintf(stderr, "%s\n", error.message().c_str());
            return 1;
        }
    }
    return fd.close(output) ? 1 : 0;
}

bool parsed(const std::string& text) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    bool ok = true;
    for (bool end = false; ok && !end;) {
        yaml_event_t event;
        ok = yaml_parser_parse(&parser, &event) != 0;
        if (!ok) break;
        end = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return ok;
}

int parse() {
    std::string text;
    for (std::string path; std::getline(std::cin, path);) {
        if (!readListed(path, text)) return 1;
        if (!parsed(text)) {
            std::fprintf(stderr, "%s: not YAML\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sys::keepLargeBuffersOnTheHeap();
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "parse") == 0) return parse();
    std::fprintf(stderr, "usage: %s hold OUTPUT < LIST | %s parse < LIST\n", argv[0], argv[0]);
    return 2;
}
