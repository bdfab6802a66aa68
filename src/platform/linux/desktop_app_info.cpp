/*
 * Finds the desktop entry that describes an executable and serves its localised name and its icon.
 * An index is built by scanning every data folder's applications tree, parsing each .desktop file
 * and keying entries by id and by each resolved program. A stamp of every visited folder is kept,
 * and any change found on the next query causes a full rescan under the mutex. Icons are searched
 * in hicolor size folders, then pixmaps, then scalable SVGs. Each is read with a byte cap, decoded
 * by gdk-pixbuf with format and size limits, fitted to at most 256 pixels a side and converted to
 * RGBA.
 */
#include "platform/linux/desktop_app_info.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "krvault/io.hpp"
#include "platform/linux/desktop_entry.hpp"

namespace kelvaris::platform::xdg {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;
constexpr std::uint64_t kMaxIconBytes = 4 * 1024 * 1024;
// Longest side of any icon handed out; anything larger is scaled down to it.
constexpr int kMaxIconSide = 256;
// A raster icon larger than this is refused before it is decoded whole: its pixels alone
// would take 4 MiB, and no application's icon needs them.
constexpr int kMaxDecodedSide = 1024;
// Bounds of one scan, against a folder tree that never ends.
constexpr int kMaxFolderDepth = 4;
// Counted over one whole rebuild, across every data folder and subfolder, because one Scanner
// serves all roots.
constexpr std::size_t kMaxScannedNames = 20000;
// Limits the entries listed in each data folder's hicolor theme.
constexpr std::size_t kMaxThemeFolders = 512;
constexpr const char* kGroup = "Desktop Entry";

// Deleter that drops a GObject reference, so a Ref releases its object when it leaves scope.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// A string GLib allocated, freed with g_free; none for null.
std::optional<std::string> take_string(gchar* text) {
    if (!text) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

// realpath resolves every link and dot segment; it gives none when any part of the path does not
// exist.
std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string copy(resolved);
    std::free(resolved);
    return copy;
}

// The content of a regular file of at most `limit` bytes. Links are resolved first; the
// resolved path must be a regular file, is opened without following a link and without
// blocking (a FIFO put in its place never holds the thread), and must still be the file that
// was examined.
std::optional<std::string> read_examined(const fs::path& path, std::uint64_t limit) {
    const auto resolved = real_path(path.string());
    if (!resolved) return std::nullopt;
    const auto seen = krvault::path_status(*resolved, krvault::Follow::never);
    // A size above the limit is refused here, before anything is opened or read.
    if (!seen || seen->type != krvault::FileType::regular || seen->size > limit) return std::nullopt;
    auto file = krvault::File::open_existing(*resolved, krvault::Follow::never);
    if (!file) return std::nullopt;
    const auto opened = file->status();
    // Compared with the status taken before opening, so a file swapped in between the check and
    // the open is refused.
    if (!opened || opened->type != krvault::FileType::regular || !opened->same_file(*seen))
        return std::nullopt;
    // The size seen is only a hint: the file may grow while it is read.
    std::string content;
    content.reserve(static_cast<std::size_t>(seen->size));
    std::array<std::uint8_t, 16384> buffer;
    for (;;) {
        const auto n = file->read_up_to(buffer);
        if (!n) return std::nullopt;
        // Checked against the bytes actually read, so a file that grew past the limit after it was
        // examined is refused rather than cut short.
        if (content.size() + *n > limit) return std::nullopt;
        content.append(reinterpret_cast<const char*>(buffer.data()), *n);
        // A short read is taken as the end. A 20000-byte file reads 16384 and then 3616 bytes and
        // stops; a file of exactly 16384 bytes needs one more read of 0 bytes.
        if (*n < buffer.size()) break;
    }
    return content;
}

bool is_executable_file(const fs::path& path) {
    struct stat info {};
    // stat follows links. Any one of the owner, group or other execute bits is enough.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// The program an Exec or TryExec names, resolved: an absolute path as it is, a bare name on
// the program folders; then every link undone. None for a relative path or a missing program.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<fs::path>& folders) {
    if (program.empty()) return std::nullopt;
    // A name that holds a slash is a path. "bin/foo" gives none, while "/usr/bin/foo" is only
    // resolved: it must exist, but it is not checked for being executable.
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return std::nullopt;
        return real_path(program);
    }
    // Folders are tried in order, and the first regular file with an execute bit wins.
    for (const auto& folder : folders) {
        const fs::path candidate = folder / program;
        if (is_executable_file(candidate)) return real_path(candidate.string());
    }
    return std::nullopt;
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stripped(std::string text) {
    // g_strstrip trims in place and shifts the text to the front without changing the string's
    // size, so the length is taken again from the terminator. For example, "  Foo " becomes "Foo".
    g_strstrip(text.data());
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// ---- the index of entries -------------------------------------------------------------------

struct Entry {
    std::string id;
    std::string name;
    std::string icon;  // empty: none
    bool no_display = false;
    bool plain = false;                 // Exec starts the program with no options
    std::vector<std::string> programs;  // TryExec's and Exec's, resolved
};

// What a scanned folder looked like, to notice a change.
struct FolderStamp {
    std::string path;
    bool exists = false;
    // Modification time and inode together notice both an edited folder and one replaced by
    // another.
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
    std::uint64_t inode = 0;

    bool operator==(const FolderStamp&) const = default;
};

// A missing path or a non-folder gives exists false with zero fields, so a folder that appears
// later compares unequal.
FolderStamp stamp_of(const fs::path& folder) {
    FolderStamp stamp;
    stamp.path = folder.string();
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        stamp.exists = true;
        stamp.seconds = info.st_mtim.tv_sec;
        stamp.nanos = info.st_mtim.tv_nsec;
        stamp.inode = info.st_ino;
    }
    return stamp;
}

struct Index {
    std::vector<Entry> entries;  // in the order of preference: data folders, then ids
    // Unique keys, because Scanner keeps only the first entry found for each id.
    std::unordered_map<std::string, std::size_t> by_id;
    // Several entries may share a program, for example one entry's TryExec and another's Exec.
    std::unordered_multimap<std::string, std::size_t> by_program;
    // Every visited folder, including missing ones, so the creation of a folder that was absent
    // also triggers a rebuild.
    std::vector<FolderStamp> folders;
};

enum class Parsed { entry, deleted, skipped };

// Reads one entry. `deleted` (Hidden, or a TryExec program that is not installed) still takes
// its id from later folders; `skipped` (unreadable or malformed) does not.
Parsed parse_entry(const std::string& content, const AppInfoOptions& options, Entry& entry) {
    const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_data(file.get(), content.data(), content.size(), G_KEY_FILE_KEEP_TRANSLATIONS,
                                   &error)) {
        g_error_free(error);
        return Parsed::skipped;
    }
    GKeyFile* keys = file.get();
    if (!g_key_file_has_group(keys, kGroup)) return Parsed::skipped;
    // A key that is missing or not a boolean counts as false.
    const auto flag = [&](const char* key) {
        GError* missing = nullptr;
        const bool on = g_key_file_get_boolean(keys, kGroup, key, &missing);
        if (missing) g_error_free(missing);
        return on && !missing;
    };
    const auto text = [&](const char* key) {
        return take_string(g_key_file_get_string(keys, kGroup, key, nullptr));
    };
    // A null locale makes GLib choose by the process's own locale.
    const char* locale = options.locale.empty() ? nullptr : options.locale.c_str();
    const auto localised = [&](const char* key) {
        return take_string(g_key_file_get_locale_string(keys, kGroup, key, locale, nullptr));
    };

    // Checked before Type, so a Hidden file removes its id even when it describes no application.
    if (flag("Hidden")) return Parsed::deleted;
    // A missing Type gives none, which is not equal to "Application", so the file is skipped.
    if (text("Type") != "Application") return Parsed::skipped;
    const auto name = localised("Name");
    if (!name) return Parsed::skipped;
    entry.name = stripped(*name);
    if (entry.name.empty()) return Parsed::skipped;
    entry.no_display = flag("NoDisplay");
    entry.icon = stripped(localised("Icon").value_or(""));

    // An empty TryExec is ignored. One naming a program that cannot be found deletes the entry and
    // claims its id.
    if (const auto try_exec = text("TryExec"); try_exec && !try_exec->empty()) {
        auto program = resolve_program(*try_exec, options.program_dirs);
        if (!program) return Parsed::deleted;
        entry.programs.push_back(std::move(*program));
    }
    if (const auto exec = text("Exec")) {
        const auto arguments = exec_arguments(*exec);
        // An Exec line that does not parse makes the whole file skipped.
        if (!arguments) return Parsed::skipped;
        if (!arguments->empty()) {
            // Plain only when Exec is the program alone; any second argument makes it not plain.
            entry.plain = arguments->size() == 1;
            // An Exec program that cannot be resolved does not drop the entry, which can still be
            // found by id. The find keeps a program that TryExec already listed from being added
            // twice.
            if (auto program = resolve_program(arguments->front(), options.program_dirs)) {
                if (std::find(entry.programs.begin(), entry.programs.end(), *program) == entry.programs.end())
                    entry.programs.push_back(std::move(*program));
            }
        }
    }
    return Parsed::entry;
}

class Scanner {
  public:
    Scanner(const AppInfoOptions& options, Index& index) : options_(options), index_(index) {}

    void scan_root(const fs::path& root) { scan(root, "", 0); }

  private:
    void scan(const fs::path& folder, const std::string& prefix, int depth) {
        // Stamped before the existence check, so a missing folder is still watched.
        index_.folders.push_back(stamp_of(folder));
        if (!index_.folders.back().exists) return;
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // Once the total passes the cap, this folder's collected names are dropped and every
            // folder scanned afterwards returns at once. Names that parent folders had already
            // listed are still processed.
            if (++scanned_ > kMaxScannedNames) return;
            names.push_back(it->path().filename().string());
        }
        // Sorted, so ids and entry order do not depend on the order in which the directory is
        // listed.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const fs::path path = folder / name;
            std::error_code ignored;
            // symlink_status does not follow links, so a link to a folder is never descended. A
            // link to a file still goes on, and read_examined resolves it.
            const auto type = fs::symlink_status(path, ignored).type();
            if (type == fs::file_type::directory) {
                // Subfolders extend the id, so applications/kde/foo.desktop gives "kde-foo". The
                // root is at depth 0, and subfolders are read down to depth 4.
                if (depth < kMaxFolderDepth) scan(path, prefix + name + "-", depth + 1);
                continue;
            }
            constexpr std::string_view kSuffix = ".desktop";
            // A file named just ".desktop" would give an empty id and is ignored.
            if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
            const std::string id = prefix + name.substr(0, name.size() - kSuffix.size());
            // The first file to claim an id wins: earlier data folders come first, then earlier
            // names within a folder.
            if (taken_.count(id)) continue;
            const auto content = read_examined(path, kMaxEntryBytes);
            if (!content) continue;
            Entry entry;
            entry.id = id;
            const Parsed parsed = parse_entry(*content, options_, entry);
            // A skipped file leaves its id free for later folders. A deleted one claims the id,
            // which hides later copies without adding an entry.
            if (parsed == Parsed::skipped) continue;
            taken_.insert(id);
            if (parsed == Parsed::deleted) continue;
            const std::size_t at = index_.entries.size();
            index_.by_id.emplace(entry.id, at);
            for (const auto& program : entry.programs) index_.by_program.emplace(program, at);
            index_.entries.push_back(std::move(entry));
        }
    }

    // References only: a Scanner must not outlive the options or the index it fills.
    const AppInfoOptions& options_;
    Index& index_;
    std::set<std::string> taken_;
    std::size_t scanned_ = 0;
};

// ---- icons ----------------------------------------------------------------------------------

// The side of a theme's size folder ("48x48"); 0 for another name.
int theme_size(std::string_view name) {
    // "48x48" gives 48. "48x32", "048x048", "x" and "scalable" give 0; for "x" the from_chars
    // error is checked before front() is reached on the empty digits.
    const auto x = name.find('x');
    if (x == std::string_view::npos || name.substr(0, x) != name.substr(x + 1)) return 0;
    int side = 0;
    const auto digits = name.substr(0, x);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), side);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.front() == '0') return 0;
    return side;
}

// The files an icon value may name, in the order they are tried.
std::vector<fs::path> icon_candidates(const std::string& icon, const std::vector<fs::path>& data_dirs) {
    if (icon.empty()) return {};
    if (icon.front() == '/') return {fs::path(icon)};
    // A relative name with a slash is refused outright.
    if (icon.find('/') != std::string::npos) return {};
    struct Sized {
        int side;
        std::size_t folder;
        fs::path file;
    };
    std::vector<Sized> sized;
    for (std::size_t i = 0; i < data_dirs.size(); ++i) {
        const fs::path theme = data_dirs[i] / "icons" / "hicolor";
        std::error_code error;
        std::size_t seen = 0;
        for (fs::directory_iterator it(theme, error), end; !error && it != end; it.increment(error)) {
            if (++seen > kMaxThemeFolders) break;
            const int side = theme_size(it->path().filename().string());
            // Sizes outside 1..256 are skipped.
            if (side < 1 || side > kMaxIconSide) continue;
            sized.push_back({side, i, it->path() / "apps" / (icon + ".png")});
        }
    }
    std::stable_sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) {
        // Largest side first, and for equal sides the earlier data folder first. A 256 icon from
        // the second folder is therefore tried before a 48 icon from the first.
        return std::tie(b.side, a.folder) < std::tie(a.side, b.folder);
    });
    std::vector<fs::path> files;
    for (auto& candidate : sized) files.push_back(std::move(candidate.file));
    // Then each folder's pixmaps in png, svg, xpm order, and last every folder's scalable SVG.
    for (const auto& folder : data_dirs) {
        for (const char* extension : {".png", ".svg", ".xpm"})
            files.push_back(folder / "pixmaps" / (icon + extension));
    }
    for (const auto& folder : data_dirs)
        files.push_back(folder / "icons" / "hicolor" / "scalable" / "apps" / (icon + ".svg"));
    return files;
}

struct SizeRequest {
    // Set by the size-prepared handler when it stops the decoder.
    bool refused = false;
};

bool is_allowed_format(GdkPixbufFormat* format) {
    if (!format) return false;
    const auto name = take_string(gdk_pixbuf_format_get_name(format));
    // Only these four formats are decoded; any other format is refused at its first size report.
    return name == "png" || name == "svg" || name == "xpm" || name == "jpeg";
}

// The side of a w × h image scaled to fit `most` pixels on its longer side, at least 1.
std::pair<int, int> fitted(int width, int height, int most) {
    // For example, 512×256 with most 256 gives a factor of 0.5 and 256×128, while 1000×3 gives
    // 256×1, since 0.768 rounds to 1.
    const double factor = static_cast<double>(most) / std::max(width, height);
    return {std::max(1, static_cast<int>(std::lround(width * factor))),
            std::max(1, static_cast<int>(std::lround(height * factor)))};
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& request = *static_cast<SizeRequest*>(data);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    const bool scalable = format && gdk_pixbuf_format_is_scalable(format);
    if (!is_allowed_format(format) || width < 1 || height < 1 ||
        (!scalable && (width > kMaxDecodedSide || height > kMaxDecodedSide))) {
        // A size of zero tells the decoder to stop and allocate nothing more.
        request.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // Scalable images are always asked for a fit to 256, so a 16×16 SVG is rendered at 256×256.
    // Raster images are only ever shrunk.
    if (scalable || width > kMaxIconSide || height > kMaxIconSide) {
        const auto [w, h] = fitted(width, height, kMaxIconSide);
        gdk_pixbuf_loader_set_size(loader, w, h);
    }
}

std::optional<platform::RgbaImage> to_rgba(GdkPixbuf* pixbuf) {
    // Only 8-bit RGB with 3 or 4 channels is accepted. The output packs 4 bytes per pixel and
    // gives 3-channel pixels an opaque alpha of 255.
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (channels != 3 && channels != 4) return std::nullopt;
    platform::RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    if (image.width < 1 || image.height < 1) return std::nullopt;
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        // The rowstride may exceed width times channels, so each row is addressed by the stride.
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const guint8* pixel = row + static_cast<std::size_t>(x) * channels;
            image.pixels.insert(image.pixels.end(), pixel, pixel + 3);
            image.pixels.push_back(channels == 4 ? pixel[3] : 255);
        }
    }
    return image;
}

std::optional<platform::RgbaImage> decode_icon(const std::string& bytes) {
    const Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    SizeRequest request;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &request);
    GError* error = nullptr;
    // A failed write closes the loader itself.
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                 &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's
    // The refusal flag rejects any image whose decoder was stopped with size 0, whatever close
    // returned.
    if (request.refused || !decoded) return std::nullopt;
    const int width = gdk_pixbuf_get_width(decoded);
    const int height = gdk_pixbuf_get_height(decoded);
    if (width < 1 || height < 1) return std::nullopt;
    // A decoder that took no size request delivers the image as it is.
    if (width > kMaxIconSide || height > kMaxIconSide) {
        const auto [w, h] = fitted(width, height, kMaxIconSide);
        // The loader keeps ownership of decoded, while the scaled copy is a new object released by
        // Ref.
        const Ref<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(decoded, w, h, GDK_INTERP_HYPER));
        if (!scaled) return std::nullopt;
        return to_rgba(scaled.get());
    }
    return to_rgba(decoded);
}

// ---- the backend ----------------------------------------------------------------------------

class DesktopAppInfo final : public platform::AppInfo {
  public:
    explicit DesktopAppInfo(AppInfoOptions options) : options_(std::move(options)) {}

    std::optional<std::string> name(const std::string& exe) override {
        std::lock_guard lock(mutex_);
        const Entry* entry = entry_of(exe);
        return entry ? std::optional(entry->name) : std::nullopt;
    }

    std::optional<platform::RgbaImage> icon(const std::string& exe) override {
        std::string icon;
        {
            std::lock_guard lock(mutex_);
            const Entry* entry = entry_of(exe);
            if (!entry) return std::nullopt;
            icon = entry->icon;
        }
        // The first candidate that both reads and decodes is returned; a failed file just moves on
        // to the next.
        for (const auto& file : icon_candidates(icon, options_.data_dirs)) {
            const auto bytes = read_examined(file, kMaxIconBytes);
            if (!bytes) continue;
            if (auto image = decode_icon(*bytes)) return image;
        }
        return std::nullopt;
    }

  private:
    // Under the lock: the index, read again when a folder changed.
    const Index& index() {
        // Every recorded folder is stamped again on each call. The first call always builds,
        // because built_ starts false.
        bool fresh = built_;
        for (std::size_t i = 0; fresh && i < index_.folders.size(); ++i)
            fresh = stamp_of(index_.folders[i].path) == index_.folders[i];
        if (!fresh) {
            Index rebuilt;
            Scanner scanner(options_, rebuilt);
            for (const auto& folder : options_.data_dirs) scanner.scan_root(folder / "applications");
            // The whole index is replaced, so an Entry pointer from an earlier call is invalid
            // after this; callers use one only while still holding the lock.
            index_ = std::move(rebuilt);
            built_ = true;
        }
        return index_;
    }

    const Entry* entry_of(const std::string& exe) {
        const Index& entries = index();
        // A path that does not exist is looked up as given.
        const std::string resolved = real_path(exe).value_or(exe);
        const Entry* best = nullptr;
        std::size_t best_at = 0;
        const auto [first, last] = entries.by_program.equal_range(resolved);
        for (auto it = first; it != last; ++it) {
            const Entry& candidate = entries.entries[it->second];
            const auto rank = [](const Entry& e, std::size_t at) {
                // Visible entries rank before NoDisplay ones, plain ones before those with
                // arguments, then earlier entries. A visible entry with arguments therefore beats
                // a NoDisplay plain one.
                return std::tuple(e.no_display, !e.plain, at);
            };
            if (!best || rank(candidate, it->second) < rank(*best, best_at)) {
                best = &candidate;
                best_at = it->second;
            }
        }
        if (best) return best;
        // Without a program match, the file name is tried as an id: first the given path's, then
        // the resolved one's. A /usr/bin/foo linked to /opt/foo/foo-bin tries "foo" and then
        // "foo-bin".
        for (const auto& name : {file_name_of(exe), file_name_of(resolved)}) {
            if (const auto found = entries.by_id.find(name); found != entries.by_id.end())
                return &entries.entries[found->second];
        }
        return nullptr;
    }

    const AppInfoOptions options_;
    std::mutex mutex_;  // guards the index; held while it is read again
    // Kept apart from the stamps, because an index with no folders recorded would otherwise always
    // count as fresh.
    bool built_ = false;
    Index index_;
};

// Splits on colons and keeps only absolute parts; an unset or empty value uses the fallback.
// "/a::rel:/b" gives /a and /b, and the start <= size loop also visits a trailing empty part.
std::vector<fs::path> absolute_list(const std::optional<std::string>& value, std::string_view fallback) {
    const std::string text = value && !value->empty() ? *value : std::string(fallback);
    std::vector<fs::path> folders;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        const std::string folder = text.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
        start = end + 1;
    }
    return folders;
}

}  // namespace

AppInfoOptions app_info_options(
    const std::function<std::optional<std::string>(std::string_view)>& environment) {
    AppInfoOptions options;
    // An absolute XDG_DATA_HOME comes first, otherwise $HOME/.local/share, followed by the
    // XDG_DATA_DIRS folders. This order is the order of preference between entries.
    const auto data_home = environment("XDG_DATA_HOME");
    if (data_home && !data_home->empty() && data_home->front() == '/') {
        options.data_dirs.emplace_back(*data_home);
    } else if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        options.data_dirs.push_back(fs::path(*home) / ".local" / "share");
    }
    for (auto& folder : absolute_list(environment("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        options.data_dirs.push_back(std::move(folder));
    // Bare program names in Exec and TryExec are looked up along these folders.
    options.program_dirs = absolute_list(environment("PATH"), "/usr/local/bin:/usr/bin:/bin");
    return options;
}

std::shared_ptr<platform::AppInfo> make_desktop_app_info(AppInfoOptions options) {
    return std::make_shared<DesktopAppInfo>(std::move(options));
}

}  // namespace kelvaris::platform::xdg
