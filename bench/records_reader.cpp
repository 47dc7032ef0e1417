// Reading a generated library of 10,000 elements (three representations and custom data each):
// the event reader against RapidJSON's reader with a handler that does nothing, and the document
// reader against RapidJSON's DOM parse, on the same text in the same run.

#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/SaxLibraryReader.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <string>
#include <sys/resource.h>

namespace {

std::string makeLibraryText(int elementCount) {
    std::string text =
        R"({"id":"L-bench","name":"Benchmark library","team_id":"T1","created_date":1700000000000,)"
        R"("modified_date":1700000500000,"ownership":"outgoing","collaboration":{"role":"editor"},)"
        R"("custom_data":{"origin":"bench","version":3},)"
        R"("groups":[{"id":"G1","name":"Main","order":"m","classifier":"$default"}],"elements":[)";
    for (int i = 0; i < elementCount; ++i) {
        const std::string id = "E" + std::to_string(i);
        if (i != 0) {
            text += ',';
        }
        text += R"({"id":")" + id + R"(","name":"Element \"number\" )" + std::to_string(i) +
                R"(","is_auto_named":false,"type":"application/vnd.orvex.graphic",)"
                R"("created_date":)" +
                std::to_string(1700000000000 + i) +
                R"(,"modified_date":1700000600000,)"
                R"("tags":["brand","logo"],"groups":[{"id":"G1","order":"a)" +
                std::to_string(i) +
                R"(","classifier":"$default"}],"localized_names":{"fr_FR":"Élément"},)"
                R"("custom_data":{"usage":)" +
                std::to_string(i % 17) +
                R"(,"label":"item \u00e9","meta":{"score":0.75,"flags":[true,false]}},"representations":[)";
        for (int r = 0; r < 3; ++r) {
            if (r != 0) {
                text += ',';
            }
            text += R"({"id":")" + id + "-R" + std::to_string(r) +
                    R"(","type":"image/png","relationship":")" +
                    (r == 0   ? "primary"
                     : r == 1 ? "rendition"
                              : "alternate") +
                    R"(","is_full_size":true,"width":1024,"height":768,"content_length":)" +
                    std::to_string(100000 + i) +
                    R"(,"content_hash":"d41d8cd98f00b204e9800998ecf8427e",)"
                    R"("path":"/data/libraries/L-bench/)" +
                    id + "-" + std::to_string(r) + R"(.png","custom_data":{"dpi":144}})";
        }
        text += "]}";
    }
    text += "]}";
    return text;
}

const std::string& libraryText() {
    static const std::string text = makeLibraryText(10000);
    return text;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * libraryText().size()));
}

void BM_EventReader(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        _orvexLumoLib::BackEndLibraryInfo info;
        auto error = _orvexLumoLib::parseLibraryInfoText(text, info, false);
        if (error || info.elements().size() != 10000) {
            state.SkipWithError("the event reader failed");
        }
        benchmark::DoNotOptimize(info);
    }
    reportPeakMemory(state);
}

// The same, with the records freed outside the timed part: the cost of reading alone.
void BM_EventReaderWithoutFreeing(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        auto info = std::make_unique<_orvexLumoLib::BackEndLibraryInfo>();
        _orvexLumoLib::parseLibraryInfoText(text, *info, false);
        state.PauseTiming();
        info.reset();
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}

template <unsigned Flags>
void BM_RapidJsonNullReader(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::StringStream stream(text.c_str());
        benchmark::DoNotOptimize(reader.Parse<Flags>(stream, handler));
    }
    reportPeakMemory(state);
}

void BM_DocumentReader(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
        auto result = _orvexLumoLib::BackEndLibraryInfo::createFromJson(document);
        if (!result.isValid() || result.value().elements().size() != 10000) {
            state.SkipWithError("the document reader failed");
        }
        benchmark::DoNotOptimize(result);
    }
    reportPeakMemory(state);
}

void BM_DocumentReaderWithoutFreeing(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
        auto result = std::make_unique<orvexLumoLib::ValueOrError<_orvexLumoLib::BackEndLibraryInfo>>(
            _orvexLumoLib::BackEndLibraryInfo::createFromJson(*document));
        state.PauseTiming();
        result.reset();
        document.reset();
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}

// The service's reader, which also refuses numbers rounded to an infinity and content after a NUL.
void BM_ServiceDocument(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        auto document = _orvexLumoLib::parseJsonDocument(text);
        if (document->HasParseError()) {
            state.SkipWithError("the service's reader failed");
        }
        benchmark::DoNotOptimize(document);
    }
    reportPeakMemory(state);
}

template <unsigned Flags>
void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<Flags>(text.c_str(), text.size());
        benchmark::DoNotOptimize(document);
    }
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_EventReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventReaderWithoutFreeing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonNullReader<rapidjson::kParseIterativeFlag>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonNullReader<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentReaderWithoutFreeing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom<rapidjson::kParseIterativeFlag>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
