// Placeholder: replaced by the real implementation.
#include "safe/setup.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

SafeResult<core::PendingSetup*> current_setup(core::SafeInner& inner, std::uint64_t now) {
    std::abort();
}
SafeResult<core::PendingSetup*> setup_for_change(core::SafeInner& inner, std::uint64_t now) {
    std::abort();
}
void drop_pending_setup(core::SafeInner& inner) {
    std::abort();
}
void remember_dropped_entry(core::SafeInner& inner, std::string_view entry, bool reset) {
    std::abort();
}
Expected<crypto::SecretString, std::string> seal_setup(core::Core& core, const SafeSecrets& secrets) {
    std::abort();
}
crypto::SecretString safe_kit_text(const core::Kit& kit, std::string_view entry) {
    std::abort();
}
crypto::SecretString kit_json(const core::Kit& kit) {
    std::abort();
}
SafeResult<core::Kit> read_kit(std::string_view text) {
    std::abort();
}
SafeResult<void> write_recovery_kit(core::Core& core, const std::filesystem::path& destination,
                                    std::uint64_t now) {
    std::abort();
}
bool safe_files_present(const std::filesystem::path& folder) {
    std::abort();
}
Expected<crypto::SecretString, std::string> read_kit_file(const std::filesystem::path& path) {
    std::abort();
}
Expected<Enrolment, std::string> recover_safe(core::Core& core, std::string_view kit_text,
                                              std::string_view recovery_code, std::string_view totp_code) {
    std::abort();
}

}  // namespace kelvaris::safe
