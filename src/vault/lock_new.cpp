// Locking what is new in a listed item: a plain twin beside a locked file becomes an item of its
// own; a folder is locked again in place, which leaves its locked files alone.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/access.hpp"
#include "core/startup_threads.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJobLabel = "Locking new files in a folder";

// What the folder's worker owns. Released in this order when it ends: the job, the key.
struct LockNewInput {
    std::shared_ptr<core::Core> core;
    std::string id;
    fs::path folder;
    std::optional<core::JobGuard> job;
    crypto::Key32 key;
};

void run_lock_new_worker(LockNewInput input) {
    core::Core& core = *input.core;
    core::wait_for_temp_sweep(*core.jobs.temp_sweep_done, *core.services.clock);
    ProgressEmitter emitter(core, input.id);
    const auto locked = lock_folder_in_place(input.key, input.folder, input.id, emitter.folder_sink());

    core.vault.state.with([&](core::VaultState& state) {
        state.busy.erase(input.id);
        if (!locked) {
            state.errors[input.id] = locked.error();
        } else {
            for (core::Entry& entry : state.entries) {
                if (entry.id != input.id) continue;
                entry.file_count = locked->entry.file_count;
                entry.not_locked = locked->entry.not_locked;
                entry.pending.reset();
                break;
            }
            if (locked->lines.empty()) {
                state.errors.erase(input.id);
            } else {
                state.errors[input.id] = not_locked_summary("locked", locked->lines);
            }
        }
        // The list shows the outcome either way; a failed save is written by the next one.
        (void)save_vault_list(state, core.data_dir, input.key);
    });
    core.services.shell->emit_all("vault://changed", nullptr);
    input.job.reset();
    input.key = crypto::Key32{};
}

}  // namespace

Expected<void, std::string> lock_new(core::Core& core, std::string_view id) {
    auto entry = find_vault_entry(core, id);
    if (!entry) return unexpected(std::move(entry.error()));

    if (entry->kind == core::EntryKind::file) {
        const auto twin = find_plain_twin(*entry);
        if (!twin) return unexpected("Nothing next to “" + entry->name + "” needs locking.");
        return add_to_vault(core, {twin->string()});
    }

    std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) return unexpected(std::string(core::kNoVaultKey));
    // The busy test and the mark in one hold: of two requests at once, one starts a worker.
    const bool marked = core.vault.state.with(
        [&](core::VaultState& state) { return state.busy.insert(std::string(id)).second; });
    if (!marked) return {};
    const auto unmark = [&] {
        core.vault.state.with([&](core::VaultState& state) { state.busy.erase(std::string(id)); });
    };
    auto job = core::begin_job(core.jobs.registry, kJobLabel);
    if (!job) {
        unmark();
        return unexpected(std::move(job.error()));
    }
    core.services.shell->emit_all("vault://changed", nullptr);

    auto input = std::make_shared<LockNewInput>();
    input->core = core.shared_from_this();
    input->id = std::string(id);
    input->folder = fs::path(entry->path);
    input->job = std::move(*job);
    input->key = *key;
    key.reset();
    try {
        std::thread([input] { run_lock_new_worker(std::move(*input)); }).detach();
    } catch (const std::system_error& error) {
        unmark();
        input->job.reset();
        input->key = crypto::Key32{};
        std::fprintf(stderr, "vault: the worker for new files did not start: %s\n", error.what());
        core.services.shell->emit_all("vault://changed", nullptr);
        return unexpected("Kelvaris could not start locking: " + std::string(error.what()));
    }
    return {};
}

}  // namespace kelvaris::vault
