#include "shell/file_drop.hpp"

#include <glib.h>

#include <memory>

namespace kelvaris::shell {
namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

bool is_this_computer(const gchar* host) {
    if (host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0) return true;
    const gchar* own = g_get_host_name();
    return own != nullptr && g_ascii_strcasecmp(host, own) == 0;
}

// The path a line names; empty when it names no file of this computer.
std::string path_of(std::string_view line) {
    // Only "file:" is asked about; the scheme is matched without regard to case, as URIs are.
    if (line.size() < 5 || g_ascii_strncasecmp(line.data(), "file:", 5) != 0) return {};
    const std::string uri(line);
    gchar* host_out = nullptr;
    GText path(g_filename_from_uri(uri.c_str(), &host_out, nullptr));
    GText host(host_out);
    if (!path || !is_this_computer(host.get())) return {};
    const std::string_view name(path.get());
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return {};
    return std::string(name);
}

}  // namespace

DroppedFiles read_dropped_uri_list(std::string_view uri_list) {
    DroppedFiles dropped;
    if (uri_list.size() > kMaxUriListBytes) {
        dropped.too_large = true;
        return dropped;
    }
    std::size_t bytes = 0;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        std::string_view line = uri_list.substr(0, end);
        uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::string path = path_of(line);
        if (path.empty()) {
            ++dropped.skipped;
            continue;
        }
        // Past a bound, every later file is left out too: the page gets the first ones.
        if (dropped.left_out > 0 || dropped.paths.size() >= kMaxDroppedPaths ||
            bytes + path.size() > kMaxDroppedBytes) {
            ++dropped.left_out;
            continue;
        }
        bytes += path.size();
        dropped.paths.push_back(std::move(path));
    }
    return dropped;
}

Json dropped_files_payload(const std::vector<std::string>& paths) {
    return Json{{"paths", paths}};
}

}  // namespace kelvaris::shell
