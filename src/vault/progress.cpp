#include <chrono>
#include <utility>

#include "vault/locking.hpp"

namespace kelvaris::vault {

namespace {

constexpr std::chrono::milliseconds kProgressSpacing{80};

}  // namespace

// A second in the past, so that the first event is always sent.
ProgressEmitter::ProgressEmitter(core::Core& core, std::string id)
    : core_(core), id_(std::move(id)), last_(core.services.clock->monotonic() - std::chrono::seconds(1)) {}

void ProgressEmitter::emit(std::uint64_t done, std::uint64_t total, const std::filesystem::path& current,
                           std::uint64_t bytes_done, std::uint64_t bytes_total, bool force) {
    const auto now = core_.services.clock->monotonic();
    // With the last send at 1000 ms, a call at 1050 ms is dropped and one at 1080 ms is sent,
    // since 80 ms is not below the spacing.
    if (!force && std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) < kProgressSpacing)
        return;
    // Dropped calls leave `last_` alone, so a stream of calls still gets one send per spacing.
    last_ = now;
    core_.services.shell->emit_all("vault://progress", shell::Json{{"id", id_},
                                                                   {"done", done},
                                                                   {"total", total},
                                                                   {"current", current.filename().string()},
                                                                   {"bytesDone", bytes_done},
                                                                   {"bytesTotal", bytes_total}});
}

krvault::ProgressSink ProgressEmitter::folder_sink() {
    return [this](const krvault::FolderProgress& progress) {
        emit(progress.index, progress.count, progress.path, progress.bytes_done, progress.bytes_total,
             progress.index == progress.count);
    };
}

}  // namespace kelvaris::vault
