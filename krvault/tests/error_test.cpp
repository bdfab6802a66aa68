/*
 * Pins the error type's fixed table of kinds: each kind's code string and full message, in
 * declaration order; how an invalid name is cut to eighty characters; and how system error numbers
 * map to kinds. Each error is built through one of the type's entry points (a bare kind, at with a
 * path, or the corrupt, io, invalid_name, unsupported_version and too_large factories), so every
 * factory's formatting is fixed by at least one case.
 */
#include "krvault/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace krvault {
namespace {

// Pairs an error built one way with the code and the complete message it must produce.
struct KindCase {
    VaultError error;
    const char* code;
    const char* message;
};

TEST(VaultErrorTest, EveryKindHasItsCodeAndMessage) {
    // A path with a space shows that messages embed the path as given, without quotes or escaping.
    const std::filesystem::path p = "/home/u/a b.txt";
    // Cases follow the enum's order, because the loop compares each kind with its index. A new
    // kind needs its case at the same position: 22 cases here, so wrong_secret must be kind 0 and
    // too_large kind 21.
    const KindCase cases[] = {
        {VaultError(ErrorKind::wrong_secret), "wrong_secret", "wrong PIN, recovery key or password"},
        {VaultError(ErrorKind::empty_secret), "empty_secret", "the secret is empty"},
        {VaultError(ErrorKind::wrong_key), "wrong_key", "this file was locked with a different vault key"},
        {VaultError::corrupt("truncated header"), "corrupt",
         "the data is damaged or has been tampered with (truncated header)"},
        {VaultError::at(ErrorKind::not_locked, p), "not_locked",
         "not a Kelvaris-locked file: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::already_locked, p), "already_locked", "already locked: /home/u/a b.txt"},
        {VaultError::unsupported_version(2), "unsupported_version", "unsupported format version 2"},
        {VaultError::at(ErrorKind::not_a_file, p), "not_a_file", "not a regular file: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::not_a_directory, p), "not_a_directory", "not a folder: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::destination_exists, p), "destination_exists",
         "a file with that name already exists: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::read_only, p), "read_only", "the file is read-only: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::permission_denied, p), "permission_denied",
         "permission denied: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::in_use, p), "in_use",
         "the file is in use by another program: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::not_found, p), "not_found", "not found: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::source_changed, p), "source_changed",
         "the file changed while it was being processed: /home/u/a b.txt"},
        {VaultError::at(ErrorKind::verify_failed, p), "verify_failed",
         "verification of the written file failed: /home/u/a b.txt"},
        {VaultError(ErrorKind::invalid_recovery_key), "invalid_recovery_key",
         "that is not a valid recovery key"},
        {VaultError(ErrorKind::invalid_pin), "invalid_pin", "a PIN must be at least 6 digits"},
        {VaultError::invalid_name("con"), "invalid_name", "unsupported file name: con"},
        {VaultError::io(p, "could not create a temp file"), "io",
         "I/O error on /home/u/a b.txt: could not create a temp file"},
        {VaultError(ErrorKind::out_of_range), "out_of_range", "read past the end of the locked file"},
        {VaultError::too_large(18446744073709551615ull), "too_large",
         "the file is too large to open here (18446744073709551615 bytes)"},
    };
    // Fails as soon as a kind is added without a case, since the array length must equal the kind
    // count.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kErrorKindCount));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.code;
        EXPECT_STREQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

// 79 ASCII bytes plus the two bytes of the 80th character make 81 bytes. The 81st character would
// pass the limit and is dropped whole, so the detail is exactly 81 bytes.
TEST(VaultErrorTest, InvalidNameKeepsEightyCharactersWithoutSplittingOne) {
    std::string name;
    for (int i = 0; i < 79; ++i) name += 'a';
    name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters: the 80th and 81st
    EXPECT_EQ(VaultError::invalid_name(name).detail(), name.substr(0, 81));
}

// ENOTDIR counts as not_found, like ENOENT. Disk full and EIO both fall to the general io kind
// rather than a kind of their own.
TEST(VaultErrorTest, MapsSystemErrorsByKind) {
    const std::filesystem::path p = "/tmp/x";
    const std::pair<int, ErrorKind> cases[] = {
        {EBUSY, ErrorKind::in_use},
        {ETXTBSY, ErrorKind::in_use},
        {ENOENT, ErrorKind::not_found},
        {ENOTDIR, ErrorKind::not_found},
        {EACCES, ErrorKind::permission_denied},
        {EPERM, ErrorKind::permission_denied},
        {EROFS, ErrorKind::read_only},
        {ENOSPC, ErrorKind::io},
        {EIO, ErrorKind::io},
    };
    for (auto [err, kind] : cases) {
        // Each number goes through std::error_code in the generic category. The detail holds only
        // the path, never the system's text.
        const VaultError e = map_io_error(p, std::error_code(err, std::generic_category()));
        EXPECT_EQ(e.kind(), kind) << err;
        EXPECT_EQ(e.detail(), "/tmp/x");
    }
    // map_errno puts the system's description of the number after the path in the message, while
    // the detail stays the path alone.
    EXPECT_EQ(map_errno(p, ENOSPC).message(), "I/O error on /tmp/x: No space left on device");
}

}  // namespace
}  // namespace krvault
