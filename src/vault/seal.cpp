#include "vault/opened.hpp"

namespace kelvaris::vault {

SealOutcome seal_opened_item(const SealContext&, const core::Entry&, core::OpenedItem&) {
    return {};
}
Expected<std::filesystem::path, std::string> seal_plain_copy(const crypto::Key32&,
                                                             const std::filesystem::path&, std::string_view,
                                                             const std::filesystem::path& target, bool) {
    return target;
}
std::optional<std::filesystem::path> keep_copy(const std::filesystem::path&, std::string_view,
                                               const std::filesystem::path&, const std::filesystem::path&) {
    return std::nullopt;
}
void apply_seal_outcome(core::VaultState&, const std::string&, const SealOutcome&) {}
std::uint64_t keep_unsaved_copies(const std::filesystem::path&,
                                  const std::function<bool(std::string_view)>&) {
    return 0;
}

}  // namespace kelvaris::vault
