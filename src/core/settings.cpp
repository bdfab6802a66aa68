/*
 * Turns the settings record to and from JSON and keeps it within its ranges. Reading goes through
 * the Fields helper, which keeps only the first problem, so one bad key refuses the whole record;
 * normalize_settings then clamps what was read. load_settings chains the file read, the strict
 * parse, the upgrade of an old record, setting aside a refused file, and normalisation. Writing
 * builds an ordered JSON object whose key order is the file's, then splices the threshold's float
 * digits into a null placeholder.
 */
#include "core/settings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "base/strict_json.hpp"
#include "core/atomic_file.hpp"
#include "core/json_fields.hpp"
#include "crypto/secret.hpp"
#include "krvault/atomic_file.hpp"

namespace kelvaris::core {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// Used for a non-finite threshold and for a record from before face rules 2.
constexpr float kDefaultThreshold = 0.72f;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The nearest float, with values beyond the float range becoming infinite the way IEEE
// rounding does it (a plain cast of such a double is undefined behaviour).
float to_float(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = kMax + 0x1p103;  // the largest float plus half a step
    double magnitude = std::fabs(value);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    constexpr float kLargest = std::numeric_limits<float>::max();
    // For example, 3.5e38 gives +inf, while kMax plus a quarter step gives the largest float.
    if (magnitude >= kRoundsToInfinity) return value > 0 ? kInfinity : -kInfinity;
    if (magnitude > kMax) return value > 0 ? kLargest : -kLargest;
    return static_cast<float>(value);
}

// Reads the fields of one JSON object; the first problem is kept and ends the reading.
class Fields {
  public:
    // `where` prefixes every message, e.g. "apps[2]." gives "apps[2].name: missing". The object is
    // held by reference and must outlive the Fields.
    Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

    // An absent key leaves `out` at its default and succeeds. Each reader returns false only
    // through refuse, so calls chain with && and stop at the first problem.
    bool boolean(const char* key, bool& out) {
        const Json* value = find(key);
        if (!value) return true;
        if (!value->is_boolean()) return refuse(key, "expected true or false");
        out = value->get<bool>();
        return true;
    }

    template <class T>
    bool whole(const char* key, T& out, std::uint64_t max) {
        const Json* value = find(key);
        if (!value) return true;
        // `out` is written only once detail::whole_number has accepted the value as whole and at
        // most max; the callers pass T's largest value as max.
        auto number = detail::whole_number(*value, max);
        if (!number) return refuse(key, "expected a whole number from 0 to " + std::to_string(max));
        out = static_cast<T>(*number);
        return true;
    }

    bool number(const char* key, float& out) {
        const Json* value = find(key);
        if (!value) return true;
        // Every 64-bit integer lies within the float range, so a plain cast is defined; only a
        // double can exceed it, hence to_float.
        if (value->is_number_unsigned()) {
            out = static_cast<float>(value->get<std::uint64_t>());
        } else if (value->is_number_integer()) {
            out = static_cast<float>(value->get<std::int64_t>());
        } else if (value->is_number_float()) {
            out = to_float(value->get<double>());
        } else {
            return refuse(key, "expected a number");
        }
        return true;
    }

    bool text(const char* key, std::string& out) {
        const Json* value = find(key);
        // Unlike the other readers, text is required: an absent key is refused.
        if (!value) return refuse(key, "missing");
        if (!value->is_string()) return refuse(key, "expected a text");
        out = value->get<std::string>();
        return true;
    }

    const Json* find(const char* key) const {
        auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }

    bool refuse(std::string_view key, std::string_view problem) {
        // Only the first refusal is kept, so a later failed check cannot replace the cause shown.
        if (error_.empty()) error_ = where_ + std::string(key) + ": " + std::string(problem);
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    const Json& object_;
    std::string where_;
    std::string error_;
};

// True when the text holds at least one character that is not Unicode white space.
bool has_non_space(const std::string& text) {
    // A text too long for ICU's int32 offsets counts as having content rather than being scanned.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return true;
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
// ICU's decoding macro narrows its intermediate values on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        U8_NEXT(text.data(), i, length, c);
#pragma GCC diagnostic pop
        // U8_NEXT yields a negative value for an ill-formed sequence, which counts as non-space,
        // so only well-formed white space or an empty text gives false.
        if (c < 0 || !u_isUWhiteSpace(c)) return true;
    }
    return false;
}

std::string format_float(float value) {
    // JSON has no infinity or NaN, so those become null. std::to_chars without a precision gives
    // the shortest digits that read back as the same float, e.g. 0.72f gives "0.72".
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string format_text(const std::string& text) {
    // A quoted, escaped JSON string with invalid UTF-8 replaced rather than thrown on, so a
    // refused word can be quoted in a message.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The record as JSON, compact (indent -1) or pretty. nlohmann writes every number as a
// double, so faceThreshold goes in as null and the float's own shortest digits replace it.
std::string write_settings(const Settings& s, int indent) {
    OrderedJson apps = OrderedJson::array();
    for (const AppRule& rule : s.apps) {
        apps.push_back(OrderedJson{
            {"id", rule.id}, {"name", rule.name}, {"path", rule.path}, {"enabled", rule.enabled}});
    }
    const OrderedJson record = {
        {"faceRules", s.face_rules},
        {"faceThreshold", nullptr},
        {"requiredFrames", s.required_frames},
        {"liveness", s.liveness == Liveness::strict ? "strict" : "standard"},
        {"methods", {{"face", s.methods.face}, {"os", s.methods.os}, {"pin", s.methods.pin}}},
        {"lockOnWake", s.lock_on_wake},
        {"lockAtLogin", s.lock_at_login},
        {"startAtLogin", s.start_at_login},
        {"apps", std::move(apps)},
        {"idleMinutes", s.idle_minutes},
        {"intruderPhoto", s.intruder_photo},
        {"walkAway", s.walk_away},
        {"walkAwaySeconds", s.walk_away_seconds},
        {"contextMenu", s.context_menu},
    };
    std::string text = record.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
    // Only a number comes before this key, so its first occurrence is the key itself.
    constexpr std::string_view kKey = "\"faceThreshold\":";
    // The search for null starts after the key, so the space in the pretty output is skipped:
    // compact "faceThreshold":null and pretty "faceThreshold": null both have their 4 characters
    // replaced by e.g. 0.72.
    const std::size_t placeholder = text.find("null", text.find(kKey) + kKey.size());
    return text.replace(placeholder, 4, format_float(s.face_threshold));
}

Expected<AppRule, std::string> read_app_rule(const Json& value, std::size_t index) {
    std::string where = "apps[" + std::to_string(index) + "]";
    if (!value.is_object()) return kelvaris::unexpected(where + ": expected an object");
    Fields f(value, where + ".");
    AppRule rule;
    // enabled may be absent and then stays true; id, name and path must all be present as texts.
    if (f.text("id", rule.id) && f.text("name", rule.name) && f.text("path", rule.path) &&
        f.boolean("enabled", rule.enabled)) {
        return rule;
    }
    return kelvaris::unexpected(f.error());
}

// Moves a refused settings file to a new name beside it without replacing anything: a hard
// link then removing the old name, or where links are not possible a no-replace rename.
}  // namespace

Expected<Settings, std::string> read_settings(const Json& value) {
    if (!value.is_object()) return kelvaris::unexpected(std::string("settings: expected an object"));
    Settings s;
    // The struct's default is 2, but an absent faceRules must read as 0 so load_settings can
    // recognise a record from before face rules.
    s.face_rules = 0;
    Fields f(value, "");
    bool ok = f.whole("faceRules", s.face_rules, kU32Max) && f.number("faceThreshold", s.face_threshold) &&
              f.whole("requiredFrames", s.required_frames, kU64Max);
    if (ok) {
        // liveness is optional; when present it must be exactly one of the two words, and an
        // unknown word is quoted in the message.
        if (const Json* liveness = f.find("liveness")) {
            if (!liveness->is_string()) {
                ok = f.refuse("liveness", "expected \"standard\" or \"strict\"");
            } else if (*liveness == "standard") {
                s.liveness = Liveness::standard;
            } else if (*liveness == "strict") {
                s.liveness = Liveness::strict;
            } else {
                ok = f.refuse("liveness", "unknown word " + format_text(liveness->get<std::string>()));
            }
        }
    }
    if (ok) {
        if (const Json* methods = f.find("methods")) {
            if (!methods->is_object()) {
                ok = f.refuse("methods", "expected an object");
            } else {
                Fields m(*methods, "methods.");
                ok = m.boolean("face", s.methods.face) && m.boolean("os", s.methods.os) &&
                     m.boolean("pin", s.methods.pin);
                // The refusal is held by m, not f, so it is returned here.
                if (!ok) return kelvaris::unexpected(m.error());
            }
        }
    }
    ok = ok && f.boolean("lockOnWake", s.lock_on_wake) && f.boolean("lockAtLogin", s.lock_at_login) &&
         f.boolean("startAtLogin", s.start_at_login);
    if (ok) {
        if (const Json* apps = f.find("apps")) {
            if (!apps->is_array()) {
                ok = f.refuse("apps", "expected a list");
            } else {
                for (std::size_t i = 0; i < apps->size(); ++i) {
                    auto rule = read_app_rule((*apps)[i], i);
                    if (!rule) return kelvaris::unexpected(std::move(rule).error());
                    s.apps.push_back(std::move(*rule));
                }
            }
        }
    }
    ok = ok && f.whole("idleMinutes", s.idle_minutes, kU32Max) &&
         f.boolean("intruderPhoto", s.intruder_photo) && f.boolean("walkAway", s.walk_away) &&
         f.whole("walkAwaySeconds", s.walk_away_seconds, kU32Max) && f.boolean("contextMenu", s.context_menu);
    // ok is false only after a refusal, and each refusal on this path went to f, so f.error() is
    // never empty here.
    if (!ok) return kelvaris::unexpected(f.error());
    return s;
}

Expected<Settings, std::string> read_settings_text(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return kelvaris::unexpected(std::move(value).error());
    return read_settings(*value);
}

Settings normalize_settings(Settings s) {
    // Forced to the current rules: load_settings has already upgraded an older record's numbers,
    // so what is written next is marked current.
    s.face_rules = 2;
    // Non-finite values become 0.72 before the clamp to 0.60..0.85; e.g. +inf gives 0.72 and 0.9
    // gives 0.85.
    if (!std::isfinite(s.face_threshold)) s.face_threshold = kDefaultThreshold;
    s.face_threshold = std::min(0.85f, std::max(0.60f, s.face_threshold));
    // Values 0 to 3 all end as 3 and the top is 12, so the range is 3..12; e.g. 2 gives 3 and 20
    // gives 12.
    if (s.required_frames < 4) s.required_frames = 3;
    s.required_frames = std::min<std::uint64_t>(12, s.required_frames);
    s.idle_minutes = std::min<std::uint32_t>(1440, s.idle_minutes);
    // Likewise the range 5..300: 0 gives 5, 7 stays 7, and 600 gives 300.
    if (s.walk_away_seconds < 6) s.walk_away_seconds = 5;
    s.walk_away_seconds = std::min<std::uint32_t>(300, s.walk_away_seconds);
    if (!s.methods.face && !s.methods.os && !s.methods.pin) s.methods.pin = true;

    std::vector<AppRule> kept;
    std::unordered_set<std::string> ids;
    for (AppRule& rule : s.apps) {
        // The count is of kept rules, so skipped rules do not use up places.
        if (kept.size() == kMaxAppRules) break;
        // An id is recorded only for a rule that passed the path and id checks, so a skipped rule
        // reserves nothing; among repeats the first kept rule wins.
        if (!has_non_space(rule.path) || rule.id.empty() || !ids.insert(rule.id).second) continue;
        kept.push_back(std::move(rule));
    }
    s.apps = std::move(kept);
    return s;
}

Settings apply_method_availability(Settings settings, bool face_enrolled, bool os_verifier_available) {
    Settings s = normalize_settings(std::move(settings));
    if (!face_enrolled) {
        s.methods.face = false;
        s.walk_away = false;
    }
    // An OS method this computer cannot verify does not count as usable, though its flag stays on.
    if (!s.methods.pin && !(s.methods.os && os_verifier_available) && !s.methods.face) s.methods.pin = true;
    return s;
}

std::string serialize_settings(const Settings& settings) {
    return write_settings(settings, -1);
}

std::string settings_file_text(const Settings& settings) {
    return write_settings(settings, 2);
}

Expected<void, std::error_code> save_settings(const Settings& settings, const fs::path& file) {
    std::string text = settings_file_text(settings);
    return krvault::write_atomic(file, crypto::as_bytes(text));
}

Settings load_settings(const fs::path& file, std::uint64_t now_ms, std::optional<SetAside>* set_aside) {
    Settings settings;
    // An error, std::nullopt for a missing file (defaults with no problem), or the text.
    auto bytes = read_whole_file(file);
    std::string problem;
    if (!bytes) {
        problem = bytes.error().message();
    } else if (*bytes) {
        auto read = read_settings_text(**bytes);
        if (read) {
            settings = std::move(*read);
            // A file from before the face rules changed holds numbers tuned for the old rules.
            if (settings.face_rules < 2) {
                settings.required_frames = 4;
                settings.face_threshold = kDefaultThreshold;
            }
        } else {
            problem = read.error();
        }
    }
    // Either a read error or a refusal sets the file aside; the defaults are used in both cases.
    if (!problem.empty()) {
        auto aside =
            set_aside_unusable(file, now_ms, "settings", problem, "started with the default settings");
        if (set_aside) *set_aside = std::move(aside);
    }
    return normalize_settings(std::move(settings));
}

// Element by element, so the same rules in another order are unequal.
bool app_rules_equal(const std::vector<AppRule>& a, const std::vector<AppRule>& b) {
    return a == b;
}

}  // namespace kelvaris::core
