/*
 * Tests the single-file operations: locking a plain file into an encrypted file and removing the
 * source, unlocking back to the stored name, copying out with decrypt_to, and the helpers they
 * rest on (temporary files, no-replace publishing, source checks, name cutting). Each FileTest
 * gets its own temporary folder and a fresh key, and most cases end with expect_only so that no
 * temporary or retired name is left behind. Faults come through the disk hook: ScopedInjection
 * makes matching steps fail with an error number, and ScopedDiskHook runs a callback before a
 * step, used here to change, replace or swap files mid-operation. Every refusal is checked for its
 * error kind, its detail path and a folder left as it was.
 */
#include "krvault/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "krvault/fsutil.hpp"
#include "krvault/names.hpp"
#include "support/bytes.hpp"
#include "support/disk_hook.hpp"
#include "support/temp_dir.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::testing::random_key;
using kelvaris::testing::random_string;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDirTest;
using kelvaris::testing::write_file;
using testing::Injection;
using testing::names_in;
using testing::ScopedDiskHook;
using testing::ScopedInjection;
using testing::stored_header_length;
using Names = std::vector<std::string>;

// Sets only the modification time: UTIME_OMIT in the first entry leaves the access time alone, and
// AT_SYMLINK_NOFOLLOW makes it act on a link itself rather than on its target.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanos;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Uses lstat so that a link's own time is read. The nanoseconds come back too, for exact
// comparison.
struct timespec mtime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mtim;
}

// Waits until the system clock that stamps files has moved past the file's change time, so
// that a change made next is sure to show in the times.
void wait_past_ctime(const fs::path& path) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // Spins without sleeping, so whatever the caller changes next gets a later change time than
    // the one read here.
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Seconds are compared first and nanoseconds only when the seconds are equal.
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
    }
}

// ASSERT stops before error() is read from a successful result. The detail must equal the path's
// string exactly.
void expect_error(const Result<fs::path>& result, ErrorKind kind, const fs::path& path) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), kind) << result.error().message();
    EXPECT_EQ(result.error().detail(), path.string());
}

// Fixture with a fresh random key for each test; dir_ is the per-test folder from TempDirTest.
class FileTest : public TempDirTest {
  protected:
    fs::path make(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        write_file(path, content);
        return path;
    }
    // Locks to the source name plus ".krv". On failure it records the error and returns an empty
    // path, so the later steps fail as well instead of crashing.
    fs::path lock(const fs::path& plain) {
        auto locked = lock_file(key_, plain, plain.string() + ".krv");
        EXPECT_TRUE(locked.has_value()) << locked.error().message();
        return locked ? *locked : fs::path{};
    }
    // The folder holds nothing but these names (no temporary files in particular).
    void expect_only(Names names) {
        // The expected names are sorted before the comparison, so callers may list them in any
        // order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(dir_.path()), names);
    }

    Key32 key_ = random_key();
};

// ---- round trips -----------------------------------------------------------------------------

class RoundTrip : public FileTest, public ::testing::WithParamInterface<std::size_t> {};

// Full cycle for one size: the progress callback's amounts must add up to the plain size; the
// locked length must be what locked_file_length gives for the stored header length and the plain
// size; copying out keeps the locked file; unlocking restores the content, the nanosecond time and
// owner-only read/write.
TEST_P(RoundTrip, LockThenUnlockRestoresContentAndTime) {
    const std::string content = random_string(GetParam());
    const fs::path plain = make("data.bin", content);
    set_mtime(plain, 1700000000, 123456789);

    std::uint64_t reported = 0;
    // The callback may fire several times, so each call's amount is added to the running sum.
    auto locked = lock_file(key_, plain, dir_ / "data.bin.krv", [&](std::uint64_t n) { reported += n; });
    ASSERT_TRUE(locked.has_value()) << locked.error().message();
    EXPECT_EQ(*locked, dir_ / "data.bin.krv");
    EXPECT_EQ(reported, content.size());
    expect_only({"data.bin.krv"});
    EXPECT_TRUE(is_locked_file(*locked));
    EXPECT_EQ(fs::file_size(*locked),
              locked_file_length(stored_header_length(read_file(*locked)), content.size()));

    // The "out" folder does not exist yet: decrypt_to creates it and names the copy after the name
    // stored in the header.
    auto copy = decrypt_to(key_, *locked, dir_ / "out");
    ASSERT_TRUE(copy.has_value()) << copy.error().message();
    EXPECT_EQ(*copy, dir_ / "out" / "data.bin");
    EXPECT_EQ(read_file(*copy), content);

    auto unlocked = unlock_file(key_, *locked);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message();
    EXPECT_EQ(*unlocked, plain);
    EXPECT_EQ(read_file(plain), content);
    // After unlocking, the locked file is gone, and the copy's folder stays.
    expect_only({"data.bin", "out"});
    EXPECT_EQ(mtime_of(plain).tv_sec, 1700000000);
    EXPECT_EQ(mtime_of(plain).tv_nsec, 123456789);
    EXPECT_EQ(fs::status(plain).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Sizes: empty, one byte, either side of 65536 and exactly at it, exactly three times 65536, and 3
// MiB plus 5, which is no multiple of it.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 3 * 65536, 3 * 1024 * 1024 + 5));

// Time round trip: one second before the epoch plus half a second, a whole year before it, the
// epoch itself, and a late time with the largest nanosecond value. The header must keep the
// seconds signed and the nanoseconds as an unsigned 32-bit value, and unlocking must set both
// back.
TEST_F(FileTest, TimesBeforeTheEpochAndWholeSecondsSurvive) {
    struct Case {
        std::int64_t seconds;
        long nanos;
    };
    for (const Case c :
         {Case{-1, 500000000}, Case{-86400 * 365, 0}, Case{0, 0}, Case{4102444800, 999999999}}) {
        const fs::path plain = make("t.txt", "time");
        set_mtime(plain, c.seconds, c.nanos);
        const fs::path locked = lock(plain);
        auto info = read_header_at(key_, locked);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->mtime, c.seconds);
        EXPECT_EQ(info->mtime_nanos, static_cast<std::uint32_t>(c.nanos));
        ASSERT_TRUE(unlock_file(key_, locked).has_value());
        EXPECT_EQ(mtime_of(plain).tv_sec, c.seconds);
        EXPECT_EQ(mtime_of(plain).tv_nsec, c.nanos);
        // Unlocking put t.txt back, so it is removed to let the next case make the file afresh
        // under the same name.
        fs::remove(plain);
    }
}

TEST_F(FileTest, HardLinkedSourceIsRefusedAndBothNamesStay) {
    // Deleting one name would leave the content readable under the other.
    const fs::path plain = make("a.txt", "shared content");
    // With a second name, deleting "a.txt" after locking would still leave the plaintext on disk,
    // so the lock is refused with io and the full message, and nothing changes.
    fs::create_hard_link(plain, dir_ / "b.txt");
    auto refused = lock_file(key_, plain, dir_ / "a.txt.krv");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::io);
    EXPECT_EQ(refused.error().message(),
              "I/O error on " + plain.string() +
                  ": it has other names (hard links) that would keep its content readable");
    EXPECT_EQ(read_file(plain), "shared content");
    EXPECT_EQ(read_file(dir_ / "b.txt"), "shared content");
    expect_only({"a.txt", "b.txt"});

    // A locked file with a second name unlocks: that name holds only the locked form.
    fs::remove(dir_ / "b.txt");
    // The hard link now points at the locked file, so it only ever exposes the encrypted form.
    const fs::path locked = lock(plain);
    fs::create_hard_link(locked, dir_ / "copy.krv");
    // Unlocking removes only the name it was given; copy.krv stays and still holds the locked
    // file.
    ASSERT_TRUE(unlock_file(key_, locked).has_value());
    EXPECT_EQ(read_file(plain), "shared content");
    EXPECT_TRUE(is_locked_file(dir_ / "copy.krv"));
    expect_only({"a.txt", "copy.krv"});
}

TEST_F(FileTest, NameAtTheByteLimitRoundTrips) {
    // 255 bytes, the usual name limit. Adding ".krv" would give 259, so unique_path must return a
    // target name no longer than 255 bytes.
    const std::string name(255, 'n');
    const fs::path plain = make(name, "long");
    const fs::path target = unique_path(dir_.path(), name);
    EXPECT_LE(target.filename().string().size(), 255u);
    auto locked = lock_file(key_, plain, target);
    ASSERT_TRUE(locked.has_value()) << locked.error().message();
    auto unlocked = unlock_file(key_, *locked);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message();
    // The full 255-byte name comes back from the header, not from the shortened target name.
    EXPECT_EQ(unlocked->filename().string(), name);
    EXPECT_EQ(read_file(*unlocked), "long");
    expect_only({name});
}

// ---- refusals that leave everything as it was --------------------------------------------

TEST_F(FileTest, LockRefusals) {
    // A source and a target built fresh in an empty folder, the expected kind, and whether the
    // error's detail names the target instead of the source.
    struct Case {
        const char* what;
        std::function<fs::path()> source;  // made in the folder
        std::function<fs::path()> target;
        ErrorKind kind;
        bool error_names_target;
    };
    // Default builders: a plain source p.txt and the free target p.txt.krv.
    const auto plain = [this] { return make("p.txt", "plain"); };
    const auto krv = [this] { return dir_ / "p.txt.krv"; };
    const std::vector<Case> cases = {
        {"read-only source",
         [this] {
             auto p = make("p.txt", "plain");
             // Read and group-read bits only: without the owner's write bit the source cannot be
             // removed after locking, so the lock is refused as read_only up front.
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
             return p;
         },
         krv, ErrorKind::read_only, false},
        {"folder",
         [this] {
             fs::create_directory(dir_ / "p.txt");
             return dir_ / "p.txt";
         },
         krv, ErrorKind::not_a_file, false},
        {"link to a file",
         [this] {
             make("real.txt", "real");
             // Even a link to a real file is not_a_file: the source is judged by the name itself,
             // without following it.
             fs::create_symlink("real.txt", dir_ / "p.txt");
             return dir_ / "p.txt";
         },
         krv, ErrorKind::not_a_file, false},
        {"dangling link",
         [this] {
             fs::create_symlink("nowhere", dir_ / "p.txt");
             return dir_ / "p.txt";
         },
         krv, ErrorKind::not_a_file, false},
        {"FIFO",
         [this] {
             EXPECT_EQ(::mkfifo((dir_ / "p.txt").c_str(), 0600), 0);
             return dir_ / "p.txt";
         },
         krv, ErrorKind::not_a_file, false},
        {"missing", [this] { return dir_ / "p.txt"; }, krv, ErrorKind::not_found, false},
        {"already locked",
         [this] {
             auto p = make("q.txt", "plain");
             auto l = lock(p);
             // A locked file under a plain name is still recognised as already locked, so
             // detection does not rely on the ".krv" ending.
             fs::rename(l, dir_ / "p.txt");
             return dir_ / "p.txt";
         },
         krv, ErrorKind::already_locked, false},
        {"existing target", plain, [this] { return make("p.txt.krv", "someone else's"); },
         ErrorKind::destination_exists, true},
        {"link as target", plain,
         [this] {
             // A dangling link under the target name counts as an existing destination: the check
             // is on the name, not on what the link reaches.
             fs::create_symlink("nowhere", dir_ / "p.txt.krv");
             return dir_ / "p.txt.krv";
         },
         ErrorKind::destination_exists, true},
        {"FIFO as target", plain,
         [this] {
             EXPECT_EQ(::mkfifo((dir_ / "p.txt.krv").c_str(), 0600), 0);
             return dir_ / "p.txt.krv";
         },
         ErrorKind::destination_exists, true},
    };
    // Every case starts from an empty folder so earlier cases leave nothing behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        const fs::path source = c.source();
        const fs::path target = c.target();
        const Names before = names_in(dir_.path());
        // Content is read only when the source itself is a regular file. Reading through a link
        // would follow it, and reading a FIFO with no writer would block.
        const std::string content = fs::is_regular_file(fs::symlink_status(source)) ? read_file(source) : "";
        expect_error(lock_file(key_, source, target), c.kind, c.error_names_target ? target : source);
        // A refusal must not add, remove or rename anything in the folder.
        EXPECT_EQ(names_in(dir_.path()), before);
        if (!content.empty()) {
            EXPECT_EQ(read_file(source), content);
        }
    }
}

TEST_F(FileTest, MissingTargetFolderIsNotFoundWithThatFolder) {
    const fs::path plain = make("p.txt", "plain");
    // When the target's folder is missing, the error names that folder, not the target file.
    expect_error(lock_file(key_, plain, dir_ / "gone" / "p.txt.krv"), ErrorKind::not_found, dir_ / "gone");
    EXPECT_EQ(read_file(plain), "plain");
}

TEST_F(FileTest, TargetFolderReachedThroughALinkWorks) {
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink("real", dir_ / "via");
    const fs::path plain = make("p.txt", "plain");
    // A target folder reached through a link is followed, and the locked file lands in the real
    // folder.
    ASSERT_TRUE(lock_file(key_, plain, dir_ / "via" / "p.txt.krv").has_value());
    EXPECT_TRUE(is_locked_file(dir_ / "real" / "p.txt.krv"));
}

TEST_F(FileTest, UnlockRefusals) {
    const fs::path plain = make("p.txt", "plain");
    const fs::path locked = lock(plain);

    // A newer file now holds the stored name: unlocking refuses with destination_exists, names
    // that path and leaves both files.
    make("p.txt", "a newer file under the stored name");
    expect_error(unlock_file(key_, locked), ErrorKind::destination_exists, plain);
    EXPECT_TRUE(is_locked_file(locked));
    expect_only({"p.txt", "p.txt.krv"});
    fs::remove(plain);

    // A key other than the one used to lock gives wrong_key.
    auto wrong = unlock_file(random_key(), locked);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), ErrorKind::wrong_key);

    // A link to the locked file is refused as not_a_file, naming the link.
    fs::create_symlink("p.txt.krv", dir_ / "link.krv");
    expect_error(unlock_file(key_, dir_ / "link.krv"), ErrorKind::not_a_file, dir_ / "link.krv");
    fs::remove(dir_ / "link.krv");

    const fs::path other = make("other.txt", "not locked at all");
    expect_error(unlock_file(key_, other), ErrorKind::not_locked, other);
    fs::remove(other);

    // Without the write bit the locked file could not be removed after unlocking, so the unlock is
    // refused as read_only, naming the locked file. The bit is set back afterwards.
    fs::permissions(locked, fs::perms::owner_read);
    expect_error(unlock_file(key_, locked), ErrorKind::read_only, locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    expect_only({"p.txt.krv"});
}

TEST_F(FileTest, DamagedLockedFileFailsAndLeavesNothingBehind) {
    const fs::path locked = lock(make("p.bin", random_string(200000)));
    // Cutting off the last byte must be detected as corrupt, with no partial plain file or
    // temporary file left.
    fs::resize_file(locked, fs::file_size(locked) - 1);
    auto result = unlock_file(key_, locked);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::corrupt);
    expect_only({"p.bin.krv"});
}

// ---- changes made by others while a file is processed --------------------------------------

TEST_F(FileTest, SourceChangedDuringTheLockIsRefused) {
    struct Case {
        const char* what;
        DiskStep step;  // the change happens right before this step on the source ...
        int nth;        // ... the nth time it is taken (from 0)
        std::function<void(const fs::path&)> change;
    };
    // Grows the file, so its size changes.
    const auto append = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; };
    // Flips one bit of the first byte: the size stays the same, so only the times can reveal the
    // rewrite, which is why the clock is first waited past the change time.
    const auto same_size = [](const fs::path& p) {
        wait_past_ctime(p);
        std::string content = read_file(p);
        content[0] ^= 1;
        write_file(p, content);
    };
    // Same content and the same modification time, but a new file: only its identity and change
    // time differ.
    const auto replaced = [](const fs::path& p) {
        wait_past_ctime(p);
        const std::string content = read_file(p);
        const auto time = mtime_of(p);
        fs::remove(p);
        write_file(p, content);
        set_mtime(p, time.tv_sec, time.tv_nsec);
    };
    // Changes only the mode bits and the change time.
    const auto chmod = [](const fs::path& p) {
        wait_past_ctime(p);
        fs::permissions(p, fs::perms::owner_all);
    };
    // nth counts matching steps on the source from 0, so "stat, 2" is the third stat, which
    // happens after the result was published.
    const std::vector<Case> cases = {
        {"grows before it is opened", DiskStep::open, 1, append},  // open 0 is the locked-file test
        {"rewritten before it is opened", DiskStep::open, 1, same_size},
        {"replaced before it is opened", DiskStep::open, 1, replaced},
        {"grows while it is read", DiskStep::read, 3, append},
        {"rewritten after it was closed", DiskStep::stat, 1, same_size},
        {"mode changed after it was closed", DiskStep::stat, 1, chmod},
        {"replaced after the result was published", DiskStep::stat, 2, replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        // 300000 bytes gives enough reads for a change before the fourth read (nth 3) to happen.
        // The fixed old time means a rewrite now shows as a different time.
        const fs::path plain = make("p.bin", random_string(300000));
        set_mtime(plain, 1600000000, 0);
        int seen = 0;
        std::string changed;
        ScopedDiskHook hook([&](DiskStep step, std::string_view path) {
            // Read events carry an empty path, so every read is taken to be on the source.
            const bool on_source = path == plain.native() || (step == DiskStep::read && path.empty());
            // The post-increment counts only matching steps, and the change fires exactly once, at
            // the nth one.
            if (step == c.step && on_source && seen++ == c.nth) {
                c.change(plain);
                // The source is read back right after the change, so the file the other program
                // left can be compared at the end.
                changed = read_file(plain);
            }
            return 0;
        });
        // Every case must end in source_changed naming the source, with the changed source left in
        // place and no locked or temporary file.
        expect_error(lock_file(key_, plain, dir_ / "p.bin.krv"), ErrorKind::source_changed, plain);
        EXPECT_FALSE(changed.empty());
        EXPECT_EQ(read_file(plain), changed);
        expect_only({"p.bin"});
    }
}

TEST_F(FileTest, EnsureUnchangedComparesSizeTimesAndIdentity) {
    const fs::path plain = make("p.txt", "plain");
    auto facts = check_source_file(plain);
    ASSERT_TRUE(facts.has_value());
    // The facts from check_source_file match the untouched file.
    EXPECT_TRUE(ensure_unchanged(plain, *facts).has_value());

    fs::remove(plain);
    // A link under the same name is a different file, so the result is source_changed.
    fs::create_symlink("elsewhere", plain);
    auto result = ensure_unchanged(plain, *facts);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::source_changed);
    fs::remove(plain);
    // Once the name is gone the result is not_found rather than source_changed.
    auto gone = ensure_unchanged(plain, *facts);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), ErrorKind::not_found);
}

// ---- failures from the system ----------------------------------------------------------------

TEST_F(FileTest, InjectedFailuresWhileLockingKeepTheSource) {
    // An empty path_in_error means the folder itself.
    struct Case {
        Injection injection;
        ErrorKind kind;
        const char* path_in_error;  // relative to the folder; "*" for the temporary file
    };
    // Injection fields: step, a part the path must contain, the error number, and how many
    // matching steps to let through first. The first sync hits the temporary file and the second
    // the folder. A retired name is "." plus the source name plus ".krv.old-" and a suffix.
    const std::vector<Case> cases = {
        {{DiskStep::stat, "p.bin", EACCES}, ErrorKind::permission_denied, "p.bin"},
        {{DiskStep::open, "p.bin", EACCES, 1}, ErrorKind::permission_denied, "p.bin"},
        {{DiskStep::create, ".krv.tmp-", EACCES}, ErrorKind::permission_denied, ""},
        {{DiskStep::create, ".krv.tmp-", EROFS}, ErrorKind::read_only, ""},
        {{DiskStep::read, "", EIO, 2}, ErrorKind::io, "p.bin"},
        {{DiskStep::write, "", ENOSPC, 1}, ErrorKind::io, "*"},
        {{DiskStep::sync, "", EIO}, ErrorKind::io, "*"},
        {{DiskStep::rename, "p.bin.krv", EACCES},
         ErrorKind::permission_denied,
         "p.bin.krv"},                                      // no hard links
        {{DiskStep::sync, "", EIO, 1}, ErrorKind::io, ""},  // the folder after publishing
        // Removing the source starts by moving it to a retired name.
        {{DiskStep::rename, "/.p.bin.krv.old-", EACCES}, ErrorKind::permission_denied, "p.bin"},
        {{DiskStep::rename, "/.p.bin.krv.old-", EBUSY}, ErrorKind::in_use, "p.bin"},
        // Moved aside, the source cannot be examined or deleted: it goes back.
        {{DiskStep::stat, "/.p.bin.krv.old-", EIO}, ErrorKind::io, "p.bin"},
        {{DiskStep::remove, "/.p.bin.krv.old-", EACCES}, ErrorKind::permission_denied, "p.bin"},
    };
    // 150000 bytes, enough for the read that fails after two skipped reads (skip 2) to happen.
    const std::string content = random_string(150000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.injection.step) << " " << c.injection.path_part);
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        const fs::path plain = make("p.bin", content);
        std::vector<Injection> rules{c.injection};
        // The move is only tried where linking fails.
        if (c.injection.step == DiskStep::rename) rules.push_back({DiskStep::link, "", EPERM});
        // The rules apply only while this object lives, so each case starts without injections.
        ScopedInjection injection(rules);
        auto result = lock_file(key_, plain, dir_ / "p.bin.krv");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
        const std::string shown = result.error().detail();
        // "*" accepts any temporary name; any other value is a name in the folder, and the empty
        // string means the folder itself.
        if (std::string_view(c.path_in_error) == "*")
            EXPECT_TRUE(is_temp_file_name(fs::path(shown).filename().string())) << shown;
        else
            EXPECT_EQ(fs::path(shown), *c.path_in_error ? dir_ / c.path_in_error : dir_.path());
        // The rule must really have fired past its skips, so that no case passes by failing
        // somewhere else.
        EXPECT_GE(injection.matches(), c.injection.skip + 1);
        EXPECT_EQ(read_file(plain), content);
        // Whatever step failed, the source keeps its content and nothing else is left in the
        // folder.
        expect_only({"p.bin"});
    }
}

TEST_F(FileTest, FailedRemovalOfTheLockedFileTakesThePlainFileBack) {
    // For unlocking, the source is p.txt.krv, so its retired name starts ".p.txt.krv.krv.old-".
    const fs::path locked = lock(make("p.txt", "plain"));
    ScopedInjection injection(
        {DiskStep::rename, "/.p.txt.krv.krv.old-", EACCES});  // moving it aside to delete it
    // The plain file is already published when moving the locked file aside fails, so it is
    // removed again and the error names the locked file.
    expect_error(unlock_file(key_, locked), ErrorKind::permission_denied, locked);
    expect_only({"p.txt.krv"});
}

TEST_F(FileTest, AFileSavedOverTheSourceAtTheLastMomentIsKept) {
    // Another program renames its new version over the source right before the source would be
    // deleted: that version stays, and the published file goes again.
    for (const bool locking : {true, false}) {
        SCOPED_TRACE(locking ? "lock" : "unlock");
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        const fs::path plain = make("p.txt", "old");
        const fs::path source = locking ? plain : lock(plain);
        const std::string saved = "a new version, saved over it";
        bool saved_over = false;
        // Fires before the first step that would remove the source's name, whether a remove of the
        // source or a rename away from it.
        ScopedDiskHook hook([&](const DiskEvent& event) {
            const auto is_source = [&](const char* path) {
                return ScopedDiskHook::text(path) == source.native();
            };
            const bool deletes_source = (event.step == DiskStep::remove && is_source(event.path)) ||
                                        (event.step == DiskStep::rename && is_source(event.from));
            // Acts only before the step (not after it) and only once, so the new version is not
            // overwritten again.
            if (!event.after && deletes_source && !saved_over) {
                saved_over = true;
                write_file(dir_ / "new", saved);
                // The rename replaces the source in one step, as a program saving a new version
                // would.
                fs::rename(dir_ / "new", source);
            }
            return 0;
        });
        // The operation must notice that the name now holds another file, keep that file, and
        // remove its own published result, leaving only the source name.
        expect_error(locking ? lock_file(key_, plain, dir_ / "p.txt.krv") : unlock_file(key_, source),
                     ErrorKind::source_changed, source);
        EXPECT_TRUE(saved_over);
        EXPECT_EQ(read_file(source), saved);
        expect_only({source.filename().string()});
    }
}

TEST_F(FileTest, NamesTheSweepActsOnAreNeitherGivenNorStored) {
    // The start-up sweep would delete (or move) a file under such a name: after an unlock it
    // would take the only plain copy.
    for (const std::string name : {".a.krv.tmp-0123456789ab", ".kelvaris.tmp-0123456789ab",
                                   ".a.krv.old-0123456789ab", ".a.krv.old~0123456789ab"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        const fs::path reserved = make(name, "only copy");
        // Refused as a source name, with the file and its content untouched.
        expect_error(lock_file(key_, reserved, dir_ / "x.krv"), ErrorKind::invalid_name, name);
        expect_only({name});
        EXPECT_EQ(read_file(reserved), "only copy");
        fs::remove(reserved);

        const fs::path plain = make("p.txt", "plain");
        // Also refused as a target name.
        expect_error(lock_file(key_, plain, dir_ / name), ErrorKind::invalid_name, name);

        // Fields: stored name, size 5 (the length of "plain"), time 0 with 0 nanoseconds, no mode.
        // testing::encrypt_file writes the name into the header without lock_file's checks.
        const FileInfo info{kelvaris::crypto::SecretString(name), 5, 0, 0, std::nullopt};
        ASSERT_TRUE(testing::encrypt_file(key_, info, plain, dir_ / "stored.krv").has_value());
        // Unlocking refuses the stored name before writing anything, so the plain file and the
        // locked file stay.
        expect_error(unlock_file(key_, dir_ / "stored.krv"), ErrorKind::invalid_name, name);
        expect_only({"p.txt", "stored.krv"});
        EXPECT_EQ(read_file(plain), "plain");
    }
}

TEST_F(FileTest, PathsWithANulByteAreRefused) {
    // Cut at the NUL, each path would name something that exists.
    const fs::path plain = make("q", "plain");
    const fs::path locked = lock(make("l.txt", "locked"));
    fs::create_directory(dir_ / "tree");
    // Builds a name whose part before the NUL exists in the folder, so cutting the path at the NUL
    // would reach a real file or folder.
    const auto with_nul = [this](std::string_view before, std::string_view after) {
        return dir_ / (std::string(before) + '\0' + std::string(after));
    };
    struct Case {
        const char* what;
        // The outcome text begins with the error code and a colon.
        std::function<std::string()> run;  // the outcome
    };
    const std::vector<Case> cases = {
        {"lock to a name", [&] { return testing::outcome(lock_file(key_, plain, with_nul("q", "x.krv"))); }},
        {"lock into a folder",
         [&] { return testing::outcome(lock_file(key_, plain, with_nul("tree", "x") / "y.krv")); }},
        {"lock a source",
         [&] { return testing::outcome(lock_file(key_, with_nul("q", "x"), dir_ / "y.krv")); }},
        {"unlock", [&] { return testing::outcome(unlock_file(key_, with_nul("l.txt.krv", "x"))); }},
        {"copy out", [&] { return testing::outcome(decrypt_to(key_, locked, with_nul("tree", "x"))); }},
        {"temporary file", [&] { return testing::outcome(create_temp_file(with_nul("tree", "x"), "b")); }},
        {"wipe", [&] { return testing::outcome(wipe_file(with_nul("q", "x"))); }},
        {"remove a path", [&] { return testing::outcome(remove_path(with_nul("q", "x"))); }},
        {"remove a tree", [&] { return testing::outcome(remove_tree(with_nul("tree", "x"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The streamed c.run() only runs when the check fails; it runs the operation a second time
        // for the message.
        EXPECT_TRUE(c.run().starts_with("invalid_name:")) << c.run();
        // No operation may create, change or remove anything, in the folder or in "tree".
        expect_only({"l.txt.krv", "q", "tree"});
        EXPECT_TRUE(names_in(dir_ / "tree").empty());
        EXPECT_EQ(read_file(plain), "plain");
    }
}

TEST_F(FileTest, TemporaryFileGoesWithItsFolderWhenTheFolderIsSwapped) {
    // The folder is swapped for a link to another one, then the flush fails: the temporary file
    // must still be deleted where it was made, and nothing may happen in the other folder.
    enum class Op { lock, unlock, copy_out };
    // The three operations that write a temporary file and flush it before publishing.
    for (const Op op : {Op::lock, Op::unlock, Op::copy_out}) {
        SCOPED_TRACE(static_cast<int>(op));
        fs::remove_all(dir_.path());
        fs::create_directories(dir_ / "d");
        fs::create_directories(dir_ / "elsewhere");
        const fs::path plain = make("d/p.txt", "plain");
        fs::path locked;
        if (op != Op::lock) {
            locked = lock(plain);
            // For copying out, the locked file is moved out of "d" so that only the copy's
            // temporary file goes into it.
            if (op == Op::copy_out) fs::rename(locked, dir_ / "l.krv");
            locked = op == Op::copy_out ? dir_ / "l.krv" : locked;
        }
        const Names before = names_in(dir_ / "d");
        bool swapped = false;
        ScopedDiskHook hook([&](DiskStep step, std::string_view path) {
            // Acts on the first sync with an empty path, the flush of the temporary file, and only
            // once.
            if (step != DiskStep::sync || !path.empty() || swapped) return 0;
            swapped = true;
            // The real folder is moved away and a link to "elsewhere" takes its name; the sync
            // then fails with EIO.
            fs::rename(dir_ / "d", dir_ / "moved");
            fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "d");
            return EIO;
        });
        Result<fs::path> result = op == Op::lock     ? lock_file(key_, plain, dir_ / "d" / "p.txt.krv")
                                  : op == Op::unlock ? unlock_file(key_, locked)
                                                     : decrypt_to(key_, locked, dir_ / "d");
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(swapped);
        // The temporary file must be deleted inside the moved folder, where it was made, leaving
        // that folder's names as before; nothing is deleted or created through the link.
        EXPECT_EQ(names_in(dir_ / "moved"), before);
        EXPECT_TRUE(names_in(dir_ / "elsewhere").empty());
    }
}

TEST_F(FileTest, VolumeWithoutHardLinksPublishesByRenaming) {
    // Every link fails with EPERM (up to 100 times), so both publishing steps must fall back to
    // renaming.
    ScopedInjection no_links({DiskStep::link, "", EPERM, 0, 100});
    const fs::path plain = make("p.txt", "plain");
    const fs::path locked = lock(plain);
    expect_only({"p.txt.krv"});
    ASSERT_TRUE(unlock_file(key_, locked).has_value());
    EXPECT_EQ(read_file(plain), "plain");
    expect_only({"p.txt"});
}

TEST_F(FileTest, WhatReachesTheDiskIsVerified) {
    // Flip a byte of the temporary file right before it is flushed.
    const auto flip_temp_byte = [this](DiskStep step, std::string_view path) {
        if (step == DiskStep::sync && path.empty()) {
            for (const auto& name : names_in(dir_.path())) {
                if (!is_temp_file_name(name)) continue;
                std::fstream f(dir_ / name, std::ios::in | std::ios::out | std::ios::binary);
                f.seekg(-1, std::ios::end);
                // XOR with 0x20 flips one bit, so the file differs from what was written while
                // keeping its size.
                const char c = static_cast<char>(f.get() ^ 0x20);
                f.seekp(-1, std::ios::end);
                f.put(c);
            }
        }
        return 0;
    };
    const fs::path plain = make("p.txt", "plain text");
    {
        ScopedDiskHook hook(flip_temp_byte);
        auto result = lock_file(key_, plain, dir_ / "p.txt.krv");
        ASSERT_FALSE(result.has_value());
        // The check after the flush reads the temporary file back and fails with verify_failed
        // naming it; the source stays as it was.
        EXPECT_EQ(result.error().kind(), ErrorKind::verify_failed);
        EXPECT_TRUE(is_temp_file_name(fs::path(result.error().detail()).filename().string()));
        expect_only({"p.txt"});
        EXPECT_EQ(read_file(plain), "plain text");
    }
    const fs::path locked = lock(plain);
    {
        ScopedDiskHook hook(flip_temp_byte);
        // Unlocking is verified the same way, and the locked file stays as the only name.
        auto result = unlock_file(key_, locked);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::verify_failed);
        expect_only({"p.txt.krv"});
    }
}

TEST_F(FileTest, VerifyLockedFileChecksTheRecordAndTheHash) {
    const fs::path plain = make("p.txt", "plain text");
    set_mtime(plain, 1600000000, 5);
    const fs::path locked = lock(plain);
    // "plain text" is 10 bytes; the time matches what set_mtime gave, and no mode is expected.
    const FileInfo good{"p.txt", 10, 1600000000, 5, std::nullopt};
    const Hash32 hash = kelvaris::crypto::blake3_hash(kelvaris::crypto::as_bytes("plain text"));
    EXPECT_TRUE(verify_locked_file(key_, locked, good, hash).has_value());

    std::vector<std::pair<FileInfo, Hash32>> wrong;
    // Each field is changed on its own, so every field is shown to be compared: name, size,
    // seconds, nanoseconds, mode.
    for (int field = 0; field < 5; ++field) {
        FileInfo info = good;
        if (field == 0) info.name = "P.txt";
        if (field == 1) info.size = 11;
        if (field == 2) info.mtime += 1;
        if (field == 3) info.mtime_nanos = 6;
        // A mode where the good record has none.
        if (field == 4) info.mode = 0644;
        wrong.emplace_back(info, hash);
    }
    Hash32 other = hash;
    // Flips one bit of the hash's last byte.
    other[31] ^= 1;
    wrong.emplace_back(good, other);
    for (const auto& [info, h] : wrong) {
        auto result = verify_locked_file(key_, locked, info, h);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::verify_failed);
        EXPECT_EQ(result.error().detail(), locked.string());
    }
    // A wrong key gives verify_failed, not wrong_key, so verification reports a single kind.
    auto wrong_key = verify_locked_file(random_key(), locked, good, hash);
    ASSERT_FALSE(wrong_key.has_value());
    EXPECT_EQ(wrong_key.error().kind(), ErrorKind::verify_failed);
}

// ---- temporary files and publishing ----------------------------------------------------------

TEST_F(FileTest, TempFileNamesAndTheirGuard) {
    // The base is 234 bytes: 232 'b' and one 2-byte character.
    const std::string base = std::string(232, 'b') + "\xC3\xA9";  // 234 bytes, the last character 2 bytes
    {
        auto temp = create_temp_file(dir_.path(), base);
        ASSERT_TRUE(temp.has_value());
        const std::string name = temp->path().filename().string();
        EXPECT_EQ(name.substr(0, 233), "." + std::string(232, 'b'));  // cut before the split character
        // 1 for the leading dot, 232 for the base, 9 for the fixed marker and 12 for the random
        // part: 254 bytes. Keeping the 2-byte character would make 256, past 255, so the base is
        // cut before it.
        EXPECT_EQ(name.size(), 1 + 232 + 9 + 12u);
        EXPECT_TRUE(is_temp_file_name(name));
        // Temporary files are created with owner-only read and write.
        EXPECT_EQ(fs::status(temp->path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Leaving the scope while the guard is armed deletes the file.
    EXPECT_TRUE(names_in(dir_.path()).empty());  // dropped armed: deleted

    auto kept = create_temp_file(dir_.path(), "k");
    ASSERT_TRUE(kept.has_value());
    // Disarmed, the guard no longer deletes the file when it is dropped.
    kept->disarm();
    const fs::path path = kept->path();
    // Assigning drops the first guard, which is disarmed, so its file stays.
    kept = create_temp_file(dir_.path(), "other");  // drops the first one, disarmed
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(FileTest, TempFileNameCollisions) {
    {
        // Seven name collisions in a row still end in a file.
        ScopedInjection taken({DiskStep::create, "", EEXIST, 0, 7});
        EXPECT_TRUE(create_temp_file(dir_.path(), "x").has_value());
    }
    // Eight collisions make it give up, so create_temp_file tries exactly eight names; the error
    // names the folder.
    ScopedInjection taken({DiskStep::create, "", EEXIST, 0, 8});
    auto result = create_temp_file(dir_.path(), "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::io);
    EXPECT_EQ(result.error().message(),
              "I/O error on " + dir_.path().string() + ": could not create a temp file");
}

TEST_F(FileTest, LinkNoReplaceNeverReplaces) {
    const fs::path from = make("from", "new");
    const fs::path to = make("to", "old");
    // The link fails with destination_exists, and the existing file keeps its content.
    auto linked = link_no_replace(from, to);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind(), ErrorKind::destination_exists);
    EXPECT_EQ(read_file(to), "old");

    // Without hard links the move must refuse to replace as well.
    ScopedInjection no_links({DiskStep::link, "", EPERM, 0, 100});
    fs::create_symlink("nowhere", dir_ / "dangling");
    // Without hard links the fallback move treats even a dangling link as an existing destination.
    EXPECT_EQ(link_no_replace(from, dir_ / "dangling").error().kind(), ErrorKind::destination_exists);
    ASSERT_TRUE(link_no_replace(from, dir_ / "moved").has_value());
    // The move takes the source's name away, unlike a hard link, which keeps both names.
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(dir_ / "moved"), "new");
}

// ---- copying out -----------------------------------------------------------------------------

TEST_F(FileTest, DecryptToPicksAFreeName) {
    struct Case {
        const char* stored;
        Names present;
        const char* expected;
    };
    // Numbering starts at (2) and skips taken names. It goes before the last extension only: a
    // leading-dot name has no extension, and archive.tar.gz keeps only ".gz" apart.
    const std::vector<Case> cases = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
        {".profile", {".profile"}, ".profile (2)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"README", {"README"}, "README (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_ / "out");
        // The source is locked in the top folder, and the copy goes into "out", which may already
        // hold the listed names.
        const fs::path locked = lock(make(c.stored, "content"));
        for (const auto& name : c.present) write_file(dir_ / "out" / name, "there");
        auto copy = decrypt_to(key_, locked, dir_ / "out");
        ASSERT_TRUE(copy.has_value()) << copy.error().message();
        EXPECT_EQ(*copy, dir_ / "out" / c.expected);
        EXPECT_EQ(read_file(*copy), "content");
        // Copying out leaves the locked file in place.
        EXPECT_TRUE(is_locked_file(locked));
        Names expected = c.present;
        expected.push_back(c.expected);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir_ / "out"), expected);
    }
}

TEST_F(FileTest, DecryptToLongNameKeepsTheExtension) {
    // 251 + 4 = 255 bytes. Adding " (2)" would make 259, so the stem loses 4 bytes: 247 + 4 + 4 =
    // 255.
    const std::string name = std::string(251, 'l') + ".txt";
    const fs::path locked = lock_file(key_, make(name, "x"), dir_ / "l.krv").value();
    fs::create_directory(dir_ / "out");
    write_file(dir_ / "out" / name, "there");
    auto copy = decrypt_to(key_, locked, dir_ / "out");
    ASSERT_TRUE(copy.has_value()) << copy.error().message();
    EXPECT_EQ(copy->filename().string(), std::string(247, 'l') + " (2).txt");
}

TEST_F(FileTest, DecryptToCutsAStoredNameLongerThanANameOnDisk) {
    // 200 copies of a 2-byte character make 400 bytes.
    std::string accents;  // 400 bytes of two-byte characters
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    struct Case {
        std::string stored;
        Names present;
        std::string expected;
    };
    // 256 becomes 255; 296 + ".txt" becomes 251 + 4; 1000 'a' + "." + 23 'e' keeps the 24-byte
    // extension with 231 stem bytes (255); the 400-byte text stops at 254, since 255 would split a
    // character; and "a." + 300 'x' is cut as one stem to 2 + 253.
    const std::vector<Case> cases = {
        {std::string(256, 'n'), {}, std::string(255, 'n')},
        {std::string(296, 'n') + ".txt", {}, std::string(251, 'n') + ".txt"},
        {std::string(296, 'n') + ".txt",
         {std::string(251, 'n') + ".txt"},
         std::string(247, 'n') + " (2).txt"},
        {std::string(1000, 'a') + "." + std::string(23, 'e'),
         {},
         std::string(231, 'a') + "." + std::string(23, 'e')},
        {accents, {}, accents.substr(0, 254)},  // never half a character
        // An extension too long to keep apart is part of the stem.
        {"a." + std::string(300, 'x'), {}, "a." + std::string(253, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.size());
        fs::remove_all(dir_.path());
        fs::create_directories(dir_ / "out");
        const fs::path plain = make("p", "content");
        // Size 7 is the length of "content". The name goes into the header as given, longer than
        // any name on disk could be.
        const FileInfo info{kelvaris::crypto::SecretString(c.stored), 7, 0, 0, std::nullopt};
        ASSERT_TRUE(testing::encrypt_file(key_, info, plain, dir_ / "l.krv").has_value());
        for (const auto& name : c.present) write_file(dir_ / "out" / name, "there");
        auto copy = decrypt_to(key_, dir_ / "l.krv", dir_ / "out");
        ASSERT_TRUE(copy.has_value()) << copy.error().message();
        EXPECT_EQ(*copy, dir_ / "out" / c.expected);
        EXPECT_EQ(read_file(*copy), "content");
    }
}

TEST_F(FileTest, DecryptToGivesUpAfterFourTakenNames) {
    const fs::path locked = lock(make("p.txt", "content"));
    {
        // An EEXIST from link looks like another program taking the chosen name. Three of them are
        // retried until the copy succeeds.
        ScopedInjection raced({DiskStep::link, "", EEXIST, 0, 3});
        auto copy = decrypt_to(key_, locked, dir_ / "a");
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(names_in(dir_ / "a"), Names{"p.txt"});
    }
    // A fourth makes it give up with destination_exists naming the first candidate, and the
    // created folder stays empty.
    ScopedInjection raced({DiskStep::link, "", EEXIST, 0, 4});
    expect_error(decrypt_to(key_, locked, dir_ / "b"), ErrorKind::destination_exists, dir_ / "b" / "p.txt");
    EXPECT_TRUE(names_in(dir_ / "b").empty());
}

TEST_F(FileTest, DecryptToRefusesLinksAndCreatesFolders) {
    const fs::path locked = lock(make("p.txt", "content"));
    fs::create_symlink("p.txt.krv", dir_ / "link.krv");
    // A link to a locked file is refused, naming the link.
    expect_error(decrypt_to(key_, dir_ / "link.krv", dir_ / "out"), ErrorKind::not_a_file, dir_ / "link.krv");
    // Missing folders along the way are created, with owner-only permissions.
    auto copy = decrypt_to(key_, locked, dir_ / "x" / "y" / "z");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(fs::status(dir_ / "x").permissions(), fs::perms::owner_all);
    const fs::path blocker = make("file", "");
    // A regular file in the target folder path makes the copy fail.
    auto blocked = decrypt_to(key_, locked, blocker / "sub");
    ASSERT_FALSE(blocked.has_value());
}

// ---- small helpers ---------------------------------------------------------------------------

TEST(FileNames, FileNameUtf8AndParentDir) {
    EXPECT_EQ(file_name_utf8("/a/b.txt").value(), "b.txt");
    // A path ending in a slash, or "..", has no file name to use, so the result is not_a_file.
    EXPECT_EQ(file_name_utf8("/a/b/").error().kind(), ErrorKind::not_a_file);
    EXPECT_EQ(file_name_utf8("..").error().kind(), ErrorKind::not_a_file);
    // Invalid bytes (a lone 0xFF and a truncated lead byte) give invalid_name. In the detail each
    // bad byte is replaced by the same three-byte sequence.
    auto bad = file_name_utf8(fs::path("/a/x\xFFy\xC3"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::invalid_name);
    EXPECT_EQ(bad.error().detail(), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    EXPECT_EQ(file_name_utf8(fs::path("\xED\xA0\x80")).error().kind(),
              ErrorKind::invalid_name);  // a surrogate

    // A bare name's parent is ".", not an empty path.
    EXPECT_EQ(parent_dir("b.txt"), fs::path("."));
    EXPECT_EQ(parent_dir("/a/b.txt"), fs::path("/a"));
}

TEST(FileNames, Utf8PrefixNeverSplitsACharacter) {
    // 6 bytes: 'a' and 'b', then a 3-byte character at bytes 2 to 4, then 'c'.
    const std::string text =
        "ab\xE2\x82\xAC"
        "c";  // "ab€c"
    EXPECT_EQ(utf8_prefix(text, 10), text);
    EXPECT_EQ(utf8_prefix(text, 5), "ab\xE2\x82\xAC");
    // Limits 4 and 3 fall inside the 3-byte character, so the result shrinks back to "ab" instead
    // of ending half-way.
    EXPECT_EQ(utf8_prefix(text, 4), "ab");
    EXPECT_EQ(utf8_prefix(text, 2), "ab");
    // The suffix has the requested length and uses only characters from kSuffixAlphabet.
    const std::string suffix = random_suffix(200);
    EXPECT_EQ(suffix.size(), 200u);
    EXPECT_EQ(suffix.find_first_not_of(kSuffixAlphabet), std::string::npos);
}

TEST(FileNames, StoredTimeNeedsNanosecondsInRange) {
    FileInfo info;
    // Negative seconds are allowed together with any nanoseconds up to 999999999.
    info.mtime = -5;
    info.mtime_nanos = 999999999;
    EXPECT_EQ(stored_mtime(info), (FileTime{-5, 999999999}));
    // One billion nanoseconds is a whole second and is out of range, so no time is returned.
    info.mtime_nanos = 1000000000;
    EXPECT_FALSE(stored_mtime(info).has_value());
}

}  // namespace
}  // namespace krvault
