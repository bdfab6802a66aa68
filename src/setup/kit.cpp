#include "setup/kit.hpp"

#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/utc_date.hpp"
#include "base/utf8.hpp"
#include "krvault/key.hpp"

namespace kelvaris::setup {
namespace {

constexpr std::string_view kBackupHeading = "Vault backup";
constexpr std::string_view kKeyLabel = "Recovery key:";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `each` with every line of the text, without its LF, until it returns true.
template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (each(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Only a well-formed wrapped key is a backup: a line cut short (a kit re-wrapped by a mail
// program or an editor) or any other Base64 is told apart before a key is tried and charged.
std::optional<std::vector<std::uint8_t>> decode_backup(std::string_view base64) {
    auto bytes = codec::base64_decode(base64);
    if (!bytes || !krvault::check_wrapped_key(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

crypto::SecretString recovery_kit_text(std::string_view display_key, std::span<const std::uint8_t> wrapped,
                                       std::uint64_t now_ms) {
    crypto::SecretString text;
    const auto line = [&](std::string_view a, std::string_view b = {}) {
        text.append(a.data(), a.size());
        text.append(b.data(), b.size());
        text.append("\r\n");
    };
    line("Kelvaris recovery kit");
    line("=====================");
    line("");
    line("Recovery key:  ", display_key);
    line("Created:       ", format_utc_date(now_ms / 1000));
    line("");
    line("Keep this file OFFLINE (a USB stick, or print it). Anyone with this key can open");
    line("everything you locked with Kelvaris. Kelvaris support can never recover it for you.");
    line("");
    line("Vault backup (lets the key open your files on a new laptop - keep it with the key):");
    line(codec::base64_encode(wrapped));
    return text;
}

Expected<KitContents, KitProblem> read_kit(std::string_view text) {
    if (text.size() > kMaxKitSize || !utf8::is_valid(text)) return unexpected(KitProblem::not_a_kit);

    KitContents kit;
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        if (line.substr(0, kKeyLabel.size()) != kKeyLabel) return false;
        kit.key.emplace(trim(line.substr(kKeyLabel.size())));
        return true;
    });

    std::optional<std::string_view> backup_line;
    bool after_heading = false;
    for_each_line(text, [&](std::string_view line) {
        if (!after_heading) {
            // The heading's own line is never the backup, even when Base64 stands on it.
            after_heading = line.find(kBackupHeading) != std::string_view::npos;
            return false;
        }
        line = trim(line);
        if (line.empty()) return false;
        backup_line = line;
        return true;
    });
    // A file holding nothing but the Base64 of a backup is a kit too.
    if (!after_heading) backup_line = trim(text);

    if (!backup_line) return unexpected(KitProblem::no_backup);
    auto backup = decode_backup(*backup_line);
    if (!backup) return unexpected(KitProblem::no_backup);
    kit.backup = std::move(*backup);
    return kit;
}

std::string_view key_to_try(std::string_view typed, const std::optional<crypto::SecretString>& kit_key) {
    if (!trim(typed).empty()) return typed;
    if (kit_key) return kit_key->view();
    return {};
}

}  // namespace kelvaris::setup
