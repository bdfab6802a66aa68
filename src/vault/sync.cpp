#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

// Placeholders until sealing back lands: no item can be opened yet.
SyncReport sync_opened_items(core::Core&) {
    return {};
}
std::optional<core::OpenedItem> seal_and_close_item(core::Core&, const crypto::Key32&, const core::Entry&,
                                                    core::OpenedItem, SyncReport&, SealOutcome&) {
    return std::nullopt;
}
SyncReport finish_opened_item(core::Core&, const crypto::Key32&, const std::string&, core::OpenedItem) {
    return {};
}
void emit_sync_report(core::Core&, const SyncReport&) {}
void emit_item_sync_report(core::Core&, std::uint64_t, std::uint64_t, std::string_view, std::string_view) {}

std::vector<commands::Command> relock_commands() {
    return {};
}

}  // namespace kelvaris::vault
