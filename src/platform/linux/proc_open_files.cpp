// Each question reads /proc afresh: a process of this user (the owner of its /proc folder) whose
// descriptor link names the folder or a path below it holds something open there. A process that
// ends meanwhile, or whose descriptors cannot be read, is passed over. The reads are bounded, so
// a machine with very many processes or descriptors makes the answer slower, never unbounded.
#include "platform/linux/proc_open_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvaris::platform {
namespace {

// Far above what a desktop runs; a listing beyond them is cut off rather than read for ever.
constexpr std::size_t kMaxProcesses = 1u << 16;
constexpr std::size_t kMaxDescriptorsPerProcess = 1u << 16;
constexpr std::string_view kDeleted = " (deleted)";

class DirHandle {
  public:
    explicit DirHandle(DIR* dir) : dir_(dir) {}
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() {
        if (dir_) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

bool all_digits(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder as the system names it in descriptor links: links in it resolved.
std::string resolved(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
    if (error) path = folder.lexically_normal();
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool is_at_or_below(std::string_view target, std::string_view folder) {
    if (folder == "/") return !target.empty() && target.front() == '/';
    if (!target.starts_with(folder)) return false;
    return target.size() == folder.size() || target[folder.size()] == '/';
}

// Whether one descriptor link names the folder or a path below it; a link that cannot be read
// or is cut off does not.
bool link_below(int fd_dir, const char* name, std::string_view folder) {
    std::array<char, 4096 + 64> buffer{};
    const ssize_t length = ::readlinkat(fd_dir, name, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
    std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    if (!target.starts_with('/')) return false;  // sockets, pipes, anonymous files
    if (!is_at_or_below(target, folder)) return false;
    // A file deleted while open is named with a suffix: it no longer holds anything there.
    if (target.ends_with(kDeleted)) {
        struct stat info {};
        const std::string path(target);
        return ::lstat(path.c_str(), &info) == 0;
    }
    return true;
}

bool process_holds_below(int proc_fd, std::string_view pid, std::string_view folder, uid_t user) {
    struct stat info {};
    const std::string name(pid);
    if (::fstatat(proc_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (info.st_uid != user) return false;
    const std::string fd_folder = name + "/fd";
    const int fd_dir = ::openat(proc_fd, fd_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) return false;
    DirHandle dir(::fdopendir(fd_dir));
    if (!dir.get()) {
        ::close(fd_dir);
        return false;
    }
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!all_digits(entry->d_name)) continue;
        if (++seen > kMaxDescriptorsPerProcess) break;
        if (link_below(::dirfd(dir.get()), entry->d_name, folder)) return true;
    }
    return false;
}

class ProcOpenFiles final : public OpenFiles {
  public:
    explicit ProcOpenFiles(ProcOpenFilesOptions options) : options_(std::move(options)) {}

    bool held_open_below(const std::filesystem::path& folder) override {
        const std::string wanted = resolved(folder);
        if (wanted.empty()) return false;
        const int proc_fd = ::open(options_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc_fd < 0) return false;
        DirHandle proc(::fdopendir(proc_fd));
        if (!proc.get()) {
            ::close(proc_fd);
            return false;
        }
        const uid_t user = ::geteuid();
        std::size_t seen = 0;
        while (const dirent* entry = ::readdir(proc.get())) {
            if (!all_digits(entry->d_name)) continue;
            if (++seen > kMaxProcesses) break;
            if (process_holds_below(::dirfd(proc.get()), entry->d_name, wanted, user)) return true;
        }
        return false;
    }

  private:
    ProcOpenFilesOptions options_;
};

}  // namespace

std::unique_ptr<OpenFiles> make_proc_open_files(ProcOpenFilesOptions options) {
    return std::make_unique<ProcOpenFiles>(std::move(options));
}

}  // namespace kelvaris::platform
