#include "vault/opened.hpp"

namespace kelvaris::vault {

bool repair_interrupted_saves(std::vector<core::Entry>&, const crypto::Key32&, const std::filesystem::path&,
                              const std::set<std::string>*) {
    return false;
}

}  // namespace kelvaris::vault
