// "safe.json" on disk: replaced whole by write_atomic, read within the state-file bound and never
// through a link or a FIFO.
#include <cerrno>
#include <string>

#include "core/atomic_file.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"
#include "safe/keys.hpp"

namespace kelvaris::safe {

SafeResult<void> write_safe_header(const std::filesystem::path& folder, const core::Header& header) {
    const std::string text = header_json(header);
    auto written = krvault::write_atomic(folder / kHeaderFile, crypto::as_bytes(text));
    if (!written) return fail(SafeError::io(written.error().message()));
    return {};
}

SafeResult<core::Header> read_safe_header(const std::filesystem::path& folder) {
    auto read = core::read_whole_file(folder / kHeaderFile, krvault::Follow::never);
    if (!read) return fail(SafeError::unreadable("safe.json: " + read.error().message()));
    if (!*read) {
        const std::error_code missing(ENOENT, std::system_category());
        return fail(SafeError::unreadable("safe.json: " + missing.message()));
    }
    return parse_header(**read);
}

bool safe_json_exists(const std::filesystem::path& folder) {
    // Anything in that name counts, a link or a folder too: reading it then says what is wrong,
    // and a Safe that cannot be read is never taken for no Safe at all.
    const auto status = krvault::path_status(folder / kHeaderFile, krvault::Follow::never);
    if (status) return true;
    return status.error() != std::errc::no_such_file_or_directory &&
           status.error() != std::errc::not_a_directory;
}

}  // namespace kelvaris::safe
