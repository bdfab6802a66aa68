// Stand-ins for the texts, rules, report and store until they are merged; removed then.
#include <fstream>
#include <iterator>

#include "vault/locking.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

std::string item_display_name(const fs::path& path) {
    return path.has_filename() ? path.filename().string() : path.string();
}
std::string not_locked_message(const fs::path& path, std::string_view reason) {
    return "“" + item_display_name(path) + "” was not locked: " + std::string(reason);
}
std::string refusal_reason(std::string_view message) {
    for (std::string_view form : {"” was not locked: ", "” was not added: "}) {
        if (const auto at = message.find(form); at != std::string_view::npos)
            return std::string(message.substr(at + form.size()));
    }
    if (message.starts_with("In “")) {
        if (const auto at = message.find("”, "); at != std::string_view::npos)
            return std::string(message.substr(at + std::string_view("”, ").size()));
    }
    return std::string(message);
}
std::optional<std::string_view> vault_error_text(std::string_view code) {
    if (code == "wrong_key")
        return "it was locked by another Kelvaris (a different vault key), so this one cannot open it";
    if (code == "in_use") return "another app has it open. Close it there, then try again";
    if (code == "not_a_file") return "it is a link or a special file, not a regular file";
    if (code == "not_a_directory") return "it is not a folder";
    return std::nullopt;
}
std::string error_reason(const krvault::VaultError& error) {
    if (auto text = vault_error_text(error.code())) return std::string(*text);
    return error.message();
}
std::vector<core::NotLocked> failures_to_not_locked(const std::vector<krvault::FileFailure>& failures,
                                                    const fs::path& folder) {
    std::vector<core::NotLocked> out;
    for (const auto& failure : failures) {
        auto text = vault_error_text(failure.code);
        out.push_back({failure.path.lexically_relative(folder).generic_string(),
                       text ? std::string(*text) : failure.message});
    }
    return out;
}
std::vector<std::string> not_locked_lines(const std::vector<core::NotLocked>& records) {
    std::vector<std::string> lines;
    for (const auto& record : records) lines.push_back("“" + record.file + "” (" + record.why + ")");
    return lines;
}
std::string not_locked_summary(std::string_view verb, const std::vector<std::string>& lines) {
    std::string text = std::to_string(lines.size()) + " file" + (lines.size() == 1 ? "" : "s") +
                       " could not be " + std::string(verb) + ": ";
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) text += (i ? "; " : "") + lines[i];
    if (lines.size() > 3) text += "; and " + std::to_string(lines.size() - 3) + " more";
    return text;
}
bool is_image_name(std::string_view name) {
    return name.ends_with(".jpg") || name.ends_with(".png");
}
bool is_photos_library(const fs::path& path) {
    return path.filename().string().ends_with(".photoslibrary");
}
std::string photos_library_text(const fs::path& path) {
    return "This folder holds a Photos library (" + path.filename().string() +
           "), and files inside a Photos library can't be locked or moved: Photos would see them as damaged. "
           "Pick "
           "the folders next to it instead.";
}
std::string_view kit_text(KitKind kind) {
    return kind == KitKind::vault ? "it is your Kelvaris recovery kit"
                                  : "it is your Kelvaris Safe recovery kit";
}
void emit_text_event(core::Core& core, std::string_view event, const std::string& text) {
    core.services.shell->emit_all(event, text);
}

KitKind is_recovery_kit_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return KitKind::neither;
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (text.starts_with("Kelvaris recovery kit") && text.find("Vault backup") != std::string::npos)
        return KitKind::vault;
    return KitKind::neither;
}
std::optional<std::string> check_lockable(const core::Core&, const fs::path& path) {
    for (const auto& part : path)
        if (part.string().ends_with(".photoslibrary")) return std::string("Files inside a Photos library");
    return std::nullopt;
}
std::vector<fs::path> plain_files_in_folder(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        const std::string name = entry.path().filename().string();
        if (name == ".kelvaris" || krvault::is_locked_file(entry.path())) continue;
        out.push_back(entry.path());
    }
    return out;
}
std::optional<fs::path> find_plain_twin(const core::Entry& entry) {
    const fs::path locked(entry.path);
    if (!locked.has_parent_path()) return std::nullopt;
    const fs::path twin = locked.parent_path() / entry.name;
    std::error_code error;
    const auto status = fs::symlink_status(twin, error);
    if (error || twin == locked || !fs::is_regular_file(status) || krvault::is_locked_file(twin))
        return std::nullopt;
    return twin;
}

LockReport::LockReport(std::vector<std::string> paths, LockReporter reporter)
    : unsettled_(std::move(paths)), reporter_(std::move(reporter)) {}
LockReport::~LockReport() {
    if (!reporter_) return;
    for (auto& path : unsettled_) refused_.push_back({path, std::string(kNotReached)});
    reporter_(done_, refused_);
}
void LockReport::fail_all(std::string_view message) {
    for (auto& path : unsettled_) refused_.push_back({path, std::string(message)});
    unsettled_.clear();
}
void LockReport::mark_done(std::string_view path, std::string display_name) {
    if (auto it = std::find(unsettled_.begin(), unsettled_.end(), path); it != unsettled_.end())
        unsettled_.erase(it);
    done_.push_back(std::move(display_name));
}
void LockReport::mark_refused(std::string_view path, std::string message) {
    if (auto it = std::find(unsettled_.begin(), unsettled_.end(), path); it != unsettled_.end())
        unsettled_.erase(it);
    refused_.push_back({std::string(path), std::move(message)});
}

Expected<void, std::string> save_vault_list(const core::VaultState& state, const fs::path&,
                                            const crypto::Key32&) {
    if (state.unreadable) return unexpected(std::string("the vault list could not be read"));
    return {};
}
Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id) {
    return core.vault.state.with([&](const core::VaultState& state) -> Expected<core::Entry, std::string> {
        for (const auto& entry : state.entries)
            if (entry.id == id) return entry;
        return unexpected(std::string(kNoSuchItem));
    });
}

}  // namespace kelvaris::vault
