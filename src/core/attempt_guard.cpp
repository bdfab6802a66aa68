#include "core/attempt_guard.hpp"

#include <mutex>

#include "core/credentials.hpp"
#include "krvault/atomic_file.hpp"

namespace kelvaris::core {

void save_guard(Core& core) {
    // The copy is taken inside the writers' lock, so the last save to write holds the newest
    // guard: each charge saves after it changed the guard.
    const std::lock_guard writing(core.unlock.guard_writes);
    const Guard copy = core.unlock.attempt_guard.get();
    const std::string text = write_guard(copy);
    // Either copy alone keeps the count across a restart; start-up takes the larger of each field.
    (void)krvault::write_atomic(core.data_dir / kGuardFileName, crypto::as_bytes(text));
    (void)store_credential(*core.services.credentials, kAttemptGuardEntry, crypto::as_bytes(text));
}

void reset_guards(Core& core) {
    core.unlock.attempt_guard.set(Guard{});
    core.unlock.face_guard.set(Guard{});
    save_guard(core);
}

}  // namespace kelvaris::core
