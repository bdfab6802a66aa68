#include "core/access.hpp"

#include "core/meta.hpp"

namespace kelvaris::core {

Expected<void, std::string> require_unlocked(const Core& core) {
    if (!is_setup_done(core.setup.setup_meta) || !core.unlock.unlocked.load())
        return unexpected(std::string(kLockedRefusal));
    return {};
}

}  // namespace kelvaris::core
