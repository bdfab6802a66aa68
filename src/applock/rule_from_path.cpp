#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "applock/identity.hpp"
#include "applock/picking.hpp"
#include "applock/text.hpp"
#include "krvault/io.hpp"

namespace kelvaris::applock {
namespace {

constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7f, 'E', 'L', 'F'};

// A regular file with an execute bit that starts as an ELF program does. Its type is known
// before it is opened, so a FIFO or a device is never opened; the open file must be the one
// examined. A script is refused: its processes are its interpreter's.
bool is_program_file(const std::filesystem::path& path) {
    const auto examined = krvault::path_status(path, krvault::Follow::never);
    if (!examined || examined->type != krvault::FileType::regular) return false;
    auto file = krvault::File::open_existing(path, krvault::Follow::never);
    if (!file) return false;
    const auto opened = file->status();
    if (!opened || opened->type != krvault::FileType::regular || !opened->same_file(*examined)) return false;
    if ((opened->permissions & 0111) == 0) return false;
    std::array<std::uint8_t, 4> start{};
    const auto read = file->read_up_to(start);
    return read && *read == start.size() && start == kElfMagic;
}

}  // namespace

Expected<core::AppRule, std::string> app_rule_from_path(core::Core& core, std::string_view given) {
    std::string_view cleaned = trim_white_space(given);
    while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
    if (cleaned.empty()) return unexpected(std::string(kNoPathGiven));
    // A NUL would end the name early for the system, which would then look at another file.
    if (!cleaned.starts_with('/') || cleaned.find('\0') != std::string_view::npos)
        return unexpected(std::string(kNotAProgram));

    // Running processes report their executable resolved, so the rule holds the resolved path.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(std::filesystem::path(cleaned), error);
    if (error || !is_program_file(resolved)) return unexpected(std::string(kNotAProgram));

    const std::string path = resolved.string();
    const std::optional<std::string> own_exe =
        core.own_exe ? std::optional(core.own_exe->string()) : std::nullopt;
    if (is_never_locked(exe_file_name(path), path, own_exe))
        return unexpected(std::string(kNeverLockedRefusal));

    return core::AppRule{app_rule_id(path), app_display_name(core, path), path, true};
}

}  // namespace kelvaris::applock
