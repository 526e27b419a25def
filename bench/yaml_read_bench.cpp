// Speed and peak memory of loading a large document, against libyaml's own event parse of the
// same text as the peer (targets: at most its time, peak memory at most the document's size),
// and of reading a generic YAML text of many small scalars. The allocator is set up as the tool
// sets it up at start (sys::keepLargeBuffersOnTheHeap), for the peer and the load alike.
//
//   cmake --build --preset default --target yaml_read_bench && build/default/yaml_read_bench
//
// Peak memory is measured in a fresh process per case (this program run again with "--child"),
// so that one case's pages do not count for another.
#include <time.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "document/document.h"
#include "sys/error.h"
#include "sys/file.h"
#include "sys/memory.h"
#include "yamlform/yamlform.h"

namespace tarnwick {
namespace {

// Configuration-file-like lines: words, "key = value", indentation with spaces.
std::string configText(std::mt19937& random, std::size_t size) {
    static const char* const kWords[] = {"server", "listen", "0.0.0.0:8080", "timeout", "=",
                                         "# note", "path",   "/var/lib/app", "enabled", "true",
                                         "[main]", "user",   "é-ü",          "level",   "42"};
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        const int words = 1 + static_cast<int>(random() % 8);
        if (random() % 4 == 0) text += "    ";
        for (int i = 0; i < words; ++i) {
            if (i > 0) text += ' ';
            text += kWords[random() % std::size(kWords)];
        }
        text += '\n';
    }
    return text;
}

// A document whose `files` hold `total` bytes of inline text in `count` files.
std::string documentText(std::size_t count, std::size_t total) {
    document::ButaneYamlConfig config;
    config.Variant = "fcos";
    config.Version = "1.4.0";
    std::mt19937 random(1);
    for (std::size_t i = 0; i < count; ++i) {
        document::FileEntry file;
        file.Path = "/etc/app/file" + std::to_string(i) + ".conf";
        file.Mode = "0644";
        file.Contents.Inline = configText(random, total / count);
        file.Overwrite = i % 2 == 0;
        config.Storage.Files.push_back(std::move(file));
    }
    return document::formatYAMLConfig(config);
}

// About `size` bytes of nested mappings and sequences of small scalars of every kind.
std::string genericText(std::size_t size) {
    std::mt19937 random(2);
    std::string text;
    for (int service = 0; text.size() < size; ++service) {
        text += "service" + std::to_string(service) + ":\n";
        text += "    enabled: " + std::string(random() % 2 ? "true" : "false") + "\n";
        text += "    port: " + std::to_string(random() % 65536) + "\n";
        text += "    ratio: 0." + std::to_string(random() % 1000) + "\n";
        text += "    started: 2024-01-0" + std::to_string(1 + random() % 9) + "\n";
        text += "    name: \"svc " + std::to_string(random()) + "\"\n";
        text += "    tags: [a, b, c" + std::to_string(random() % 100) + "]\n";
        text += "    env:\n";
        for (int i = 0; i < 5; ++i)
            text += "        - {key: K" + std::to_string(i) + ", value: '" +
                    std::to_string(random()) + "'}\n";
    }
    return text;
}

void rawParse(const std::string& text) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_event_t event;
    for (;;) {
        if (!yaml_parser_parse(&parser, &event)) {
            std::fprintf(stderr, "raw parse failed: %s\n", parser.problem);
            std::exit(1);
        }
        const bool end = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        if (end) break;
    }
    yaml_parser_delete(&parser);
}

void load(const std::string& path) {
    document::ButaneYamlConfig config;
    if (sys::Error error = document::loadYAMLConfig(path, config)) {
        std::fprintf(stderr, "load failed: %s\n", error.message().c_str());
        std::exit(1);
    }
}

void readGeneric(const std::string& text) {
    yamlform::Value value;
    if (sys::Error error = yamlform::readValue(text, value)) {
        std::fprintf(stderr, "read failed: %s\n", error.message().c_str());
        std::exit(1);
    }
}

std::string readAll(const std::string& path) {
    std::string text;
    if (sys::Error error = sys::readFile(path, text)) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        std::exit(1);
    }
    return text;
}

// The fastest of a few runs: wall time and processor time of this process, in milliseconds. On
// a shared machine the processor time is the steadier figure.
struct Times {
    double wall = 1e300;
    double cpu = 1e300;
};

double cpuNow() {
    struct timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the pieces of work in turn, `runs` rounds, so that a change in the machine's load hits
// all of them alike, and keeps each one's best times.
std::vector<Times> bestOf(int runs, const std::vector<std::function<void()>>& works) {
    std::vector<Times> best(works.size());
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < works.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuNow();
            works[i]();
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            best[i].wall = std::min(best[i].wall, took.count());
            best[i].cpu = std::min(best[i].cpu, cpuNow() - cpuStart);
        }
    }
    return best;
}

void printTimes(const char* what, const Times& times, const Times& peer) {
    std::printf("  %-34s wall %8.1f ms (%.2f x)   cpu %8.1f ms (%.2f x)\n", what, times.wall,
                times.wall / peer.wall, times.cpu, times.cpu / peer.cpu);
}

// Peak resident memory in MB of this program run as "--child MODE PATH". The child reports its
// own high-water mark (VmHWM), which counts from its exec, not from the fork.
double childPeakMB(const char* self, const char* mode, const std::string& path) {
    const std::string command = std::string(self) + " --child " + mode + " " + path;
    FILE* child = popen(command.c_str(), "r");
    double kilobytes = 0;
    if (!child || std::fscanf(child, "%lf", &kilobytes) != 1 || pclose(child) != 0) {
        std::fprintf(stderr, "child %s failed\n", mode);
        std::exit(1);
    }
    return kilobytes / 1024.0;
}

// VmHWM of this process in kB.
long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

void documentCase(const char* self, const char* name, std::size_t files, std::size_t total) {
    const std::string text = documentText(files, total);
    char pattern[] = "/tmp/yaml-read-bench-XXXXXX";
    const int fd = mkstemp(pattern);
    const std::string path = pattern;
    if (fd < 0 || sys::writeAll(fd, text, path)) std::exit(1);
    close(fd);

    const std::vector<Times> times =
        bestOf(5, {[&] { rawParse(text); }, [&] { rawParse(readAll(path)); }, [&] { load(path); }});
    const Times& raw = times[0];
    const Times& readRaw = times[1];
    const Times& loaded = times[2];
    const double documentMB = static_cast<double>(text.size()) / 1e6;
    const double rawPeak = childPeakMB(self, "raw", path);
    const double loadPeak = childPeakMB(self, "load", path);
    std::printf("%s: document %.1f MB; ratios against the in-memory parse\n", name, documentMB);
    printTimes("libyaml event parse (in memory)", raw, raw);
    printTimes("file read + libyaml event parse", readRaw, raw);
    printTimes("loadYAMLConfig (file to record)", loaded, raw);
    std::printf("  loadYAMLConfig against file read + parse: wall %.2f x, cpu %.2f x\n",
                loaded.wall / readRaw.wall, loaded.cpu / readRaw.cpu);
    std::printf("  peak memory: file read + parse %.1f MB, load %.1f MB = %.2f x the document\n",
                rawPeak, loadPeak, loadPeak / documentMB);
    unlink(path.c_str());
}

void genericCase() {
    const std::string text = genericText(10'000'000);
    const std::vector<Times> times =
        bestOf(5, {[&] { rawParse(text); }, [&] { readGeneric(text); }});
    const Times& raw = times[0];
    const Times& read = times[1];
    std::printf("generic YAML of small scalars: %.1f MB\n", static_cast<double>(text.size()) / 1e6);
    printTimes("libyaml event parse", raw, raw);
    printTimes("readValue", read, raw);
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    using namespace tarnwick;
    sys::keepLargeBuffersOnTheHeap();  // as the tool does before anything else
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "raw") == 0)
            rawParse(readAll(argv[3]));
        else
            load(argv[3]);
        std::printf("%ld\n", peakKilobytes());
        return 0;
    }
    documentCase(argv[0], "1000 files of 100 kB", 1000, 100'000'000);
    documentCase(argv[0], "one file of 100 MB", 1, 100'000'000);
    genericCase();
    return 0;
}
