// Speed of the YAML writer: a document whose files hold 100 MB of inline text (target: at least
// 500 MB/s), and re-serialising a 10 MB generic YAML text, against libyaml's own event parse of
// the same text as the peer.
//
//   cmake --build --preset default --target yaml_write_bench && build/default/yaml_write_bench
#include <yaml.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "document/document.h"
#include "yamlform/yamlform.h"

namespace tarnwick {
namespace {

using yamlform::MapEntry;
using yamlform::Value;

// Configuration-file-like lines: words, "key = value", indentation with spaces and tabs.
std::string configText(std::mt19937& random, std::size_t size) {
    static const char* const kWords[] = {
        "server",    "listen", "0.0.0.0:8080", "timeout",         "=",
        "# note",    "path",   "/var/lib/app", "enabled",         "true",
        "[section]", "user",   "ÿ-é",          "max_connections", "42"};
    std::string text;
    // Lines are added whole until `size` is reached, so the result runs past it by up to one line.
    // The extra room lets that last line fit, in nearly every case, without a reallocation.
    text.reserve(size + 128);
    while (text.size() < size) {
        int words = 1 + static_cast<int>(random() % 8);
        // One line in four is indented, and only then is a second number drawn to pick spaces or a
        // tab. Adding, dropping or reordering draws changes all the text that follows, and so the
        // input being timed.
        if (random() % 4 == 0) text += random() % 2 ? "    " : "\t";
        for (int i = 0; i < words; ++i) {
            if (i > 0) text += ' ';
            text += kWords[random() % std::size(kWords)];
        }
        text += '\n';
    }
    return text;
}

// Built on the first call and kept until exit, so callers fetch it before their timed loop. The
// fixed seed gives the same document on each run, which keeps results comparable. One generator
// serves all the files, so their texts differ.
const document::ButaneYamlConfig& bigDocument() {
    static const document::ButaneYamlConfig config = [] {
        document::ButaneYamlConfig c;
        c.Variant = "fcos";
        c.Version = "1.4.0";
        std::mt19937 random(1);
        for (int i = 0; i < 1000; ++i) {
            // Designated initialisers have to follow the order in which the members are declared.
            // 1000 files of 100 * 1000 bytes give the 100 MB.
            c.Storage.Files.push_back({.Path = "/etc/app/file" + std::to_string(i) + ".conf",
                                       .Mode = "0644",
                                       .Contents = {configText(random, 100 * 1000)},
                                       .Overwrite = i % 2 == 0});
        }
        return c;
    }();
    return config;
}

void BM_FormatDocument100MB(benchmark::State& state) {
    const document::ButaneYamlConfig& config = bigDocument();
    std::size_t inlineBytes = 0;
    // Summed from the real texts, since each may be slightly longer than the size asked for.
    for (const auto& file : config.Storage.Files) inlineBytes += file.Contents.Inline.size();
    std::size_t written = 0;
    for (auto _ : state) {
        std::string text = document::formatYAMLConfig(config);
        written = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The rate counts only the inline payload, not the keys and indentation the writer adds around
    // it; `written_MB` shows the full output beside it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inlineBytes));
    state.counters["inline_MB"] = static_cast<double>(inlineBytes) / 1e6;
    state.counters["written_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_FormatDocument100MB)->Unit(benchmark::kMillisecond)->MinTime(2);

// A generic value of nested mappings and sequences with many small scalars of every kind,
// whose text is about 10 MB.
const Value& genericValue() {
    // Built once, like the big document, and shared by the three generic benchmarks, so they all
    // work from the same value.
    static const Value value = [] {
        std::mt19937 random(2);
        std::vector<Value> services;
        for (int s = 0; s < 24000; ++s) {
            std::vector<MapEntry> ports;
            for (int p = 0; p < 4; ++p) {
                ports.push_back({Value::text("port" + std::to_string(p)),
                                 Value::integer(static_cast<int>(random() % 65536))});
            }
            std::vector<Value> tags;
            for (int t = 0; t < 6; ++t)
                tags.push_back(Value::text("tag-" + std::to_string(random() % 1000)));
            std::vector<MapEntry> service;
            service.push_back({Value::text("name"), Value::text("service-" + std::to_string(s))});
            service.push_back({Value::text("enabled"), Value::boolean(random() % 2)});
            // Hundredths from 0 to 99.99: a draw of 1234 gives 12.34.
            service.push_back({Value::text("weight"), Value::floating((random() % 10000) / 100.0)});
            // Digits held as text: written plain, they could be read back as a number.
            service.push_back({Value::text("mode"), Value::text("0644")});
            // In a plain YAML scalar ": " and " #" would begin a mapping value and a comment, so
            // this text exercises the writer's choice of style, as does the two-line command
            // below.
            service.push_back(
                {Value::text("description"), Value::text("A service: with some text, # and more")});
            service.push_back({Value::text("ports"), Value::mapping(std::move(ports))});
            service.push_back({Value::text("tags"), Value::sequence(std::move(tags))});
            service.push_back({Value::text("command"), Value::text("run --flag\nsecond line\n")});
            services.push_back(Value::mapping(std::move(service)));
        }
        std::vector<MapEntry> top;
        top.push_back({Value::text("services"), Value::sequence(std::move(services))});
        return Value::mapping(std::move(top));
    }();
    return value;
}

void BM_WriteGeneric10MB(benchmark::State& state) {
    // Fetched ahead of the loop so that building the value is not timed.
    const Value& value = genericValue();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = yamlform::writeValue(value);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["text_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_WriteGeneric10MB)->Unit(benchmark::kMillisecond);

// Re-serialising: the text read into a generic value and written again, sized from the text as
// backup sizes it.
void BM_ReserialiseGeneric10MB(benchmark::State& state) {
    // Made from the shared value, so this benchmark and the libyaml one read identical bytes.
    const std::string text = yamlform::writeValue(genericValue());
    for (auto _ : state) {
        // A new value for each round, so its destruction is part of the measured time.
        Value value;
        if (sys::Error error = yamlform::readValue(text, value)) {
            state.SkipWithError(error.message().c_str());
            break;
        }
        std::string again = yamlform::writeValue(value, text.size());
        benchmark::DoNotOptimize(again.data());
    }
    // The text counts once per round, although it is both read and written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReserialiseGeneric10MB)->Unit(benchmark::kMillisecond);

// The peer: libyaml's own event parse of the same 10 MB text, events discarded.
void BM_LibyamlParseGeneric10MB(benchmark::State& state) {
    const std::string text = yamlform::writeValue(genericValue());
    for (auto _ : state) {
        // A parser uses up its input, so each round sets up a new one. It reads `text` in place,
        // which therefore has to outlive it.
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_event_t event;
        bool done = false;
        while (!done) {
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml could not parse the text");
                break;
            }
            // The type is read first because deleting the event clears it.
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibyamlParseGeneric10MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

// Supplies `main`, which runs the registered benchmarks. With a filter, the shared data is built
// by whichever selected benchmark needs it first.
BENCHMARK_MAIN();
