// The vault list on disk: "vault.sealed", its backup and the one writer every change goes
// through.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/strict_json.hpp"
#include "core/atomic_file.hpp"
#include "core/sealed_file.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "krvault/seal.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace fs = std::filesystem;

namespace {

// Part of the file format: the list opens under this purpose only, and never changes.
constexpr std::string_view kListPurpose = "Kelvaris vault v1 registry";
// Pins the purpose text's length, so any edit to it fails to compile instead of silently making
// every existing list unopenable.
static_assert(kListPurpose.size() == 26);
// The writer checks sizes against kMaxListFileBytes while the readers use SizeBound::record_file;
// this keeps the list limit and the record-file limit the same number.
static_assert(kMaxListFileBytes == core::kMaxRecordFileSize);

using Json = nlohmann::ordered_json;

// Any kind other than folder is written as "file"; read_entry accepts exactly these two words, so
// the two must change together.
std::string_view kind_word(core::EntryKind kind) {
    return kind == core::EntryKind::folder ? "folder" : "file";
}

// Any op other than unlock is written as "lock", mirroring the two words read_entry accepts for
// `pending`.
std::string_view pending_word(core::PendingOp op) {
    return op == core::PendingOp::unlock ? "unlock" : "lock";
}

// ---- reading one object's fields, each named once

std::string missing(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string wrong_type(std::string_view key, std::string_view expected) {
    return "field `" + std::string(key) + "` is not " + std::string(expected);
}

// The strict reader refuses a repeated key itself; its words become the field's.
std::string reader_error(const std::string& message) {
    // A message such as duplicate key "id" has its tail parsed as a JSON string and becomes
    // duplicate field `id`; a tail that is not a JSON string leaves the message unchanged.
    constexpr std::string_view kDuplicate = "duplicate key ";
    if (!message.starts_with(kDuplicate)) return message;
    const auto name = nlohmann::json::parse(message.substr(kDuplicate.size()), nullptr, false);
    if (!name.is_string()) return message;
    return "duplicate field `" + name.get<std::string>() + "`";
}

// Points into `object`, so the result is valid only while that object lives; an absent key gives
// nullptr, but a key holding JSON null gives a non-null pointer.
const Json* field(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Expected<std::string, std::string> text_field(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) return unexpected(missing(key));
    if (!value->is_string()) return unexpected(wrong_type(key, "a text"));
    return value->get<std::string>();
}

// Only JSON unsigned numbers pass: 5 is accepted, while -1 or 5.0 fail with "a whole number of 0
// or more".
Expected<std::uint64_t, std::string> count_field(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) return unexpected(missing(key));
    if (!value->is_number_unsigned()) return unexpected(wrong_type(key, "a whole number of 0 or more"));
    return value->get<std::uint64_t>();
}

Expected<bool, std::string> bool_field(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (value == nullptr) return unexpected(missing(key));
    if (!value->is_boolean()) return unexpected(wrong_type(key, "true or false"));
    return value->get<bool>();
}

// An absent `notLocked` reads as an empty list, which is how entries_json writes an entry with no
// records; a null, a non-list, or any item lacking a text `file` or `why` fails the whole field.
Expected<std::vector<core::NotLocked>, std::string> not_locked_field(const Json& object) {
    std::vector<core::NotLocked> out;
    const Json* value = field(object, "notLocked");
    if (value == nullptr) return out;
    if (!value->is_array()) return unexpected(wrong_type("notLocked", "a list"));
    for (const Json& item : *value) {
        if (!item.is_object()) return unexpected(std::string("an item of `notLocked` is not an object"));
        auto file = text_field(item, "file");
        if (!file) return unexpected(std::move(file).error());
        auto why = text_field(item, "why");
        if (!why) return unexpected(std::move(why).error());
        out.push_back({std::move(*file), std::move(*why)});
    }
    return out;
}

// Fields are checked in a fixed order and the first failure is the one reported; keys the reader
// does not look for are ignored rather than refused.
Expected<core::Entry, std::string> read_entry(const Json& object) {
    if (!object.is_object()) return unexpected(std::string("an item of the list is not an object"));
    core::Entry entry;
    auto id = text_field(object, "id");
    if (!id) return unexpected(std::move(id).error());
    entry.id = std::move(*id);
    auto path = text_field(object, "path");
    if (!path) return unexpected(std::move(path).error());
    entry.path = std::move(*path);
    auto name = text_field(object, "name");
    if (!name) return unexpected(std::move(name).error());
    entry.name = std::move(*name);
    auto kind = text_field(object, "kind");
    if (!kind) return unexpected(std::move(kind).error());
    if (*kind == "file") {
        entry.kind = core::EntryKind::file;
    } else if (*kind == "folder") {
        entry.kind = core::EntryKind::folder;
    } else {
        return unexpected(std::string("field `kind` is neither \"file\" nor \"folder\""));
    }
    auto is_image = bool_field(object, "isImage");
    if (!is_image) return unexpected(std::move(is_image).error());
    entry.is_image = *is_image;
    // Each name is paired with a pointer to its member, so one loop reads all three counts, and
    // any of them missing or not unsigned stops the entry.
    for (auto [key, target] : {std::pair<std::string_view, std::uint64_t*>{"size", &entry.size},
                               {"fileCount", &entry.file_count},
                               {"addedAt", &entry.added_at}}) {
        auto number = count_field(object, key);
        if (!number) return unexpected(std::move(number).error());
        *target = *number;
    }
    // An absent `pending` and a JSON null both mean nothing is pending; the writer omits the key
    // in that case, so either form reads back the same.
    if (const Json* pending = field(object, "pending"); pending != nullptr && !pending->is_null()) {
        // Comparing the JSON value to a string literal is false for a non-string value such as 3,
        // which therefore reaches the error below.
        if (*pending == "lock") {
            entry.pending = core::PendingOp::lock;
        } else if (*pending == "unlock") {
            entry.pending = core::PendingOp::unlock;
        } else {
            return unexpected(std::string("field `pending` is neither \"lock\" nor \"unlock\""));
        }
    }
    auto not_locked = not_locked_field(object);
    if (!not_locked) return unexpected(std::move(not_locked).error());
    entry.not_locked = std::move(*not_locked);
    return entry;
}

// Every reading failure gets this prefix, so the error that load_vault_state records names the
// damage and the field that caused it.
Expected<std::vector<core::Entry>, std::string> damaged(std::string why) {
    return unexpected("registry is damaged: " + why);
}

// Milliseconds since the system clock's epoch, used only to give a moved-aside list file a
// distinct name.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Whether the bytes of a list file open under the key and read as a list.
bool opens_as_list(const std::string& bytes, const crypto::Key32& key) {
    // Both steps must succeed: bytes that open under the key but do not parse as a list count as
    // unreadable, just like bytes that fail to open.
    auto plain = krvault::open_sealed(key.span(), crypto::as_bytes(bytes), kListPurpose);
    if (!plain) return false;
    return read_entries_json({reinterpret_cast<const char*>(plain->data()), plain->size()}).has_value();
}

}  // namespace

// ordered_json keeps the keys in the order they are written, and `pending` and `notLocked` appear
// only when set, matching what read_entry treats as absent.
std::string entries_json(const std::vector<core::Entry>& entries) {
    Json list = Json::array();
    for (const core::Entry& entry : entries) {
        Json item = {{"id", entry.id},
                     {"path", entry.path},
                     {"name", entry.name},
                     {"kind", kind_word(entry.kind)},
                     {"isImage", entry.is_image},
                     {"size", entry.size},
                     {"fileCount", entry.file_count},
                     {"addedAt", entry.added_at}};
        if (entry.pending) item["pending"] = pending_word(*entry.pending);
        if (!entry.not_locked.empty()) {
            Json records = Json::array();
            for (const core::NotLocked& record : entry.not_locked)
                records.push_back({{"file", record.file}, {"why", record.why}});
            item["notLocked"] = std::move(records);
        }
        list.push_back(std::move(item));
    }
    // Paths are UTF-8 by the time they are listed; replacing keeps a stray byte from ending the
    // program in the middle of a save.
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One bad item rejects the whole list, so a partly damaged file never loads as a shorter list.
Expected<std::vector<core::Entry>, std::string> read_entries_json(std::string_view text) {
    auto parsed = json::parse_strict_ordered(text);
    if (!parsed) return damaged(reader_error(parsed.error()));
    if (!parsed->is_array()) return damaged("the list is not a JSON array");
    std::vector<core::Entry> entries;
    entries.reserve(parsed->size());
    for (const Json& object : *parsed) {
        auto entry = read_entry(object);
        if (!entry) return damaged(std::move(entry).error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// There are three results: an error when the file cannot be read, opened or parsed; an empty
// optional when there is no list to read; and otherwise the entries.
Expected<std::optional<std::vector<core::Entry>>, std::string> load_vault_list(const fs::path& file,
                                                                               const crypto::Key32& key) {
    // Never through a link, never waiting on a FIFO: either is unreadable, and only ever moved aside.
    auto plain = core::read_sealed_file(file, key.span(), kListPurpose, krvault::Follow::never,
                                        core::SizeBound::record_file);
    if (!plain) return unexpected(std::move(plain).error());
    // No list file is distinct from an empty list, which lets key_opens_list and load_vault_state
    // tell a fresh vault from a damaged one.
    if (!*plain) return std::optional<std::vector<core::Entry>>{};
    const crypto::SecretBytes& bytes = **plain;
    auto entries = read_entries_json({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!entries) return unexpected(std::move(entries).error());
    return std::optional<std::vector<core::Entry>>(std::move(*entries));
}

// If the main file is missing and the backup reads, the backup's entries load with the note "the
// list was missing". If the main file is damaged and the backup reads, the main file's error
// becomes the note. If the main file is missing and the backup fails, the state is empty with no
// note and not marked unreadable.
core::VaultState load_vault_state(const fs::path& data_dir, const crypto::Key32& key) {
    core::VaultState state;
    auto main = load_vault_list(data_dir / kListFileName, key);
    if (main && *main) {
        state.entries = std::move(**main);
        return state;
    }
    // The backup's own error is not kept: the main file's says what the user lost.
    auto backup = load_vault_list(data_dir / kBackupFileName, key);
    const bool backup_reads = backup && *backup;
    if (backup_reads) {
        state.entries = std::move(**backup);
        state.restored_note = main ? std::string("the list was missing") : main.error();
    } else if (!main) {
        state.unreadable = main.error();
    }
    return state;
}

Expected<void, std::string> save_vault_list(const core::VaultState& state, const fs::path& data_dir,
                                            const crypto::Key32& key) {
    // A state loaded from an unreadable list holds no entries; refusing here keeps that empty list
    // from being sealed over the user's real one.
    if (state.unreadable) {
        return unexpected("the vault list could not be read (" + *state.unreadable +
                          "); use Find locked files to rebuild it");
    }
    std::string json = entries_json(state.entries);
    // The size is checked before anything on disk is touched, counting the sealing overhead, so an
    // oversized list leaves both files as they were.
    if (json.size() + krvault::kSealedOverhead > kMaxListFileBytes) {
        return unexpected(std::string("the vault list has grown larger than 64 MiB and cannot be saved"));
    }

    const fs::path file = data_dir / kListFileName;
    // The bytes examined are the bytes copied: a file swapped in meanwhile is never backed up.
    auto current = core::read_whole_file(file, krvault::Follow::never, core::SizeBound::record_file);
    if (!current || (*current && !opens_as_list(**current, key))) {
        // An unreadable list is never written over, and never becomes the backup.
        fs::path aside = data_dir;
        // The damaged file is renamed to the damaged prefix plus the current milliseconds, inside
        // the data folder.
        aside /= std::string(kDamagedPrefix) + std::to_string(now_ms());
        (void)krvault::rename_replace(file, aside);
    } else if (*current) {
        const std::string& bytes = **current;
        // The backup is written before the new list, and a failed backup write returns without
        // sealing the new one, so the backup holds the last list that opened.
        if (auto copied = krvault::write_atomic(data_dir / kBackupFileName, crypto::as_bytes(bytes)); !copied)
            return unexpected(copied.error().message());
    }
    if (auto written = core::seal_and_write(file, key.span(), crypto::as_bytes(json), kListPurpose); !written)
        return unexpected(written.error().message());
    return {};
}

// Searches under the vault mutex and returns a copy, so later changes to the list do not alter the
// caller's entry; an unknown id gives kNoSuchItem.
Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id) {
    return core.vault.state.with([&](const core::VaultState& state) -> Expected<core::Entry, std::string> {
        for (const core::Entry& entry : state.entries) {
            if (entry.id == id) return entry;
        }
        return unexpected(std::string(kNoSuchItem));
    });
}

}  // namespace kelvaris::vault
