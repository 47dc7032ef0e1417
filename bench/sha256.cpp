// Throughput of the SHA-256 digest beside a plain read of the same buffer, as a reference for later
// changes to the digest.

#include "foundation/Sha256.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> makeBuffer(size_t size) {
    std::vector<uint8_t> buffer(size);
    std::iota(buffer.begin(), buffer.end(), uint8_t{0});
    return buffer;
}

void Sha256Digest(benchmark::State& state) {
    const auto buffer = makeBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        _orvexLumoLib::Sha256 digest;
        digest.update(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(digest.hexDigest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Every byte of the buffer is loaded once, eight at a time, and folded into a sum the compiler must keep.
void MemoryRead(benchmark::State& state) {
    const auto buffer = makeBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t at = 0; at + sizeof(uint64_t) <= buffer.size(); at += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, buffer.data() + at, sizeof word);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Data fed in small pieces, as readers of files and responses do.
void Sha256DigestInPieces(benchmark::State& state) {
    const auto buffer = makeBuffer(1 << 20);
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        _orvexLumoLib::Sha256 digest;
        for (size_t at = 0; at < buffer.size(); at += piece) {
            digest.update(buffer.data() + at, std::min(piece, buffer.size() - at));
        }
        benchmark::DoNotOptimize(digest.hexDigest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}

} // namespace

BENCHMARK(Sha256Digest)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(MemoryRead)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(Sha256DigestInPieces)->Arg(1)->Arg(13)->Arg(4096);

BENCHMARK_MAIN();
