// Locked files made for a test: plain content written in a scratch folder, then locked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/secret.hpp"
#include "krvault/file.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::testing {

// A locked file at `at` whose header holds `name`; `scratch` is a folder of its own for the plain.
inline std::filesystem::path lock_named_file(const crypto::Key32& key, const std::filesystem::path& scratch,
                                             const std::filesystem::path& at, const std::string& name,
                                             std::string_view content) {
    std::filesystem::create_directories(scratch);
    std::filesystem::create_directories(at.parent_path());
    write_file(scratch / name, content);
    const auto done = krvault::lock_file(key, scratch / name, at);
    EXPECT_TRUE(done) << done.error().message();
    return at;
}

}  // namespace kelvaris::testing
