#pragma once

// Memory for the many small objects that one operation makes at once and that mostly go at once,
// such as the nodes of a parsed JSON tree or the records of one answer of the library service.
// Blocks are carved from large slabs, and a slab goes back to the heap when the last block carved
// from it is released; so making a block costs a few instructions and releasing one an atomic
// decrement, and a whole tree goes back to the heap in a few large frees.
//
// Thread safety: a pool carves blocks for one thread at a time. Blocks may be released on any
// thread, at any time, also after their pool is gone. A block that is kept keeps its whole slab.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace OrvexMox {

class NodePool {
public:
    // Blocks larger than this come from the heap (the allocator below tells them apart by size).
    static constexpr std::size_t kLargestBlock = 1024;

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool();

    // `bytes` (1 to kLargestBlock) aligned to `alignment` (a power of two up to that of
    // std::max_align_t).
    void* allocate(std::size_t bytes, std::size_t alignment) {
        // In addresses rather than pointers: a pool without a slab has none to point into.
        const std::uintptr_t block = (_next + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        if (block + bytes > _end)
            return allocateInNewSlab(bytes, alignment);
        _next = block + bytes;
        ++_carved;
        return reinterpret_cast<void*>(block);
    }
    // A block that a pool carved.
    static void release(void* block) noexcept;

    // Whether the next object should rather go on the heap: a pool's first few do, so that a small
    // tree does not take a whole slab.
    bool prefersHeap() noexcept {
        if (_heapObjects == 0)
            return false;
        --_heapObjects;
        return true;
    }

private:
    struct Slab;
    void* allocateInNewSlab(std::size_t bytes, std::size_t alignment);
    void leaveSlab() noexcept;

    Slab* _slab = nullptr;
    std::uintptr_t _next = 0; // the free part of the current slab
    std::uintptr_t _end = 0;
    std::size_t _carved = 0;        // blocks carved from the current slab
    std::size_t _heapObjects = 256; // objects still to go on the heap
};

// An allocator over a pool, for std::allocate_shared: the control block keeps a copy, which
// releases blocks without reaching the pool. Requests too large for a slab go to the heap.
template <class T>
class NodePoolAllocator {
public:
    using value_type = T;

    explicit NodePoolAllocator(NodePool& pool) noexcept
        : _pool(&pool) {}
    template <class U>
    NodePoolAllocator(const NodePoolAllocator<U>& other) noexcept
        : _pool(other.pool()) {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes > NodePool::kLargestBlock)
            return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(_pool->allocate(bytes, alignof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) > NodePool::kLargestBlock)
            ::operator delete(block);
        else
            NodePool::release(block);
    }

    NodePool* pool() const noexcept { return _pool; }

    template <class U>
    bool operator==(const NodePoolAllocator<U>& other) const noexcept {
        return _pool == other.pool();
    }

private:
    static_assert(alignof(T) <= alignof(std::max_align_t));
    NodePool* _pool;
};

// A new T in the pool's memory, or on the heap without a pool (or while the pool prefers the heap).
template <class T, class... Args>
std::shared_ptr<T> makeShared(NodePool* pool, Args&&... args) {
    if (pool == nullptr || pool->prefersHeap())
        return std::make_shared<T>(std::forward<Args>(args)...);
    return std::allocate_shared<T>(NodePoolAllocator<T>(*pool), std::forward<Args>(args)...);
}

} // namespace OrvexMox
