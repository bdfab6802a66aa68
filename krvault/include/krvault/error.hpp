// The one error type of the file-encryption library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace krvault {

// The position is the kind's stable number.
enum class ErrorKind : std::uint8_t {
    wrong_secret,
    empty_secret,
    wrong_key,
    corrupt,
    not_locked,
    already_locked,
    unsupported_version,
    not_a_file,
    not_a_directory,
    destination_exists,
    read_only,
    permission_denied,
    in_use,
    not_found,
    source_changed,
    verify_failed,
    invalid_recovery_key,
    invalid_pin,
    invalid_name,
    io,
    out_of_range,
    too_large,
};

inline constexpr int kErrorKindCount = 22;

class VaultError {
  public:
    // Kinds without a payload.
    explicit VaultError(ErrorKind kind);

    static VaultError corrupt(std::string_view what);
    static VaultError invalid_name(std::string_view name);  // keeps the first 80 characters
    static VaultError unsupported_version(std::uint8_t version);
    static VaultError too_large(std::uint64_t size);
    // Kinds whose payload is a path.
    static VaultError at(ErrorKind kind, const std::filesystem::path& path);
    // An I/O failure on a path, with the system's or the library's own text.
    static VaultError io(const std::filesystem::path& path, std::string_view system_text);

    ErrorKind kind() const noexcept { return kind_; }
    // The stable lower-case code word of the kind.
    const char* code() const noexcept;
    // The one-line English message.
    std::string message() const;
    // The payload as given: the path, the corrupt text, the name; empty when none.
    const std::string& detail() const noexcept { return text_; }
    std::uint64_t number() const noexcept { return number_; }

    bool operator==(const VaultError&) const = default;

  private:
    VaultError(ErrorKind kind, std::string text, std::string system_text, std::uint64_t number);

    ErrorKind kind_;
    std::string text_;
    std::string system_text_;
    std::uint64_t number_ = 0;
};

const char* code(ErrorKind kind) noexcept;

// The single rule by which an operating-system error on a path becomes a VaultError.
VaultError map_io_error(const std::filesystem::path& path, std::error_code error);
VaultError map_errno(const std::filesystem::path& path, int errno_value);

// A failure of one file in a folder operation.
struct FileFailure {
    std::filesystem::path path;
    std::string code;
    std::string message;
};

template <class T>
using Result = kelvaris::Expected<T, VaultError>;

inline kelvaris::Unexpected<VaultError> fail(VaultError error) {
    return {std::move(error)};
}

}  // namespace krvault
