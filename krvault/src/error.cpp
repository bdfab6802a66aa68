/*
 * Gives each ErrorKind its stable code and a user-facing message, and turns errno values and I/O
 * error codes into VaultErrors. A kind's code and message template are found in kTexts by the
 * kind's numeric value. message() fills the template's "{}" marks according to the kind: the
 * number for unsupported_version and too_large, the path and the system text for io, and the
 * stored text for every other kind. map_io_error sends generic- and system-category codes through
 * map_errno, which picks a kind by errno and falls back to io.
 */
#include "krvault/error.hpp"

#include <array>
#include <cerrno>
#include <string>

#include "krvault/io.hpp"

namespace krvault {
namespace {

struct KindText {
    const char* code;
    const char* message;  // "{}" marks where the payload goes
};

// Entries are looked up by the kind's numeric value, so their order must follow ErrorKind's order
// exactly; a new kind needs its entry at the same position.
constexpr std::array<KindText, kErrorKindCount> kTexts{{
    {"wrong_secret", "wrong PIN, recovery key or password"},
    {"empty_secret", "the secret is empty"},
    {"wrong_key", "this file was locked with a different vault key"},
    {"corrupt", "the data is damaged or has been tampered with ({})"},
    {"not_locked", "not a Kelvaris-locked file: {}"},
    {"already_locked", "already locked: {}"},
    {"unsupported_version", "unsupported format version {}"},
    {"not_a_file", "not a regular file: {}"},
    {"not_a_directory", "not a folder: {}"},
    {"destination_exists", "a file with that name already exists: {}"},
    {"read_only", "the file is read-only: {}"},
    {"permission_denied", "permission denied: {}"},
    {"in_use", "the file is in use by another program: {}"},
    {"not_found", "not found: {}"},
    {"source_changed", "the file changed while it was being processed: {}"},
    {"verify_failed", "verification of the written file failed: {}"},
    {"invalid_recovery_key", "that is not a valid recovery key"},
    {"invalid_pin", "a PIN must be at least 6 digits"},
    {"invalid_name", "unsupported file name: {}"},
    {"io", "I/O error on {}: {}"},
    {"out_of_range", "read past the end of the locked file"},
    {"too_large", "the file is too large to open here ({} bytes)"},
}};

const KindText& texts(ErrorKind kind) {
    return kTexts[static_cast<std::size_t>(kind)];
}

// Fills each "{}" of the template with the next argument in turn.
std::string fill(const char* pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p != '\0'; ++p) {
        // A "{}" is replaced only while arguments remain; once they run out, later marks are
        // copied as they stand. Extra arguments are ignored. Reading p[1] is within the string
        // because p[0] is '{' and not the terminator.
        if (p[0] == '{' && p[1] == '}' && next != args.end()) {
            out += *next++;
            // Skips the '}' so the loop's own increment moves past the whole mark. For example,
            // "I/O error on {}: {}" with {"a", "b"} gives "I/O error on a: b".
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The first `count` characters (not bytes) of UTF-8 text, never splitting a character.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // Each pass takes one lead byte and then any continuation bytes (10xxxxxx). For example, with
    // "é" (C3 A9) and count 1, i becomes 1, then 2, and the result is both bytes.
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace

const char* code(ErrorKind kind) noexcept {
    return texts(kind).code;
}

VaultError::VaultError(ErrorKind kind) : kind_(kind) {}

VaultError::VaultError(ErrorKind kind, std::string text, std::string system_text, std::uint64_t number)
    : kind_(kind), text_(std::move(text)), system_text_(std::move(system_text)), number_(number) {}

VaultError VaultError::corrupt(std::string_view what) {
    return {ErrorKind::corrupt, std::string(what), {}, 0};
}

VaultError VaultError::invalid_name(std::string_view name) {
    // The name is kept to 80 characters, so a very long name cannot swamp the message.
    return {ErrorKind::invalid_name, first_characters(name, 80), {}, 0};
}

VaultError VaultError::unsupported_version(std::uint8_t version) {
    return {ErrorKind::unsupported_version, {}, {}, version};
}

VaultError VaultError::too_large(std::uint64_t size) {
    return {ErrorKind::too_large, {}, {}, size};
}

VaultError VaultError::at(ErrorKind kind, const std::filesystem::path& path) {
    return {kind, path.string(), {}, 0};
}

VaultError VaultError::io(const std::filesystem::path& path, std::string_view system_text) {
    return {ErrorKind::io, path.string(), std::string(system_text), 0};
}

const char* VaultError::code() const noexcept {
    return krvault::code(kind_);
}

std::string VaultError::message() const {
    const char* pattern = texts(kind_).message;
    switch (kind_) {
        case ErrorKind::unsupported_version:
        case ErrorKind::too_large:
            // These templates have a single "{}", which gets the stored number in decimal.
            return fill(pattern, {std::to_string(number_)});
        case ErrorKind::io:
            // The io template has two marks: the path goes in first and the system's text second.
            return fill(pattern, {text_, system_text_});
        default:
            return fill(pattern, {text_});
    }
}

VaultError map_errno(const std::filesystem::path& path, int errno_value) {
    switch (errno_value) {
        case EBUSY:
        case ETXTBSY:
            return VaultError::at(ErrorKind::in_use, path);
        case ENOENT:
        case ENOTDIR:
            return VaultError::at(ErrorKind::not_found, path);
        case EACCES:
        case EPERM:
            return VaultError::at(ErrorKind::permission_denied, path);
        case EROFS:
            return VaultError::at(ErrorKind::read_only, path);
        default:
            // Any errno not listed above becomes io, with the system's description of that value.
            return VaultError::io(path, std::generic_category().message(errno_value));
    }
}

VaultError map_io_error(const std::filesystem::path& path, std::error_code error) {
    // A NUL in the name reports the last component, or the whole path when it has no file name.
    if (error == nul_in_name_error()) {
        const std::string name = path.filename().string();
        return VaultError::invalid_name(name.empty() ? path.string() : name);
    }
    // Codes in both categories are taken as errno values. Codes from any other category keep their
    // own message under io.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return map_errno(path, error.value());
    return VaultError::io(path, error.message());
}

}  // namespace krvault
