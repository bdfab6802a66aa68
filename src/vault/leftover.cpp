#include "vault/opened.hpp"

namespace kelvaris::vault {

void clear_session_temp_files(const std::filesystem::path&) {}
std::uint64_t recover_leftover_session(const std::filesystem::path&, const std::vector<core::Entry>*,
                                       const crypto::Key32*) {
    return 0;
}

}  // namespace kelvaris::vault
