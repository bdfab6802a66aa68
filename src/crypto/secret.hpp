// Buffers for keys, PINs, passwords and other secrets: every byte they ever held is
// overwritten when the memory is released, including on reallocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::crypto {

// Overwrites memory in a way the compiler may not elide.
void secure_zero(void* data, std::size_t size) noexcept;

// Compares in time that depends only on the lengths, never on the contents.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_zero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A string for secret text. The destructor also clears the small-string buffer that
// lives inside the object, which the allocator never sees.
class SecretString : public std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>> {
    using Base = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

  public:
    using Base::Base;
    SecretString() = default;
    explicit SecretString(std::string_view text) : Base(text.data(), text.size()) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&&) noexcept = default;
    SecretString& operator=(const SecretString&) = default;
    SecretString& operator=(SecretString&&) noexcept = default;
    ~SecretString() { secure_zero(data(), capacity()); }

    std::string_view view() const noexcept { return {data(), size()}; }
};

// A fixed-size secret such as a 32-byte key, zeroed when dropped.
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() noexcept { bytes_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> from) noexcept {
        std::copy(from.begin(), from.end(), bytes_.begin());
    }
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { secure_zero(bytes_.data(), N); }

    static constexpr std::size_t size() noexcept { return N; }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::span<std::uint8_t, N> span() noexcept { return bytes_; }
    std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
    operator std::span<const std::uint8_t, N>() const noexcept { return bytes_; }
    operator std::span<const std::uint8_t>() const noexcept { return bytes_; }

  private:
    std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretArray<32>;

// Views a text's bytes without copying.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kelvaris::crypto
