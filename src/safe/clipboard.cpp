#include "safe/clipboard.hpp"

#include <pthread.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/hash.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::string_view kNoClipboard = "the clipboard is not available";
constexpr std::string_view kClipboardError = "Unknown error while interacting with the clipboard: ";
constexpr std::string_view kNoClearLater =
    "The copy could not be set to clear itself in 20 seconds, so it was taken off the clipboard.";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 32> digest_of(std::string_view text) {
    return crypto::sha256(bytes_of(text));
}

// Forgets the last copy when it is still this one. Called under the clipboard lock.
void forget_copy(core::SafeState& safe, std::uint64_t generation) {
    safe.last_copy.with([&](std::optional<core::CopiedText>& last) {
        if (last && last->generation == generation) last.reset();
    });
}

// A copy's clear, once its 20 s are over, on the main thread: the clipboard is cleared only when
// no newer copy was made and it still holds the copied text byte for byte. The check is made when
// the read answers, so a copy made while another program was still answering is seen.
void clear_if_unchanged(core::Core& core, std::uint64_t generation,
                        std::shared_ptr<const crypto::SecretString> copied) {
    const auto clipboard = core.safe.clipboard.get();
    if (!clipboard) {
        core.safe.clipboard.with([&](auto&) { forget_copy(core.safe, generation); });
        return;
    }
    clipboard->read_text([weak = core.weak_from_this(), generation,
                          copied = std::move(copied)](std::optional<crypto::SecretString> read) {
        const auto alive = weak.lock();
        if (!alive) return;
        core::SafeState& safe = alive->safe;
        safe.clipboard.with([&](const std::shared_ptr<platform::Clipboard>& handle) {
            if (handle && read && safe.copy_counter.load() == generation &&
                crypto::constant_time_equal(bytes_of(read->view()), bytes_of(copied->view()))) {
                handle->clear();
            }
            forget_copy(safe, generation);
        });
    });
}

// The clear thread: sleeps on the program's clock, then hands the check to the main thread. It
// never keeps Core alive; the program's end makes it a no-op, as the rule at exit takes over.
void clear_later(std::weak_ptr<core::Core> weak, std::shared_ptr<platform::Clock> clock,
                 std::uint64_t generation, crypto::SecretString text) {
    ::pthread_setname_np(::pthread_self(), "kelvaris-clip");
    clock->sleep_for(kClipboardClearDelay);
    auto copied = std::make_shared<const crypto::SecretString>(std::move(text));
    const auto core = weak.lock();
    if (!core || core->jobs.stopping.load()) return;
    if (const auto& shell = core->services.shell) {
        (void)shell->post([weak, generation, copied] {
            if (const auto alive = weak.lock()) clear_if_unchanged(*alive, generation, copied);
        });
    }
}

// The rule at exit, on the main thread.
void clear_last_copy(core::Core& core) {
    core::SafeState& safe = core.safe;
    std::shared_ptr<platform::Clipboard> clipboard;
    std::optional<core::CopiedText> last;
    safe.clipboard.with([&](const std::shared_ptr<platform::Clipboard>& handle) {
        last = safe.last_copy.exchange(std::nullopt);
        clipboard = handle;
    });
    if (!last || last->generation != safe.copy_counter.load() || !clipboard) return;
    clipboard->read_text([weak = core.weak_from_this(), generation = last->generation,
                          digest = last->digest](std::optional<crypto::SecretString> read) {
        const auto alive = weak.lock();
        if (!alive || !read) return;
        const auto read_digest = digest_of(read->view());
        alive->safe.clipboard.with([&](const std::shared_ptr<platform::Clipboard>& handle) {
            if (handle && alive->safe.copy_counter.load() == generation &&
                crypto::constant_time_equal(read_digest, digest)) {
                handle->clear();
            }
        });
    });
}

}  // namespace

Expected<void, std::string> copy_to_clipboard(core::Core& core, crypto::SecretString text) {
    core::SafeState& safe = core.safe;
    const auto copied = safe.clipboard.with(
        [&](const std::shared_ptr<platform::Clipboard>& handle) -> Expected<std::uint64_t, std::string> {
            if (!handle) return unexpected(std::string(kNoClipboard));
            if (auto put = handle->put_secret_text(text.view()); !put) {
                return unexpected(std::string(kClipboardError) + put.error());
            }
            const std::uint64_t generation = safe.copy_counter.fetch_add(1) + 1;
            const core::CopiedText last{generation, digest_of(text.view())};
            safe.last_copy.set(last);
            return generation;
        });
    if (!copied) return unexpected(copied.error());

    const std::uint64_t generation = *copied;
    bool clears_later = false;
    if (const auto clock = core.services.clock; clock && core.services.shell) {
        try {
            std::thread(clear_later, core.weak_from_this(), clock, generation, std::move(text)).detach();
            clears_later = true;
        } catch (const std::system_error&) {
        }
    }
    if (!clears_later) {
        // Nothing would clear it later: a password left on the clipboard for good is worse than a
        // copy that failed, so it comes off at once.
        safe.clipboard.with([&](const std::shared_ptr<platform::Clipboard>& handle) {
            if (handle && safe.copy_counter.load() == generation) handle->clear();
            forget_copy(safe, generation);
        });
        return unexpected(std::string(kNoClearLater));
    }
    return {};
}

void clear_clipboard_at_exit(core::Core& core) {
    const auto& shell = core.services.shell;
    if (!shell || shell->on_main_thread()) {
        clear_last_copy(core);
        return;
    }
    (void)shell->post([weak = core.weak_from_this()] {
        if (const auto alive = weak.lock()) clear_last_copy(*alive);
    });
}

}  // namespace kelvaris::safe
