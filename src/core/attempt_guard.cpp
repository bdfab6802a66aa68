#include "core/attempt_guard.hpp"

#include "core/atomic_file.hpp"
#include "core/credentials.hpp"

namespace kelvaris::core {

void save_guard(Core& core) {
    const Guard copy = core.unlock.attempt_guard.get();
    const std::string text = write_guard(copy);
    // Either copy alone keeps the count across a restart; start-up takes the larger of each field.
    (void)write_atomic(core.data_dir / kGuardFileName, crypto::as_bytes(text));
    (void)store_credential(*core.services.credentials, kAttemptGuardEntry, crypto::as_bytes(text));
}

void reset_guards(Core& core) {
    core.unlock.attempt_guard.set(Guard{});
    core.unlock.face_guard.set(Guard{});
    save_guard(core);
}

}  // namespace kelvaris::core
