// Core's part for the file vault: the list of locked items with what is being done to them, the
// notices about locks a previous run cut off, and the batch of "--lock" results not yet shown.
//
// Locks: `state` is the vault mutex. Unlike the other parts, the list file is read and written
// under it (a save always writes a state some thread saw), but no file is encrypted, decrypted
// or compared there: items under work are marked in `busy` instead. Where the vault mutex and
// the vault key's lock are held together, the vault mutex is taken first and the key's lock only
// to copy or put the 32 bytes. `interrupted_locks` and `lock_results` have a mutex each, held only
// to copy or swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/locked.hpp"

namespace kelvaris::core {

enum class EntryKind : std::uint8_t { file, folder };
enum class PendingOp : std::uint8_t { lock, unlock };

// A file of a locked folder that stayed plain, and why.
struct NotLocked {
    std::string file;  // relative to the folder, "/" between components
    std::string why;

    bool operator==(const NotLocked&) const = default;
};

// One item of the vault list, as "vault.sealed" stores it (keys in this order).
struct Entry {
    std::string id;    // "v-" and 16 lower-case hexadecimal digits; never changes
    std::string path;  // a file's locked file, or the folder itself
    std::string name;  // the name before it was locked
    EntryKind kind = EntryKind::file;
    bool is_image = false;
    std::uint64_t size = 0;            // a file's plain length; 0 for a folder
    std::uint64_t file_count = 0;      // 1 for a file; a folder's marker count once locked
    std::uint64_t added_at = 0;        // epoch ms
    std::optional<PendingOp> pending;  // an operation under way; still set at start: cut off
    std::vector<NotLocked> not_locked;

    bool operator==(const Entry&) const = default;
};

// One plain copy of an opened item, and what it looked like when it was last written.
struct OpenedFile {
    std::filesystem::path plain;                  // inside the item's session folder
    std::string name;                             // the name the locked file's header holds
    std::optional<std::filesystem::path> locked;  // the locked file it belongs to, when known
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;  // last write, 100 ns ticks since 1601-01-01 UTC
    bool wiped = false;                     // left empty by a sealing that kept the item open

    bool operator==(const OpenedFile&) const = default;
};

// An item opened for use: its plain copies in its session folder ("session/<id>").
struct OpenedItem {
    std::filesystem::path root;    // the session folder
    std::filesystem::path opened;  // what the default app was given: the copy, or `root`
    std::vector<OpenedFile> files;

    bool operator==(const OpenedItem&) const = default;
};

struct VaultState {
    std::vector<Entry> entries;                 // in the order added
    std::set<std::string> busy;                 // ids under work; their rows show "working"
    std::map<std::string, OpenedItem> opened;   // id -> opened for use
    std::map<std::string, std::string> errors;  // id -> the last failed operation's text
    std::optional<std::string> unreadable;      // why "vault.sealed" could not be read; no save while set
    std::set<std::string> readded;              // ids added while already locked on disk
    std::map<std::string, std::string> queued;  // id -> source path handed to a lock worker
    std::optional<std::string> restored_note;   // the list came from "vault.sealed.bak"
    std::set<std::string> unlocking;            // ids being unlocked for good
    std::set<std::string> unlocking_at_lock;    // ids unlocking when a session lock sealed back
};

// "--lock" results gathered until a short quiet time has passed, then shown in one box.
struct LockResultBatch {
    std::vector<std::string> done;                             // display names
    std::vector<std::pair<std::string, std::string>> refused;  // (path as given, reason)
    std::uint64_t generation = 0;                              // reports received so far
};

struct VaultPart {
    Locked<VaultState> state;
    // "Kelvaris stopped while it was locking …" texts from the start; emptied when the page saw them.
    Locked<std::vector<std::string>> interrupted_locks;
    Locked<LockResultBatch> lock_results;
};

}  // namespace kelvaris::core
