// The heap that the records of a 10,000-element library take, per element: at the peak of a read and
// once the read is over, for both readers. Every allocation through operator new is counted with
// the allocator's own rounding and bookkeeping word, so the figures are what the process pays.
// (RapidJSON's document allocates with malloc and is not counted: only the records are.)

#include "GeneratedLibrary.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/SaxLibraryReader.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <rapidjson/document.h>
#include <string>

namespace {

// Atomic, since operator new may run on any thread, and constant-initialised, so allocations made
// by static constructors before main are counted correctly too.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
std::atomic<long long> allocations{0};

// Adds the usable size plus one pointer for the bookkeeping word. With 64-bit glibc, a request for
// 10 bytes has 24 usable ones and counts as 32.
void count(void* block) {
    const auto bytes = static_cast<long long>(malloc_usable_size(block) + sizeof(void*));
    // fetch_add returns the level before the addition, so the block's bytes are added once more to
    // get the level it led to.
    const long long live = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads the peak. With live at 900 and a peak of 800, the loop stores 900,
    // unless another thread has stored 950 meanwhile, which ends it without a write.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
}

void uncount(void* block) {
    if (block != nullptr)
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(block) + sizeof(void*)),
                            std::memory_order_relaxed);
}

// The single source of memory for every operator new below. malloc(0) may return null, which would
// look like a failure, so it asks for one byte. aligned_alloc gets a multiple of the alignment:
// 100 bytes aligned to 64 become 163 / 64 * 64 = 128.
void* allocate(std::size_t size, std::size_t alignment) {
    void* block = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size == 0 ? 1 : size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    count(block);
    return block;
}

void release(void* block) {
    // Before the free, because the usable size can only be asked of a live block.
    uncount(block);
    std::free(block);
}

constexpr int kElementCount = 10000;

const std::string& libraryText() {
    static const std::string text = benchdata::makeLibraryText(kElementCount);
    return text;
}

// Takes the starting levels and lowers the shared peak to the current one, so construct it right
// before the allocations to be measured. Two must not overlap: the second would reset the peak of
// the first.
struct Measure {
    long long startLive = liveBytes.load();
    long long startAllocations = allocations.load();
    Measure() { peakBytes.store(startLive); }

    // The caller passes what is held, as it has to be read while the records are still alive. A
    // peak 30,000,000 bytes above the start gives 3,000 per element. The counters allocate a few
    // entries themselves, which hardly shows once divided by 10,000.
    void report(benchmark::State& state, const char* heldName, long long held) const {
        state.counters["peak_B_per_element"] =
            static_cast<double>(peakBytes.load() - startLive) / kElementCount;
        state.counters[heldName] = static_cast<double>(held) / kElementCount;
        state.counters["allocations_per_element"] =
            static_cast<double>(allocations.load() - startAllocations) / kElementCount;
    }
};

void BM_EventReaderMemory(benchmark::State& state) {
    // Made before the measure starts, so the text belongs to the starting level and not to the
    // records.
    const std::string& text = libraryText();
    for (auto _ : state) {
        Measure measure;
        // On the heap, so that the record object itself is counted along with what it owns.
        auto info = std::make_unique<_orvexLumoLib::BackEndLibraryInfo>();
        // The reader returns an error that tests true on failure, hence no negation here.
        if (_orvexLumoLib::parseLibraryInfoText(text, *info, false) ||
            info->elements().size() != kElementCount)
            state.SkipWithError("the event reader failed");
        const long long held = liveBytes.load() - measure.startLive;
        measure.report(state, "held_B_per_element", held);
    }
}

void BM_DocumentReaderMemory(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
        // Starts after the parse, so that only the step from document to records is measured.
        Measure measure;
        auto result = _orvexLumoLib::BackEndLibraryInfo::createFromJson(document);
        if (!result.isValid() || result.value().elements().size() != kElementCount)
            state.SkipWithError("the document reader failed");
        const long long held = liveBytes.load() - measure.startLive;
        measure.report(state, "held_B_per_element", held);
    }
}

} // namespace

// Replaces the allocation functions of the whole program. New and delete have to be replaced
// together: a block released here but not counted on allocation would push the live level too low.
void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
// This form must report failure as null, so the bad_alloc from allocate is caught. The array form
// is not replaced: the standard library's default calls the new[] above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
// The size is ignored: asking the allocator again yields the same figure that was added.
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
// Blocks from aligned_alloc go back through std::free as well, so the alignment is not needed.
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}

// One iteration is enough: the figures are bytes and counts, not times, and each report overwrites
// the last.
BENCHMARK(BM_EventReaderMemory)->Iterations(1);
BENCHMARK(BM_DocumentReaderMemory)->Iterations(1);

BENCHMARK_MAIN();
