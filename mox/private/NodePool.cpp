#include <OrvexMox/NodePool.h>
#include <atomic>
#include <cstdint>

namespace OrvexMox {

namespace {

// Slabs are aligned to their size, so that a block finds its slab by clearing the low bits of its
// address, without a header of its own.
constexpr std::size_t kSlabBytes = 64 * 1024;
constexpr std::size_t kFirstBlockOffset = alignof(std::max_align_t);

// While a pool carves from a slab, the slab's count holds this much on its behalf: more than any
// number of blocks the slab can hold, so that releases never bring it to zero meanwhile.
constexpr std::size_t kPoolHold = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);

} // namespace

struct NodePool::Slab {
    // The pool's hold plus the blocks released so far, counted down.
    std::atomic<std::size_t> live{kPoolHold};

    static Slab* make() {
        void* memory = ::operator new (kSlabBytes, std::align_val_t{kSlabBytes});
        return new (memory) Slab();
    }
    static void drop(Slab* slab, std::size_t count) noexcept {
        if (slab->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
            slab->~Slab();
            ::operator delete (slab, std::align_val_t{kSlabBytes});
        }
    }
    std::uintptr_t begin() const { return reinterpret_cast<std::uintptr_t>(this) + kFirstBlockOffset; }
    std::uintptr_t end() const { return reinterpret_cast<std::uintptr_t>(this) + kSlabBytes; }
};

static_assert(NodePool::kLargestBlock * 8 <= kSlabBytes);

NodePool::~NodePool() {
    leaveSlab();
}

void* NodePool::allocateInNewSlab(std::size_t bytes, std::size_t alignment) {
    leaveSlab();
    _slab = Slab::make();
    _next = _slab->begin();
    _end = _slab->end();
    return allocate(bytes, alignment);
}

void NodePool::release(void* block) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    Slab::drop(reinterpret_cast<Slab*>(address & ~std::uintptr_t{kSlabBytes - 1}), 1);
}

void NodePool::leaveSlab() noexcept {
    if (_slab == nullptr)
        return;
    Slab::drop(_slab, kPoolHold - _carved);
    _slab = nullptr;
    _next = _end = 0;
    _carved = 0;
}

} // namespace OrvexMox
