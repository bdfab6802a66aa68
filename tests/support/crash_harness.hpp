// Crash points for tests. An operation runs in a child process that ends right before its k-th
// step that changes something on disk, in one of two ways:
// - the process is killed (_exit): what it wrote stays in the page cache, as after a crash of
//   the program;
// - the power fails: before the child ends, the tree under the test's root is made what a power
//   cut would leave of it. A file keeps the content and modification time it had at its last
//   fsync (those it had at the start when it was never synced, nothing when it was made since); a
//   folder keeps the names it had at its last fsync. Everything not made durable that way is
//   dropped. A folder made during the run counts as there (the file layer flushes a new folder
//   into its parent) with no durable names yet; a folder moved takes its names along; a folder
//   removed stays removed. As only a completed fsync changes what a power cut leaves, the power
//   fails before each fsync (every other point leaves the same), and right after the operation
//   when it gets through.
// Beside them, the order of the steps of one whole run is checked against what durability
// needs: a new file is synced after its last change before it gets a final name, and that
// name's folder is synced before any file that was there at the start loses its name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "support/temp_dir.hpp"

namespace krvault::testing {

inline constexpr int kCrashed = 77;

inline bool changes_disk(DiskStep step) {
    switch (step) {
        case DiskStep::stat:
        case DiskStep::open:
        case DiskStep::read:
            return false;
        default:
            return true;
    }
}

// A file's or folder's identity: device and inode.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

inline std::optional<struct stat> stat_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return st;
}

inline std::optional<struct stat> stat_of_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

inline FileKey key_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The whole content of an open file, read through a descriptor of its own (the one given may be
// open for writing only).
inline std::string content_of_fd(int fd) {
    std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the power-loss model --------------------------------------------------------------------

// What a power cut would leave of the tree under a root, kept up to date from the disk hook's
// events. Files come and go by their folders' durable names; folders are followed as they are
// made, moved and removed.
class DurableTree {
  public:
    explicit DurableTree(const std::filesystem::path& root) {
        add_folder(root);
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            if (item.is_directory() && !item.is_symlink()) add_folder(item.path());
        }
        for (auto& [key, folder] : folders_) {
            folder.names = listing(folder.path);
            for (const auto& [name, file] : folder.names) {
                const std::filesystem::path path = folder.path / name;
                std::ifstream in(path, std::ios::binary);
                Durable& durable = contents_[file];
                durable.content = std::string(std::istreambuf_iterator<char>(in), {});
                if (const auto st = stat_of_path(path)) durable.mtime = st->st_mtim;
            }
        }
    }

    // A new file: nothing of it is durable yet.
    void created(int fd) {
        if (const auto st = stat_of_fd(fd)) contents_[key_of(*st)] = Durable{};
    }

    // An fsync: a file's content and time, or a folder's names, are durable as they are now.
    void synced(int fd) {
        const auto st = stat_of_fd(fd);
        if (!st) return;
        if (S_ISREG(st->st_mode)) {
            contents_[key_of(*st)] = Durable{content_of_fd(fd), st->st_mtim};
        } else if (S_ISDIR(st->st_mode)) {
            const auto folder = folders_.find(key_of(*st));
            if (folder != folders_.end()) folder->second.names = listing(folder->second.path);
        }
    }

    // A folder made: there, with no durable names yet.
    void made_folder(const char* path) {
        if (path != nullptr) add_folder(path);
    }

    // A rename done: when it moved a folder, that folder and those below it have new paths.
    void renamed(const char* from, const char* to) {
        if (from == nullptr || to == nullptr) return;
        const auto st = stat_of_path(to);
        if (!st || !S_ISDIR(st->st_mode)) return;
        const std::filesystem::path old_path(from);
        for (auto& [key, folder] : folders_) {
            auto [old_end, at] =
                std::mismatch(old_path.begin(), old_path.end(), folder.path.begin(), folder.path.end());
            if (old_end != old_path.end()) continue;
            std::filesystem::path moved(to);
            for (; at != folder.path.end(); ++at) moved /= *at;
            folder.path = moved;
        }
    }

    // Makes the tree on disk what the power cut leaves: every folder still there holds its
    // durable names, each with its file's durable content and time (several names of one file
    // stay hard links).
    void restore() const {
        std::map<FileKey, std::filesystem::path> written;
        for (const auto& [key, folder] : folders_) {
            const auto st = stat_of_path(folder.path);
            if (!st || !S_ISDIR(st->st_mode) || key_of(*st) != key) continue;
            for (const auto& [name, file] : listing(folder.path)) ::unlink((folder.path / name).c_str());
            for (const auto& [name, file] : folder.names) {
                const std::filesystem::path path = folder.path / name;
                if (const auto first = written.find(file); first != written.end()) {
                    if (::link(first->second.c_str(), path.c_str()) != 0) std::abort();
                    continue;
                }
                const auto durable = contents_.find(file);
                {
                    std::ofstream out(path, std::ios::binary | std::ios::trunc);
                    if (durable != contents_.end())
                        out.write(durable->second.content.data(),
                                  static_cast<std::streamsize>(durable->second.content.size()));
                    if (!out) std::abort();
                }
                if (durable != contents_.end() && durable->second.mtime) {
                    const struct timespec times[2] = {{0, UTIME_OMIT}, *durable->second.mtime};
                    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
                }
                written.emplace(file, path);
            }
        }
    }

  private:
    struct Folder {
        std::filesystem::path path;
        std::map<std::string, FileKey> names;  // regular files only
    };
    struct Durable {
        std::string content;
        std::optional<struct timespec> mtime;  // none: the time a rewrite gives
    };

    void add_folder(const std::filesystem::path& path) {
        if (const auto st = stat_of_path(path); st && S_ISDIR(st->st_mode))
            folders_[key_of(*st)] = Folder{path, {}};
    }

    // The regular files in a folder now.
    static std::map<std::string, FileKey> listing(const std::filesystem::path& folder) {
        std::map<std::string, FileKey> out;
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            const auto st = stat_of_path(item.path());
            if (st && S_ISREG(st->st_mode)) out[item.path().filename().string()] = key_of(*st);
        }
        return out;
    }

    std::map<FileKey, Folder> folders_;
    std::map<FileKey, Durable> contents_;
};

// ---- crash points ----------------------------------------------------------------------------

enum class Crash : std::uint8_t { kill, power_loss };

// State of the child process: it only ever runs one operation.
struct CrashState {
    int crash_at = 0;
    int steps = 0;
    bool hard_links = true;
    std::optional<DurableTree> durable;  // power loss only
};

inline CrashState& crash_state() {
    static CrashState state;
    return state;
}

inline void end_child(int code) {
    CrashState& state = crash_state();
    if (state.durable) {
        set_disk_hook(nullptr);
        state.durable->restore();
    }
    ::_exit(code);
}

inline int crash_hook(const DiskEvent& event) {
    CrashState& state = crash_state();
    if (event.after) {
        if (state.durable && event.error == 0) {
            if (event.step == DiskStep::create) state.durable->created(event.fd);
            if (event.step == DiskStep::sync) state.durable->synced(event.fd);
            if (event.step == DiskStep::make_dir) state.durable->made_folder(event.path);
            if (event.step == DiskStep::rename) state.durable->renamed(event.from, event.path);
        }
        return 0;
    }
    const bool crash_point = state.durable ? event.step == DiskStep::sync : changes_disk(event.step);
    if (crash_point && ++state.steps == state.crash_at) end_child(kCrashed);
    // A volume without hard links: publishing has to move the file.
    if (event.step == DiskStep::link && !state.hard_links) return EPERM;
    return 0;
}

// How the crash points of a test are taken: the kind of crash, whether the volume has hard
// links, and (for a power loss) the tree whose durable state is modelled.
struct CrashSetting {
    Crash crash = Crash::kill;
    bool hard_links = true;
    std::filesystem::path root;
};

// Runs `operation` in a child that ends before its k-th crash point: its k-th disk step that
// changes something, or with a power loss its k-th fsync. True when it crashed, false when it
// got through (successfully: a failure fails the test).
inline bool run_crashing_at(int k, const CrashSetting& setting, const std::function<bool()>& operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        CrashState& state = crash_state();
        state.crash_at = k;
        state.steps = 0;
        state.hard_links = setting.hard_links;
        if (setting.crash == Crash::power_loss) state.durable.emplace(setting.root);
        set_disk_hook(&crash_hook);
        const bool ok = operation();
        end_child(ok ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == kCrashed) << "the operation failed at crash point " << k;
    return code == kCrashed;
}

// Runs the operation for every crash point k = 1, 2, ... below `limit`: `prepare` sets up the
// starting state, the child ends before its k-th crash point, and `check(k, finished)` looks at
// what is left. Stops once the operation gets through or a crash point fails. Returns the last k
// (k - 1 crash points were taken, recorded as the test's "crash_points"), or nothing when
// `prepare` failed fatally.
inline std::optional<int> crash_at_every_point(int limit, const CrashSetting& setting,
                                               const std::function<void()>& prepare,
                                               const std::function<bool()>& operation,
                                               const std::function<void(int k, bool finished)>& check) {
    // Failures (and skips) of the running test so far.
    const auto failures = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int failed_before = failures();
    int k = 1;
    for (; k < limit; ++k) {
        prepare();
        if (::testing::Test::HasFatalFailure()) return std::nullopt;
        const bool crashed = run_crashing_at(k, setting, operation);
        check(k, !crashed);
        if (failures() > failed_before || !crashed) break;
    }
    ::testing::Test::RecordProperty("crash_points", k - 1);
    return k;
}

// ---- the order of steps ----------------------------------------------------------------------

// One disk step of a recorded run, with the identities the order check needs.
struct LoggedStep {
    DiskStep step;
    std::string path;
    std::string from;
    std::optional<FileKey> file;    // the open file or folder a step works on; a new file
    std::optional<FileKey> source;  // the file a link or rename gives a new name
    std::optional<FileKey> folder;  // the folder of `path`
    bool on_folder = false;         // `file` is a folder
};

// The successful changing steps of a run, in order.
class StepLog {
  public:
    static StepLog& current() {
        static StepLog log;
        return log;
    }

    bool hard_links = true;

    static int hook(const DiskEvent& event) {
        StepLog& log = current();
        if (!event.after) {
            if (!changes_disk(event.step)) return 0;
            if (event.step == DiskStep::link && !log.hard_links) return EPERM;
            log.pending_ = describe(event);
            return 0;
        }
        if (event.error != 0 || !changes_disk(event.step) || !log.pending_) return 0;
        LoggedStep step = std::move(*log.pending_);
        log.pending_.reset();
        if (event.step == DiskStep::create) {
            if (const auto st = stat_of_fd(event.fd)) step.file = key_of(*st);
        }
        log.steps_.push_back(std::move(step));
        return 0;
    }

    std::vector<LoggedStep> take() { return std::exchange(steps_, {}); }

  private:
    static LoggedStep describe(const DiskEvent& event) {
        LoggedStep out{event.step, event.path ? event.path : "", event.from ? event.from : "", {}, {}, {},
                       false};
        if (event.path == nullptr && event.fd >= 0) {
            if (const auto st = stat_of_fd(event.fd)) {
                out.file = key_of(*st);
                out.on_folder = S_ISDIR(st->st_mode);
            }
        }
        if (!out.path.empty()) {
            if (const auto st = stat_of_path(std::filesystem::path(out.path).parent_path()))
                out.folder = key_of(*st);
        }
        if (!out.from.empty()) {
            if (const auto st = stat_of_path(out.from)) out.source = key_of(*st);
        }
        return out;
    }

    std::optional<LoggedStep> pending_;
    std::vector<LoggedStep> steps_;
};

// Runs the operation once in this process and returns its changing steps.
inline std::vector<LoggedStep> record_steps(bool hard_links, const std::function<bool()>& operation) {
    StepLog::current().take();
    StepLog::current().hard_links = hard_links;
    set_disk_hook(&StepLog::hook);
    const bool ok = operation();
    set_disk_hook(nullptr);
    EXPECT_TRUE(ok) << "the recorded run failed";
    return StepLog::current().take();
}

// The regular files under a root, as paths.
inline std::set<std::string> files_under(const std::filesystem::path& root) {
    std::set<std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        if (item.is_regular_file() && !item.is_symlink()) out.insert(item.path().string());
    return out;
}

// What in the run breaks the order durability needs; `originals` are the files there at the
// start. Each text names the step.
inline std::vector<std::string> durability_order_faults(const std::vector<LoggedStep>& steps,
                                                        const std::set<std::string>& originals) {
    std::vector<std::string> faults;
    std::set<FileKey> created;
    std::map<FileKey, std::size_t> changed;  // a file's last change
    std::map<FileKey, std::size_t> synced;   // a file's last sync
    std::map<FileKey, std::size_t> folder_synced;
    std::vector<std::pair<FileKey, std::size_t>> published;  // a new name's folder, when
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const LoggedStep& s = steps[i];
        switch (s.step) {
            case DiskStep::create:
                if (s.file) {
                    created.insert(*s.file);
                    changed[*s.file] = i;
                }
                break;
            case DiskStep::write:
            case DiskStep::truncate:
            case DiskStep::set_times:
            case DiskStep::set_permissions:
                if (s.file) changed[*s.file] = i;
                break;
            case DiskStep::sync:
                if (s.file) (s.on_folder ? folder_synced : synced)[*s.file] = i;
                break;
            default:
                break;
        }
        const std::string name = std::filesystem::path(s.path).filename().string();
        if ((s.step == DiskStep::link || s.step == DiskStep::rename) && !is_reserved_name(name)) {
            if (s.source && created.contains(*s.source)) {
                const auto last_sync = synced.find(*s.source);
                if (last_sync == synced.end() || last_sync->second < changed[*s.source])
                    faults.push_back("step " + std::to_string(i) + " names " + s.path +
                                     " before its content was synced");
            }
            if (s.folder) published.emplace_back(*s.folder, i);
        }
        const bool removes_original = (s.step == DiskStep::rename && originals.contains(s.from)) ||
                                      (s.step == DiskStep::remove && originals.contains(s.path));
        if (removes_original) {
            for (const auto& [folder, at] : published) {
                const auto last_sync = folder_synced.find(folder);
                if (last_sync == folder_synced.end() || last_sync->second < at)
                    faults.push_back("step " + std::to_string(i) + " removes " +
                                     (s.step == DiskStep::rename ? s.from : s.path) +
                                     " before the name made by step " + std::to_string(at) + " was synced");
            }
        }
    }
    return faults;
}

// ---- scratch folders -------------------------------------------------------------------------

// Where crash tests keep their folders: a memory file system where there is one, where a real
// fsync costs nothing (the power-loss model decides what is durable).
inline std::filesystem::path crash_scratch_base() {
    struct statfs fs {};
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A folder for crash tests, removed afterwards.
class CrashScratch : public kelvaris::testing::TempDir {
  public:
    CrashScratch() : TempDir(crash_scratch_base()) {}
};

// ---- the cases every crash test runs ---------------------------------------------------------

// Locking and unlocking, with and without hard links, each killed and with a power loss.
enum class Operation { lock, unlock };

struct CrashParams {
    Operation operation;
    bool hard_links;
    Crash crash = Crash::kill;
};

// Test names carry the case's own name, not the bytes of the struct.
inline void PrintTo(const CrashParams& p, std::ostream* os) {
    *os << (p.operation == Operation::lock ? "lock" : "unlock") << (p.hard_links ? "" : " without hard links")
        << (p.crash == Crash::power_loss ? ", power loss" : "");
}

inline auto every_crash_case() {
    std::vector<CrashParams> cases;
    for (const Crash crash : {Crash::kill, Crash::power_loss})
        for (const bool hard_links : {true, false})
            for (const Operation operation : {Operation::lock, Operation::unlock})
                cases.push_back(CrashParams{operation, hard_links, crash});
    return ::testing::ValuesIn(cases);
}

inline std::string crash_case_name(const ::testing::TestParamInfo<CrashParams>& info) {
    return std::string(info.param.operation == Operation::lock ? "Lock" : "Unlock") +
           (info.param.hard_links ? "" : "WithoutHardLinks") +
           (info.param.crash == Crash::power_loss ? "PowerLoss" : "");
}

}  // namespace krvault::testing
