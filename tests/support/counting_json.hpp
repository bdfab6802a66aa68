// A JSON type laid out as nlohmann::json, whose objects, arrays and strings allocate through a
// counter: what the strict reader built for a text, and the most it held at once, in bytes
// asked of the allocator (without its own overhead). One thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvaris::testing {

struct AllocationCount {
    std::size_t live = 0;  // bytes held now
    std::size_t peak = 0;  // the most held at once since the last reset
    void reset() { peak = live; }
};

inline AllocationCount& allocation_count() {
    static AllocationCount count;
    return count;
}

template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() noexcept = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        auto& count = allocation_count();
        count.live += n * sizeof(T);
        count.peak = std::max(count.peak, count.live);
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        allocation_count().live -= n * sizeof(T);
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>&) const noexcept {
        return true;
    }
};

using CountingString = std::basic_string<char, std::char_traits<char>, CountingAllocator<char>>;
using CountingJson = nlohmann::basic_json<std::map, std::vector, CountingString, bool, std::int64_t,
                                          std::uint64_t, double, CountingAllocator>;

}  // namespace kelvaris::testing
