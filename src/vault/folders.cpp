#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "krvault/io.hpp"
#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "“" + path.string() + "”";
}

// A copy kept in a folder someone else controls could be read or swapped by them, and a link
// could send copies to a place a cleaner empties: only a plain folder of this user will do.
Expected<void, std::string> check_own_folder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return unexpected("Kelvaris could not look at the folder " + quoted(folder) + ": " +
                          std::error_code(errno, std::generic_category()).message());
    }
    if (S_ISLNK(info.st_mode)) {
        return unexpected("The folder " + quoted(folder) +
                          " is a link; Kelvaris keeps opened copies only in a folder of its own.");
    }
    if (!S_ISDIR(info.st_mode))
        return unexpected(quoted(folder) + " is not a folder, so Kelvaris cannot keep opened copies there.");
    if (info.st_uid != ::geteuid()) {
        return unexpected(
            "The folder " + quoted(folder) +
            " belongs to another user; Kelvaris keeps opened copies only in a folder of its own.");
    }
    return {};
}

}  // namespace

Expected<fs::path, std::string> vault_folder(const fs::path& local_data_dir, std::string_view which) {
    const fs::path folder = local_data_dir / which;
    if (!krvault::path_status(folder, krvault::Follow::never)) {
        if (auto made = krvault::make_dirs(folder); !made)
            return unexpected("Kelvaris could not make the folder " + quoted(folder) + ": " +
                              made.error().message());
    }
    // Looked at after making it too: something else may have put a link there meanwhile.
    if (auto own = check_own_folder(folder); !own) return unexpected(std::move(own).error());
    return folder;
}

std::mutex& kept_folder_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace kelvaris::vault
