// The user's settings, kept as "settings.json" in the data folder. A record is never used as
// it arrives: every writer passes it through normalize_settings first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "core/atomic_file.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kSettingsFileName = "settings.json";

enum class Liveness : std::uint8_t { standard, strict };

// The verification methods the user allows.
struct Methods {
    bool face = true;
    bool os = true;
    bool pin = true;

    bool operator==(const Methods&) const = default;
};

// One protected application.
struct AppRule {
    std::string id;
    std::string name;
    std::string path;
    bool enabled = true;

    bool operator==(const AppRule&) const = default;
};

// The fields in the order of their JSON keys. Equality compares faceThreshold as a float, so
// a record holding NaN equals nothing.
struct Settings {
    std::uint32_t face_rules = 2;
    float face_threshold = 0.72f;
    std::uint64_t required_frames = 4;
    Liveness liveness = Liveness::standard;
    Methods methods;
    bool lock_on_wake = true;
    bool lock_at_login = true;
    bool start_at_login = true;
    std::vector<AppRule> apps;
    std::uint32_t idle_minutes = 5;
    bool intruder_photo = true;
    bool walk_away = false;
    std::uint32_t walk_away_seconds = 10;
    bool context_menu = false;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kMaxAppRules = 200;

// Reads a record from a JSON object, refusing the whole of it on its first problem: a value
// of the wrong type (including null, and for whole numbers a sign, fraction, exponent or a
// value beyond the field's range), an unknown liveness word, or an app rule without id, name
// or path. Unknown keys are ignored; absent keys take the defaults, except faceRules, which
// reads as 0. A key given twice is refused by the strict parse that produced the value.
Expected<Settings, std::string> read_settings(const nlohmann::json& value);
// The same from JSON text, parsed strictly.
Expected<Settings, std::string> read_settings_text(std::string_view text);

// Forces every number into its range, keeps at least one method, and cleans the app rules
// (empty path or id, repeated id, more than kMaxAppRules). Never fails.
Settings normalize_settings(Settings settings);

// Normalises, then switches off what this computer cannot do: face (and walk-away) without
// an enrolled face, and turns the PIN on when no usable method would remain.
Settings apply_method_availability(Settings settings, bool face_enrolled, bool os_verifier_available);

// Compact JSON, for the page.
std::string serialize_settings(const Settings& settings);
// Pretty JSON (two-space indent, no final newline), the form of "settings.json".
std::string settings_file_text(const Settings& settings);
// Writes the pretty form atomically; on failure the previous file is untouched.
Expected<void, std::error_code> save_settings(const Settings& settings, const std::filesystem::path& file);

// Reads "settings.json" at start-up; never fails. A missing file gives the defaults. A file
// that is refused, cannot be read or is larger than kMaxStateFileSize also gives the
// defaults, but is first set aside with set_aside_unusable (reported in `set_aside` when
// given), so the next save cannot destroy the user's settings. A record written before
// faceRules existed gets the current face rules. The result is normalised.
Settings load_settings(const std::filesystem::path& file, std::uint64_t now_ms,
                       std::optional<SetAside>* set_aside = nullptr);

bool app_rules_equal(const std::vector<AppRule>& a, const std::vector<AppRule>& b);

}  // namespace kelvaris::core
