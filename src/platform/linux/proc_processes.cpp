// The process listing from /proc. Each listing reads the folder once and every process's
// executable link but a kernel thread's (it never runs a program): a process that runs another
// program keeps its id and start, and only the link tells. Its stat (start, short name, state) is
// read only when the link reads differently than at the last listing, or the id is new or names
// another entry of the folder (a newer process took it over); a process without a link is read
// again at each listing only while it is ending. Signals
// go through a pidfd: once it is open it names that process for good, so a start read after
// opening it that still matches means the signal cannot reach a newer process that took the id
// over.
#include "platform/linux/proc_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/utf8.hpp"

namespace kelvaris::platform {
namespace {

// A stat line is a few hundred bytes; an executable's path is at most PATH_MAX.
constexpr std::size_t kMaxStat = 4096;
constexpr std::size_t kMaxExe = 4096;
constexpr std::string_view kDeleted = " (deleted)";

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The stat's flag of a kernel thread (PF_KTHREAD): it never has an executable.
constexpr unsigned kKernelThread = 0x00200000;

struct Stat {
    char state = 0;
    unsigned flags = 0;
    std::uint64_t start = 0;
    std::string comm;
};

// "PID (COMM) STATE PPID ..." with the flags as field 9 and the start as field 22. The short name
// may hold ")" and blanks, so the fields are counted from the last ")". Nothing for a line that is
// cut short, has an empty field, or flags or a start that are not plain decimal numbers that fit.
std::optional<Stat> parse_stat(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Stat stat;
    stat.comm = std::string(line.substr(open + 1, close - open - 1));
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        if (at >= line.size() || line[at] != ' ') return std::nullopt;
        const std::size_t begin = ++at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\n') ++at;
        const auto token = line.substr(begin, at - begin);
        if (token.empty()) return std::nullopt;
        if (field == 3) {
            if (token.size() != 1) return std::nullopt;
            stat.state = token[0];
        } else if (field == 9) {
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), stat.flags);
            if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
        } else if (field == 22) {
            // The start must end before the bytes read did, or it might be cut.
            if (at >= line.size()) return std::nullopt;
            const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), stat.start);
            if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
        }
    }
    return stat;
}

// A process that has ended and waits for its parent to collect it runs no more.
bool has_ended(const Stat& stat) {
    return stat.state == 'Z' || stat.state == 'X';
}

enum class StatError { gone, unreadable, malformed };

struct StatRead {
    std::optional<Stat> stat;
    StatError error = StatError::gone;
    int system_error = 0;
};

// One read of a process's stat, relative to `folder` (AT_FDCWD for an absolute path).
StatRead read_stat(int folder, const char* relative) {
    StatRead result;
    const Fd fd(::openat(folder, relative, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        result.system_error = errno;
        if (errno != ENOENT && errno != ESRCH) result.error = StatError::unreadable;
        return result;
    }
    char buffer[kMaxStat];
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        result.system_error = got < 0 ? errno : 0;
        if (got < 0 && errno != ESRCH) result.error = StatError::unreadable;
        return result;
    }
    result.stat = parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!result.stat) result.error = StatError::malformed;
    return result;
}

// "PID/FILE" inside the listed folder, without taking memory for it.
class RelativePath {
  public:
    RelativePath(std::uint32_t pid, std::string_view file) {
        char* at = std::to_chars(text_, text_ + 10, pid).ptr;
        *at++ = '/';
        at = std::copy(file.begin(), file.end(), at);
        *at = '\0';
    }
    const char* get() const { return text_; }

  private:
    char text_[24] = {};  // ten digits, "/", a name of up to twelve, NUL
};

std::optional<std::uint32_t> pid_of(std::string_view name) {
    if (name.empty() || name.size() > 10 || name[0] == '0') return std::nullopt;
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return pid;
}

std::string system_text(int error) {
    return std::strerror(error);
}

class ProcProcesses final : public Processes {
  public:
    explicit ProcProcesses(ProcOptions options) : options_(std::move(options)) {}

    Expected<std::vector<ProcessEntry>, std::string> list() override {
        std::lock_guard lock(mutex_);
        const int folder = ::open(options_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return unexpected(cannot_read(errno));
        DIR* const dir = ::fdopendir(folder);
        if (dir == nullptr) {
            const int error = errno;
            ::close(folder);
            return unexpected(cannot_read(error));
        }
        std::vector<ProcessEntry> entries;
        entries.reserve(known_.size() + 64);
        ++listing_;
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(dir);
            if (item == nullptr) {
                error = errno;
                break;
            }
            const auto pid = pid_of(item->d_name);
            if (!pid) continue;
            if (const Known* known = examine(::dirfd(dir), *pid, item->d_ino))
                entries.push_back(ProcessEntry{*pid, known->name, known->exe, known->start});
        }
        ::closedir(dir);
        if (error != 0) return unexpected(cannot_read(error));
        std::erase_if(known_, [this](const auto& known) { return known.second.listing != listing_; });
        return entries;
    }

    std::vector<std::optional<std::uint64_t>> start_times(std::span<const std::uint32_t> pids) override {
        std::vector<std::optional<std::uint64_t>> starts;
        starts.reserve(pids.size());
        for (const auto pid : pids) {
            const auto read = read_stat(AT_FDCWD, stat_path(pid).c_str());
            if (read.stat && !has_ended(*read.stat))
                starts.emplace_back(read.stat->start);
            else
                starts.emplace_back(std::nullopt);
        }
        return starts;
    }

    Expected<void, std::string> suspend(std::uint32_t pid, std::uint64_t start) override {
        return send(SIGSTOP, "SIGSTOP", pid, start);
    }
    Expected<void, std::string> resume(std::uint32_t pid, std::uint64_t start) override {
        return send(SIGCONT, "SIGCONT", pid, start);
    }
    Expected<void, std::string> terminate(std::uint32_t pid, std::uint64_t start) override {
        return send(SIGKILL, "SIGKILL", pid, start);
    }

    std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }

  private:
    // What a process's executable link reads: its text (in the reader's buffer), or why it has none.
    enum class LinkState { named, missing, refused };
    struct Link {
        LinkState state = LinkState::missing;
        std::string_view text;
    };

    struct Known {
        // The listing that last saw it.
        std::uint64_t listing = 0;
        // Its folder's inode number in the listing: a newer process that takes the id over comes
        // with a folder of its own.
        ino_t inode = 0;
        std::uint64_t start = 0;
        // The link as read, to compare the next listing's with.
        LinkState link_state = LinkState::missing;
        std::string link;
        // It has lost its executable but not yet ended: read again until it is left out.
        bool ending = false;
        bool kernel_thread = false;
        std::string name;
        std::optional<std::string> exe;
    };

    std::string cannot_read(int error) const {
        return "cannot read " + options_.root.string() + ": " + system_text(error);
    }

    std::string stat_path(std::uint32_t pid) const {
        return (options_.root / std::to_string(pid) / "stat").string();
    }

    // The process as this listing sees it, kept for the next; nothing when it ended, is being
    // collected or cannot be read. What an earlier listing read stands while the process's link
    // and folder are the ones it saw. Under the listing's lock.
    const Known* examine(int folder, std::uint32_t pid, ino_t inode) {
        if (const auto found = known_.find(pid); found != known_.end() && found->second.inode == inode) {
            Known& known = found->second;
            // A kernel thread never runs a program.
            if (known.kernel_thread) {
                known.listing = listing_;
                return &known;
            }
            char buffer[kMaxExe];
            const Link link = read_link(folder, pid, buffer);
            if (!known.ending && known.link_state == link.state && known.link == link.text) {
                known.listing = listing_;
                return &known;
            }
        }
        return read_afresh(folder, pid, inode);
    }

    const Known* read_afresh(int folder, std::uint32_t pid, ino_t inode) {
        const RelativePath stat_file(pid, "stat");
        const auto gone = [&] {
            known_.erase(pid);
            return nullptr;
        };
        const auto first = read_stat(folder, stat_file.get());
        if (!first.stat || has_ended(*first.stat)) return gone();
        char buffer[kMaxExe];
        const Link link = read_link(folder, pid, buffer);
        // The link must belong to the process whose start was read, not to a newer one that took
        // the id over in between.
        const auto again = read_stat(folder, stat_file.get());
        if (!again.stat || has_ended(*again.stat) || again.stat->start != first.stat->start) return gone();
        Known& known = known_[pid];
        known.listing = listing_;
        known.inode = inode;
        known.start = first.stat->start;
        known.link_state = link.state;
        known.link.assign(link.text);
        // A process loses its link when it starts to end, before its state says so; a kernel
        // thread never has one.
        known.kernel_thread = (again.stat->flags & kKernelThread) != 0;
        known.ending = link.state == LinkState::missing && !known.kernel_thread;
        known.exe = std::nullopt;
        std::string_view name;
        if (link.state == LinkState::named) {
            std::string_view exe = link.text;
            if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
            if (!exe.empty()) {
                known.exe = std::string(exe);
                name = exe.substr(exe.rfind('/') + 1);
            }
        }
        known.name = utf8::with_replacements(name.empty() ? std::string_view(again.stat->comm) : name);
        return &known;
    }

    // Refused: another user's process. Missing: a kernel thread, an ending process, or a path
    // longer than a path may be.
    Link read_link(int folder, std::uint32_t pid, std::span<char, kMaxExe> buffer) const {
        if (options_.exe_refused && options_.exe_refused(pid)) return {LinkState::refused, {}};
        const ssize_t got =
            ::readlinkat(folder, RelativePath(pid, "exe").get(), buffer.data(), buffer.size());
        if (got < 0) return {errno == EACCES ? LinkState::refused : LinkState::missing, {}};
        if (got == 0 || static_cast<std::size_t>(got) >= buffer.size()) return {LinkState::missing, {}};
        return {LinkState::named, std::string_view(buffer.data(), static_cast<std::size_t>(got))};
    }

    Expected<void, std::string> send(int signal, const char* name, std::uint32_t pid, std::uint64_t start) {
        const auto failed = [&](const std::string& why) {
            return unexpected(std::string(name) + "(" + std::to_string(pid) + "): " + why);
        };
        // No process has id 0 or one above the largest pid; id 0 would mean the caller's group.
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return failed(system_text(ESRCH));
        const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)));
        if (process.get() < 0) return failed(system_text(errno));
        const auto read = read_stat(AT_FDCWD, stat_path(pid).c_str());
        if (!read.stat) {
            if (read.error == StatError::gone) return failed(system_text(ESRCH));
            if (read.error == StatError::unreadable)
                return failed("cannot read its start: " + system_text(read.system_error));
            return failed("cannot read its start");
        }
        if (has_ended(*read.stat)) return failed(system_text(ESRCH));
        if (read.stat->start != start) return failed("the process is no longer the one that was examined");
        if (::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0u) != 0)
            return failed(system_text(errno));
        return {};
    }

    const ProcOptions options_;
    std::mutex mutex_;
    // The processes of the last listing, by id, and that listing's number.
    std::unordered_map<std::uint32_t, Known> known_;
    std::uint64_t listing_ = 0;
};

}  // namespace

std::unique_ptr<Processes> make_proc_processes(ProcOptions options) {
    return std::make_unique<ProcProcesses>(std::move(options));
}

}  // namespace kelvaris::platform
