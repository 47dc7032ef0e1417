// Reading a generated library of 10,000 elements (three representations and custom data each):
// the event reader against RapidJSON's reader with a handler that does nothing, and the document
// reader against RapidJSON's DOM parse, on the same text in the same run.

#include "GeneratedLibrary.h"
#include "ResidentMemory.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/SaxLibraryReader.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <string>

namespace {

// Built on the first call and kept, so every benchmark reads the same text and only the first one
// pays for making it.
const std::string& libraryText() {
    static const std::string text = benchdata::makeLibraryText(10000);
    return text;
}

// The peak of this benchmark's own run (made before its loop), not of the process so far: under
// interleaving every benchmark would otherwise read the largest peak of all.
void reportPeakMemory(benchmark::State& state, const benchdata::PeakGrowth& growth) {
    // From KiB to MiB: a growth of 30,720 KiB is reported as 30.
    state.counters["peak_growth_MiB"] = static_cast<double>(growth.kib()) / 1024.0;
    // Every reader is credited with the text's size per iteration, whatever it builds from it, so
    // the bytes per second compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * libraryText().size()));
}

void BM_EventReader(benchmark::State& state) {
    const std::string& text = libraryText();
    // After the text is fetched, so that generating it does not count as this benchmark's growth.
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        // Inside the loop, so each iteration starts with an empty record and its destruction is
        // part of the time.
        _orvexLumoLib::BackEndLibraryInfo info;
        auto error = _orvexLumoLib::parseLibraryInfoText(text, info, false);
        // The element count is checked as well as the error, so a reader that stopped early cannot
        // pass for a fast one.
        if (error || info.elements().size() != 10000) {
            state.SkipWithError("the event reader failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(info);
    }
    reportPeakMemory(state, growth);
}

// The same, with the records freed outside the timed part: the cost of reading alone.
void BM_EventReaderWithoutFreeing(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        // On the heap, so that reset() can free the records at a chosen point instead of at the
        // end of the scope.
        auto info = std::make_unique<_orvexLumoLib::BackEndLibraryInfo>();
        auto error = _orvexLumoLib::parseLibraryInfoText(text, *info, false);
        if (error || info->elements().size() != 10000) {
            state.SkipWithError("the event reader failed");
            break;
        }
        // Pausing has a cost of its own, small beside a read of 10,000 elements. The timer has to
        // run again before the iteration ends.
        state.PauseTiming();
        info.reset();
        state.ResumeTiming();
    }
    reportPeakMemory(state, growth);
}

// The floor for the event reader: the text is scanned and checked and its values are decoded, but
// nothing is kept. The flags are a template parameter because RapidJSON selects its parser at
// compile time.
template <unsigned Flags>
void BM_RapidJsonNullReader(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        rapidjson::Reader reader;
        // The base handler accepts every event by returning true; a false would end the parse with
        // an error.
        rapidjson::BaseReaderHandler<> handler;
        // The stream knows no length and stops at the terminating NUL that c_str() guarantees.
        // Parsing consumes it, so each iteration needs a new one.
        rapidjson::StringStream stream(text.c_str());
        if (reader.Parse<Flags>(stream, handler).IsError()) {
            state.SkipWithError("the library text did not parse");
            break;
        }
    }
    reportPeakMemory(state, growth);
}

// Times the whole way through a document: the parse, the records made from it and the freeing of
// both. Subtracting the DOM parse with the same flags leaves roughly the cost of the records.
void BM_DocumentReader(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
        auto result = _orvexLumoLib::BackEndLibraryInfo::createFromJson(document);
        if (!result.isValid() || result.value().elements().size() != 10000) {
            state.SkipWithError("the document reader failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    reportPeakMemory(state, growth);
}

void BM_DocumentReaderWithoutFreeing(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
        // Held on the heap like the document, so that both can be freed while the timer is paused.
        auto result = std::make_unique<orvexLumoLib::ValueOrError<_orvexLumoLib::BackEndLibraryInfo>>(
            _orvexLumoLib::BackEndLibraryInfo::createFromJson(*document));
        if (!result->isValid() || result->value().elements().size() != 10000) {
            state.SkipWithError("the document reader failed");
            break;
        }
        state.PauseTiming();
        // Records first, then the document, the order in which the scope of BM_DocumentReader
        // destroys them.
        result.reset();
        document.reset();
        state.ResumeTiming();
    }
    reportPeakMemory(state, growth);
}

// The service's reader, which also refuses numbers rounded to an infinity and content after a NUL.
void BM_ServiceDocument(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        auto document = _orvexLumoLib::parseJsonDocument(text);
        // A failed parse still returns a document, which carries the error, so it is asked here
        // instead of testing the pointer.
        if (document->HasParseError()) {
            state.SkipWithError("the service's reader failed");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    reportPeakMemory(state, growth);
}

// Compared with BM_RapidJsonNullReader under the same flags, the difference is the cost of
// building and freeing the document's values.
template <unsigned Flags>
void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& text = libraryText();
    const benchdata::PeakGrowth growth;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<Flags>(text.c_str(), text.size());
        if (document.HasParseError()) {
            state.SkipWithError("the library text did not parse");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    reportPeakMemory(state, growth);
}

} // namespace

BENCHMARK(BM_EventReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventReaderWithoutFreeing)->Unit(benchmark::kMillisecond);
// Both references run with each set of flags: the iterative parser keeps its state on a stack of
// its own, while the default one recurses for nested values. Compare a reader with the reference
// that uses its flags.
BENCHMARK(BM_RapidJsonNullReader<rapidjson::kParseIterativeFlag>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonNullReader<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentReaderWithoutFreeing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom<rapidjson::kParseIterativeFlag>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
