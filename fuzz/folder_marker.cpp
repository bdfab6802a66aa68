// The folder marker ".kelvaris": read_folder_marker on a file in the scratch folder holding the
// input, and write_folder_marker.
//
// Holds: a marker that reads, written again with its file count, reads back as version 1 with
// the same count and a time no earlier than before the write.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "krvault/folder.hpp"
#include "support.hpp"

namespace {

using kelvaris::fuzz::expect;

std::uint64_t now_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = kelvaris::fuzz::scratch_dir();
    kelvaris::fuzz::write_file(folder / krvault::kFolderMarkerName, {data, size});
    const auto marker = krvault::read_folder_marker(folder);
    if (!marker) return 0;

    const std::uint64_t before = now_seconds();
    expect(krvault::write_folder_marker(folder, marker->file_count).has_value(), "a marker is written");
    const auto written = krvault::read_folder_marker(folder);
    expect(written && written->version == 1 && written->file_count == marker->file_count &&
               written->locked_at >= before,
           "a written marker reads back");
    return 0;
}
