// Which challenges may be answered now, and with what.
#include <algorithm>

#include "core/challenges.hpp"
#include "core/data_files.hpp"
#include "krvault/io.hpp"
#include "protect/protect.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

std::optional<VerifyResult> check_challenge_shown(core::Core& core, std::string_view id) {
    const bool main = core.unlock.challenges.with([&](const core::ChallengeMap& map) {
        const auto challenge = core::challenge_by_id(map, id);
        return challenge && challenge->kind.type == core::ChallengeKind::Type::main;
    });
    // A main challenge answered behind the user's back would unlock a window no one sees.
    if (main && !protect::main_window_shown(core)) return verify_refusal("notShown");
    return std::nullopt;
}

std::vector<std::string> available_methods(core::Core& core) {
    const auto switches = core.setup.settings.read([](const core::Settings& s) { return s.methods; });
    const bool key_in_memory =
        core.unlock.vault_key.with([](const std::optional<crypto::Key32>& key) { return key.has_value(); });
    const bool os_available =
        core.unlock.os_verifier.read([](const core::OsVerifier& os) { return os.available; });
    std::vector<std::string> methods;
    // Face and the OS check unwrap nothing, so they can only answer while the vault key is here.
    if (switches.face && key_in_memory &&
        krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value())
        methods.emplace_back("face");
    if (switches.os && os_available && key_in_memory) methods.emplace_back("os");
    if (switches.pin) methods.emplace_back("pin");
    methods.emplace_back("recovery");
    return methods;
}

bool method_enabled(core::Core& core, std::string_view method) {
    const auto methods = available_methods(core);
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

}  // namespace kelvaris::unlock
