// Parsing a large library list into JSONValue trees and writing it back, each beside RapidJSON's
// own DOM parse and writer on the same text.

#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValueImpl.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

namespace {

// A library list like the service's answer, about `targetBytes` long: libraries with groups and
// elements, each element with representations and custom data.
std::string makeLibraryList(std::size_t targetBytes) {
    // The fixed seed makes the same build produce the same text in each run, so timings can be
    // compared between runs.
    std::mt19937 random(7);
    auto hex = [&random](int length) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < length; ++i)
            text += digits[random() % 16];
        return text;
    };
    // Has the 8-4-4-4-12 shape of a UUID, 36 characters in all, but the digits are plain random
    // ones with no version or variant set.
    auto uuid = [&] { return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12); };
    std::string text = "{\"libraries\":[";
    // The size is tested only between libraries, so the text ends with a whole library and runs
    // somewhat past the target. A target of 0 gives an empty list.
    for (int library = 0; text.size() < targetBytes; ++library) {
        if (library > 0)
            text += ',';
        text += "{\"id\":\"" + uuid() + "\",\"name\":\"Library " + std::to_string(library) +
                "\",\"ownership\":\"private\",\"role\":\"owner\",\"created\":" +
                std::to_string(1700000000000LL + library) +
                ",\"modified\":" + std::to_string(1700000500000LL + library) +
                ",\"readOnly\":false,\"groups\":[";
        for (int group = 0; group < 5; ++group)
            text += std::string(group ? "," : "") + "{\"id\":\"" + uuid() + "\",\"name\":\"Group " +
                    std::to_string(group) + "\",\"order\":\"" + hex(6) + "\"}";
        text += "],\"elements\":[";
        for (int element = 0; element < 40; ++element) {
            if (element > 0)
                text += ',';
            // The name carries escaped quotes, so element 7 reads back as Element "7".
            // std::to_string writes six decimals, so the width of element 3 is 4.500000 and a
            // parser has to read a fraction.
            text += "{\"id\":\"" + uuid() + "\",\"name\":\"Element \\\"" + std::to_string(element) +
                    "\\\"\",\"type\":\"application/vnd.orvex.element.color+mox\",\"created\":" +
                    std::to_string(1600000000000LL + element) +
                    ",\"width\":" + std::to_string(element * 1.5) +
                    ",\"tags\":[\"red\",\"blue\"],\"representations\":[";
            // Each doubled pair of backslashes in the path is one JSON escape, which makes the
            // strings costlier to decode and to write than plain ones.
            for (int representation = 0; representation < 3; ++representation)
                text += std::string(representation ? "," : "") + "{\"id\":\"" + uuid() +
                        "\",\"type\":\"image/png\",\"rel\":\"rendition\",\"length\":" +
                        std::to_string(random() % 100000) + ",\"path\":\"C:\\\\Users\\\\u\\\\lib\\\\" +
                        hex(12) + ".png\",\"etag\":\"" + hex(16) + "\"}";
            // The random number is appended as digits, not scaled: 7 becomes 0.7 and 70 becomes
            // 0.70, both valid JSON.
            text += "],\"custom_data\":{\"app#score\":" + std::to_string(random() % 1000) +
                    ",\"app#ratio\":0." + std::to_string(random() % 1000) + ",\"app#note\":null}}";
        }
        text += "]}";
    }
    text += "]}";
    return text;
}

// Built on the first call and shared by the benchmarks, which all call it before their timed loop,
// so that generating the 10 MiB is not measured.
const std::string& libraryList() {
    static const std::string text = makeLibraryList(10 * 1024 * 1024);
    return text;
}

// Throughput is counted in bytes of the source text for all five benchmarks, which keeps their
// rates comparable. What a writer puts out may be shorter: RapidJSON writes 1.500000 as 1.5.
void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(libraryList().size()));
}

// The document lives on the heap so that it can be freed at a chosen moment, outside the timing;
// as a local it would be destroyed inside the timed part of the loop. This parse leaves the shared
// text unchanged.
void RapidJsonDomParse(benchmark::State& state) {
    const auto& text = libraryList();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse(text.c_str());
        if (document->HasParseError()) {
            state.SkipWithError("the library list did not parse");
            break;
        }
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    setBytes(state);
}

// Laid out like the RapidJSON parse above, with a null root as the sign of failure and the tree
// released while the clock is stopped.
void JSONValueParseAndBuild(benchmark::State& state) {
    const auto& text = libraryList();
    for (auto _ : state) {
        auto root = OrvexMox::parseJSONString(text, nullptr);
        if (!root) {
            state.SkipWithError("the library list did not parse");
            break;
        }
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    setBytes(state);
}

// Releasing the tree that a parse built (the non-recursive walk through every node).
void JSONValueRelease(benchmark::State& state) {
    const auto& text = libraryList();
    for (auto _ : state) {
        // The reverse of the parse benchmark: building the tree is left out and only the reset is
        // timed.
        state.PauseTiming();
        auto root = OrvexMox::parseJSONString(text, nullptr);
        if (!root) {
            state.SkipWithError("the library list did not parse");
            break;
        }
        state.ResumeTiming();
        root.reset();
    }
    setBytes(state);
}

// The document is parsed once before the loop. A parse error is reported from the first iteration,
// before anything is written.
void RapidJsonWriter(benchmark::State& state) {
    rapidjson::Document document;
    document.Parse(libraryList().c_str());
    for (auto _ : state) {
        // A fresh buffer per iteration, so its growth is part of the measured cost, as it is for a
        // caller who writes once.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        if (document.HasParseError() || !document.Accept(writer)) {
            state.SkipWithError("the library list was not written");
            break;
        }
        // The copy gives this benchmark the same result as serializeJSON, a std::string of its
        // own, so the two times compare like with like.
        std::string text(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(text.data());
    }
    setBytes(state);
}

void JSONValueSerialize(benchmark::State& state) {
    const auto root = OrvexMox::parseJSONString(libraryList(), nullptr);
    // What is written reads back, once, outside the measured loop; each write is then checked to be as
    // long as that one.
    const std::string first = root ? OrvexMox::serializeJSON(root) : std::string();
    // An empty first text stands for both a list that did not parse and a tree that was not
    // written, so one test covers them before root is used in the loop.
    if (first.empty() || !OrvexMox::parseJSONString(first, nullptr)) {
        state.SkipWithError("the library list was not written as JSON");
        return;
    }
    for (auto _ : state) {
        std::string text = OrvexMox::serializeJSON(root);
        // Comparing lengths is cheap enough to stay inside the timed loop, where parsing each
        // result again would swamp the measurement.
        if (text.size() != first.size()) {
            state.SkipWithError("the library list was not written whole");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    setBytes(state);
}

} // namespace

BENCHMARK(RapidJsonDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONValueParseAndBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONValueRelease)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONValueSerialize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
