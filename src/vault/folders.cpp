#include "vault/opened.hpp"

namespace kelvaris::vault {

Expected<std::filesystem::path, std::string> vault_folder(const std::filesystem::path& local_data_dir,
                                                          std::string_view which) {
    return local_data_dir / which;
}

std::mutex& kept_folder_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace kelvaris::vault
