// "Open my Safe": a sealed setup becomes a Safe on disk and opens. A new Safe gets an empty index,
// its gate and its header. A re-set after a recovery switches the Safe to the new key so that one
// key always works: the journal of previous keys, the marked index under the new key, the gate,
// and last the header (from then on the new answers open it); the opening under the new key then
// commits and re-keys the files.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/sealed_file.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"
#include "safe/gate.hpp"
#include "safe/index.hpp"
#include "safe/keys.hpp"
#include "safe/open.hpp"
#include "safe/setup.hpp"
#include "safe/status.hpp"
#include "safe/throttle.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRekeyStopped =
    "Your new levels, kit, code and authenticator entry are in place, but re-encrypting the Safe stopped. "
    "Open "
    "the Safe with the NEW ones: Kelvaris then carries on with the re-encryption.";

// What the pending setup gives the file work; copies that wipe themselves.
struct Taken {
    Gate gate;
    std::string entry;
    std::optional<std::string> old_entry;  // a recovery's: the entry the user may now delete
    crypto::Key32 key;
    bool reset = false;
    std::optional<crypto::Key32> old_key;
    core::Header header;
};

// How the file work ended: the index to open with, or the re-keying's error after the new header
// took effect (the task got to the end either way).
struct Finished {
    std::optional<core::Index> index;
    std::optional<SafeError> rekey_error;
};

SafeResult<void> io_result(const Expected<void, std::error_code>& written) {
    if (!written) return fail(SafeError::io(written.error().message()));
    return {};
}

SafeResult<Finished> write_new_safe(core::SafeState& state, const Taken& taken, const DeviceKey& device) {
    core::Index index;
    if (auto saved = save_index(state.folder, taken.key.span(), index); !saved) return fail(saved.error());
    if (auto written = write_gate(state.folder, second_half(device), taken.gate); !written)
        return fail(written.error());
    if (auto written = write_safe_header(state.folder, taken.header); !written) return fail(written.error());
    return Finished{std::move(index), std::nullopt};
}

SafeResult<Finished> write_reset(core::SafeState& state, const Taken& taken, const DeviceKey& device,
                                 std::uint64_t now) {
    const fs::path& folder = state.folder;
    const crypto::Key32& old_key = *taken.old_key;
    // Under the recovered key first: this also finishes whatever an earlier re-set left.
    auto opened = open_store(state, old_key, now);
    if (!opened) return fail(std::move(opened).error());
    core::Index index = std::move(*opened);
    for (core::Item& item : index.items)
        for (core::FileRec& file : item.files) file.rotating_to = crypto::random_hex(16);

    std::optional<crypto::SecretBytes> previous;
    if (auto read = core::read_sealed_file(folder / kRotateFile, old_key.span(), kRotateContext,
                                           krvault::Follow::never);
        read && *read)
        previous = std::move(**read);
    if (previous) {
        auto kept = io_result(
            core::seal_and_write(folder / kRotatePrevFile, old_key.span(), *previous, kRotateContext));
        if (!kept) return fail(kept.error());
    } else {
        (void)krvault::remove_file(folder / kRotatePrevFile);
    }
    crypto::SecretBytes journal(old_key.span().begin(), old_key.span().end());
    if (previous) journal.insert(journal.end(), previous->begin(), previous->end());
    auto journaled =
        io_result(core::seal_and_write(folder / kRotateFile, taken.key.span(), journal, kRotateContext));
    if (!journaled) return fail(journaled.error());

    if (auto written = write_next_index(taken.key.span(), index, folder / kIndexNextFile); !written)
        return fail(written.error());
    if (auto written = write_gate(folder, second_half(device), taken.gate); !written)
        return fail(written.error());
    // From here the new answers open the Safe.
    if (auto written = write_safe_header(folder, taken.header); !written) return fail(written.error());

    auto reopened = open_store(state, taken.key, now);
    if (!reopened) return Finished{std::nullopt, std::move(reopened).error()};
    return Finished{std::move(*reopened), std::nullopt};
}

// Steps that hold the open lock: the device check, the folder and the files.
SafeResult<Finished> write_files(core::SafeState& state, const Taken& taken, std::uint64_t now) {
    std::lock_guard open_lock(state.open_lock);
    auto device = get_or_create_device_key(*state.keychain);
    if (!device) return fail(std::move(device).error());
    const auto check = device_check_value(first_half(*device));
    const auto sealed_check = decode_device_check(taken.header.device_check);
    if (sealed_check.size() != check.size() || !std::equal(check.begin(), check.end(), sealed_check.begin()))
        return fail(SafeError::keychain("the keychain's device key changed during setup"));
    if (auto made = krvault::make_dirs(state.folder / kBlobsFolder); !made)
        return fail(SafeError::io(made.error().message()));
    return taken.reset ? write_reset(state, taken, *device, now) : write_new_safe(state, taken, *device);
}

}  // namespace

Expected<void, std::string> finish_setup(core::Core& core) {
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();

    std::uint64_t generation = 0;
    auto taken = state.inner.with([&](core::SafeInner& inner) -> Expected<Taken, std::string> {
        generation = inner.generation;
        auto pending = setup_for_change(inner, now);
        if (!pending) return unexpected(pending.error().text());
        const core::PendingSetup& setup = **pending;
        if (!setup.sealed) return unexpected(SafeError::not_set_up().text());
        if (!setup.kit_saved) return unexpected(std::string("Save the recovery kit first."));
        if (setup.reset && !setup.old_safe_key) return unexpected(SafeError::not_set_up().text());
        Taken out;
        out.gate.totp_secret = codec::base64_encode_secret(setup.secret);
        out.gate.last_step = setup.confirmed_step;
        out.entry = authenticator_entry_name(setup.secret);
        out.gate.entry = out.entry;
        out.old_entry = setup.old_entry;
        out.key = setup.safe_key;
        out.reset = setup.reset;
        out.old_key = setup.old_safe_key;
        out.header = setup.sealed->first;
        inner.finishing = setup.reset ? core::Finishing::recovery : core::Finishing::setup;
        return out;
    });
    if (!taken) return unexpected(std::move(taken).error());

    auto finished = write_files(state, *taken, now);

    bool save_throttle = false;
    bool installed = false;
    Expected<void, std::string> outcome =
        state.inner.with([&](core::SafeInner& inner) -> Expected<void, std::string> {
            inner.finishing = core::Finishing::none;
            if (!finished) {
                // A lock meanwhile dropped the setup without a notice: give it now.
                if (!inner.pending) remember_dropped_entry(inner, taken->entry, taken->reset);
                return unexpected(finished.error().text());
            }
            inner.dropped.reset();
            inner.dropped_entries.clear();
            // After a recovery the old authenticator entry is one the user no longer needs.
            if (taken->reset && taken->old_entry) remember_dropped_entry(inner, *taken->old_entry, true);
            if (finished->rekey_error) {
                inner.pending.reset();
                return unexpected(std::string(kRekeyStopped) + " (" + finished->rekey_error->text() + ")");
            }
            inner.throttle = core::Throttle{};
            save_throttle = true;
            if (inner.generation == generation) {
                inner.pending.reset();
                inner.attempt.reset();
                ++inner.generation;
                core::SafeSession session;
                session.index = std::move(*finished->index);
                session.token = new_session_token();
                session.key = taken->key;
                session.generation = inner.generation;
                inner.session = std::move(session);
                installed = true;
            }
            return {};
        });
    if (installed) state.last_activity = now;
    if (save_throttle) save_safe_throttle(state);
    return outcome;
}

}  // namespace kelvaris::safe
