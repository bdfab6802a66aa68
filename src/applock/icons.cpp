/*
 * Turns executable paths into icon answers through the shared cache in core.applock.icons. A
 * request trims the path to its key and returns a stored result at once. Otherwise it starts one
 * detached worker per key and waits on the condition variable until the key is stored or the
 * deadline passes. The worker extracts without the lock, then under it moves the key from pending
 * to the cache, evicts, and wakes every waiter.
 */
#include "applock/icons.hpp"

#include <unicode/uchar.h>

#include <system_error>
#include <thread>
#include <utility>

#include "applock/icon_image.hpp"
#include "base/utf8.hpp"
#include "krvault/io.hpp"

namespace kelvaris::applock {
namespace {

// ICU's White_Space property, so no-break and ideographic spaces count too.
bool is_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The worker's body: extracts, then stores the result, evicts the oldest beyond the limit and
// wakes every waiting request.
void extract_and_store(const std::shared_ptr<core::Core>& core, const std::string& key) {
    std::optional<std::string> answer;
    try {
        answer = extract_app_icon(core->services.app_info.get(), key);
    } catch (const std::exception&) {
        answer.reset();  // a failed extraction is an icon-less path, like any other failure
    }
    auto& icons = core->applock.icons;
    std::lock_guard lock(icons.mutex);
    icons.pending.erase(key);
    // A key stored again keeps its place in order, so eviction goes by first store.
    if (icons.cache.insert_or_assign(key, std::move(answer)).second) icons.order.push_back(key);
    while (icons.order.size() > kMaxCachedIcons) {
        icons.cache.erase(icons.order.front());
        icons.order.pop_front();
    }
    icons.stored.notify_all();
}

}  // namespace

std::string icon_key(std::string_view path) {
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t next = begin;
        const auto c = utf8::next_code_point(path, next);
        if (!c || !is_space(*c)) break;
        begin = next;
    }
    std::size_t end = path.size();
    while (end > begin) {
        // Steps back over continuation bytes to the start of the last code point, and a malformed
        // one ends the trim; " /usr/bin/x" followed by an ideographic space keys as "/usr/bin/x".
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const auto c = utf8::next_code_point(path, next);
        if (!c || next != end || !is_space(*c)) break;
        end = start;
    }
    return std::string(path.substr(begin, end - begin));
}

std::optional<std::string> resolve_app_icon(core::Core& core, std::string_view path,
                                            std::chrono::milliseconds wait) {
    const std::string key = icon_key(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto& icons = core.applock.icons;
    std::unique_lock lock(icons.mutex);
    if (const auto found = icons.cache.find(key); found != icons.cache.end()) return found->second;
    if (!icons.pending.count(key)) {
        // A ninth distinct key while eight are pending gets none and caches nothing.
        if (icons.pending.size() >= kMaxIconExtractions) return std::nullopt;
        icons.pending.insert(key);
        try {
            // The worker holds a shared pointer to the core, which must be owned by one, so the
            // core outlives a wait that was given up.
            std::thread(extract_and_store, core.shared_from_this(), key).detach();
        } catch (const std::system_error&) {
            // Left pending, every later request for the path would wait out its time.
            icons.pending.erase(key);
            return std::nullopt;
        }
    }
    // The deadline was taken before the lock, so waiting for the lock counts against the wait.
    icons.stored.wait_until(lock, deadline, [&] { return icons.cache.count(key) > 0; });
    if (const auto found = icons.cache.find(key); found != icons.cache.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> extract_app_icon(platform::AppInfo* app_info, const std::string& path) {
    if (!app_info || path.empty() || path.size() > kMaxIconPathBytes || path.front() != '/')
        return std::nullopt;
    const auto status = krvault::path_status(path, krvault::Follow::never);
    if (!status || status->type != krvault::FileType::regular) return std::nullopt;
    const auto image = app_info->icon(path);
    if (!image) return std::nullopt;
    return icon_answer(*image);
}

}  // namespace kelvaris::applock
