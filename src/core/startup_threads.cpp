#include "core/startup_threads.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "krvault/error.hpp"
#include "krvault/key.hpp"

namespace kelvaris::core {

bool is_well_formed_wrap(std::span<const std::uint8_t> bytes) {
    return krvault::check_wrapped_key(bytes).has_value();
}

void sync_recovery_mirror(const std::filesystem::path& recovery_file, platform::CredentialStore& store) {
    auto read = read_whole_file(recovery_file);
    if (!read || !*read) return;
    const std::string& text = **read;
    const std::span<const std::uint8_t> file_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                   text.size());
    if (!is_well_formed_wrap(file_bytes)) {
        std::fprintf(stderr, "recovery data: %s is damaged; the keychain copy is kept\n",
                     recovery_file.filename().c_str());
        return;
    }
    auto mirror = load_keychain_recovery_wrap(store);
    if (mirror && *mirror && std::ranges::equal(**mirror, file_bytes)) return;
    mirror_recovery_wrap(store, file_bytes);
}

void sweep_temp_files(const std::vector<std::filesystem::path>& folders, std::atomic<bool>& done,
                      const TempFileRemover& remove) {
    for (const auto& folder : folders) remove(folder);
    done.store(true);
}

void wait_for_temp_sweep(const std::atomic<bool>& done, platform::Clock& clock) {
    using namespace std::chrono_literals;
    const auto started = clock.monotonic();
    while (!done.load()) {
        if (clock.monotonic() - started >= 120s) return;
        clock.sleep_for(20ms);
    }
}

}  // namespace kelvaris::core
