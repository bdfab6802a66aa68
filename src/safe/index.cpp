// Placeholder: replaced by the real implementation.
#include "safe/index.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

crypto::SecretString write_index_json(const core::Index& index) {
    std::abort();
}
Expected<core::Index, std::string> parse_index_json(std::string_view text) {
    std::abort();
}
void write_interrupted_field(crypto::SecretString& out, const std::vector<core::Interrupted>& interrupted) {
    std::abort();
}
void write_left_field(crypto::SecretString& out, const std::optional<core::Left>& left) {
    std::abort();
}
void write_media_field(crypto::SecretString& out, core::Media media) {
    std::abort();
}
std::string_view media_word(core::Media media) {
    std::abort();
}
ParsedIndex parse_index(std::span<const std::uint8_t, 32> key, const std::filesystem::path& path) {
    std::abort();
}
SafeResult<void> save_index(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> key,
                            const core::Index& index) {
    std::abort();
}
SafeResult<std::optional<core::Index>> load_index(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t, 32> key) {
    std::abort();
}
SafeResult<void> write_next_index(std::span<const std::uint8_t, 32> key, const core::Index& index,
                                  const std::filesystem::path& path) {
    std::abort();
}

}  // namespace kelvaris::safe
