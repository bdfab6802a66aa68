#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "vault/page.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// The kinds the page can draw; fewer than those that count as pictures.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPictureTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"avif", "image/avif"},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string_view> mime_type(std::string_view name) {
    const std::string lowered = lower(name);
    const std::size_t dot = lowered.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view extension = std::string_view(lowered).substr(dot + 1);
    for (const auto& [known, type] : kPictureTypes) {
        if (extension == known) return type;
    }
    return std::nullopt;
}

bool qualifies(const core::Entry& entry) {
    return thumbnail_kind(entry) && entry.size <= kMaxThumbnailBytes;
}

// Removes the folder and what is in it when the preview is done, whatever became of it.
class TempFolder {
  public:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { (void)krvault::remove_tree(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The plain copy's bytes, zeroed when dropped; none when it is larger than a preview may be.
Expected<std::optional<crypto::SecretBytes>, std::string> read_plain(const fs::path& file) {
    auto opened = krvault::File::open_read(file);
    if (!opened) return unexpected(opened.error().message());
    auto size = opened->size();
    if (!size) return unexpected(krvault::map_io_error(file, size.error()).message());
    if (*size > kMaxThumbnailBytes) return std::optional<crypto::SecretBytes>{};
    crypto::SecretBytes bytes(static_cast<std::size_t>(*size));
    auto read = opened->read_up_to(bytes);
    if (!read) return unexpected(krvault::map_io_error(file, read.error()).message());
    bytes.resize(*read);
    return std::optional<crypto::SecretBytes>(std::move(bytes));
}

}  // namespace

bool thumbnail_kind(const core::Entry& entry) {
    return entry.kind == core::EntryKind::file && mime_type(entry.name).has_value();
}

Expected<std::optional<std::string>, std::string> make_thumbnail(const fs::path& local_data_dir,
                                                                 const core::Entry& entry,
                                                                 const crypto::Key32& key) {
    if (!qualifies(entry)) return std::optional<std::string>{};
    // Removed before this returns, with anything written into it.
    const TempFolder folder(local_data_dir / "session" / (".thumb-" + crypto::random_hex(8)));
    if (auto made = krvault::make_dirs(folder.path()); !made)
        return unexpected(krvault::map_io_error(folder.path(), made.error()).message());
    auto plain = krvault::decrypt_to(key, entry.path, folder.path());
    if (!plain) return unexpected(plain.error().message());
    auto bytes = read_plain(*plain);
    if (!bytes) return unexpected(std::move(bytes).error());
    // The list said it fits; a plain copy that does not gets no preview.
    if (!*bytes) return std::optional<std::string>{};
    const std::string_view type = *mime_type(entry.name);
    return std::optional<std::string>("data:" + std::string(type) + ";base64," +
                                      codec::base64_encode(**bytes));
}

}  // namespace kelvaris::vault
