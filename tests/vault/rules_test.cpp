/*
 * Checks the rules that decide what may be locked. path_components reduces a path to lowercase
 * components, solving "." and ".." as text. check_lockable_path returns the first matching refusal
 * text, or none. check_lockable resolves links on disk before applying the same rules.
 * is_recovery_kit_file sorts files by their leading text. The folder listings and find_plain_twin
 * pick which files count in or beside a locked item.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "support/fake_core.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// These strings must match the refusal texts exactly, since whole optionals are compared.
const std::string kDrive = "Kelvaris will not lock a whole drive.";
const std::string kPhotos =
    "Files inside a Photos library can't be locked: Photos would see them as damaged. Export the photos to a "
    "folder and lock that.";

std::string system_folder(const std::string& folder) {
    return folder + " is a system or Kelvaris folder and can't be locked.";
}
std::string contains(const std::string& folder) {
    return "This folder contains " + folder + ", which can't be locked. Pick a folder inside it instead.";
}
std::string whole_home(const std::string& folder) {
    return "Kelvaris won't lock all of " + folder + " at once. Pick the folders inside it you want to lock.";
}

TEST(VaultRules, PathComponents) {
    struct Case {
        std::string path;
        std::vector<std::string> parts;
    };
    // ".." above the root is dropped: "/a/../../b" pops "a", ignores the second "..", and keeps
    // "b". Lowercasing covers non-ASCII letters, and a stray byte like \xff is kept while the
    // letter before it is lowered.
    const std::vector<Case> cases{
        {"/a/./b//c/", {"a", "b", "c"}},
        {"/a/../../b", {"b"}},
        {"  /Home/USER \t", {"home", "user"}},
        {"/Ä/ÖSTERREICH", {"ä", "österreich"}},
        {"rel/x", {"rel", "x"}},
        {"a\\..\\b", {"a\\..\\b"}},
        {"/A\xff", {"a\xff"}},
        {"", {}},
        {"/", {}},
        {"..", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.parts) << c.path;
}

TEST(VaultRules, PathRulesTable) {
    const std::vector<fs::path> protected_folders{"/", "/etc", "/opt/k/data", "/srv/ÄPFEL"};
    const std::vector<fs::path> homes{"/home/user"};
    struct Case {
        std::string path;
        std::optional<std::string> refusal;
    };
    // A path that reduces to no components is refused as a whole drive. This covers "", "//", " /
    // " and "rel/../..".
    const std::vector<Case> cases{
        {"", kDrive},
        {"/", kDrive},
        {"//", kDrive},
        {" / ", kDrive},
        {"..", kDrive},
        {"/home/user/../..", kDrive},
        {"/home/../../../..", kDrive},
        {"rel/../..", kDrive},
        {"docs", std::nullopt},
        {"/etc", system_folder("/etc")},
        {"/etc/", system_folder("/etc")},
        {"/etc/ssh/sshd_config", system_folder("/etc")},
        {"/ETC/Passwd", system_folder("/etc")},
        {"/home/user/x/../../../etc", system_folder("/etc")},
        // A backslash is part of a name on Linux, never a way out of /etc.
        {"/etc/a\\..\\..\\home\\user\\x", system_folder("/etc")},
        {"/etcetera", std::nullopt},
        {"/opt/k/data/vault.sealed", system_folder("/opt/k/data")},
        {"/opt/k", contains("/opt/k/data")},
        {"/OPT/K/", contains("/opt/k/data")},
        {"/srv/äpfel/x", system_folder("/srv/ÄPFEL")},
        {"/srv", contains("/srv/ÄPFEL")},
        {"/home/user", whole_home("/home/user")},
        {"/home/user/", whole_home("/home/user")},
        {"/HOME/User", whole_home("/home/user")},
        {"/home", whole_home("/home/user")},
        {"/home/user/Documents", std::nullopt},
        {"/home/user/Documents/tax/2024.pdf", std::nullopt},
        {"/home/username", std::nullopt},
        {"/home/user/Pictures/Photos Library.photoslibrary", kPhotos},
        {"/home/user/Pictures/P.PhotosLibrary/originals/a.jpg", kPhotos},
        {"/home/user/\xff\xfe", std::nullopt},
        {"/home/user/" + std::string(PATH_MAX + 10, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_lockable_path(c.path, protected_folders, homes), c.refusal) << c.path;
    }
}

TEST(VaultRules, FirstRefusalWins) {
    // The Photos library comes before the folders; the folders in their order.
    EXPECT_EQ(check_lockable_path("/etc/P.photoslibrary", {"/etc"}, {}), kPhotos);
    // Each folder is checked in list order for both "inside" and "contains": "/a/b/c" comes first
    // and gives "contains", although "/a" would give "system".
    EXPECT_EQ(check_lockable_path("/a/b", {"/a/b/c", "/a"}, {}), contains("/a/b/c"));
    // Protected folders are checked before homes, so "/a" gets the system text, not the whole-home
    // text.
    EXPECT_EQ(check_lockable_path("/a", {"/a"}, {"/a/home"}), system_folder("/a"));
    // A home folder holding the program's own folders is refused for what it holds.
    EXPECT_EQ(check_lockable_path("/home/u", {"/home/u/.local/share/kelvaris"}, {"/home/u"}),
              contains("/home/u/.local/share/kelvaris"));
    // Folders without components are passed over.
    EXPECT_EQ(check_lockable_path("/x", {"", "/"}, {"/"}), std::nullopt);
}

class VaultRulesOnDisk : public testing::TempDirTest {
  protected:
    // Builds a core whose protected roots are the given ones and whose only home is dir_/home.
    // Startup threads are joined so the core is ready before any check.
    std::shared_ptr<core::Core> make_core(std::vector<fs::path> protected_roots) {
        fs::create_directories(dir_ / "home");
        auto config = testing::fake_core_config(dir_);
        config.protected_roots = std::move(protected_roots);
        config.home_folders = {dir_ / "home"};
        auto core = core::Core::create(fakes_.services(), config);
        // A test core that can't be built is a broken setup, so the process stops instead of the
        // test running on.
        if (!core) std::abort();
        (*core)->join_startup_threads();
        return *core;
    }

    testing::FakeServices fakes_;
};

TEST_F(VaultRulesOnDisk, CheckLockableLooksAtTheResolvedPathFirst) {
    auto core = make_core({"/etc", "/dev", dir_ / "data"});
    fs::create_directories(dir_ / "home" / "docs");
    fs::create_symlink("/etc", dir_ / "home" / "etc-link");
    fs::create_symlink(dir_ / "home", dir_ / "home-link");
    ASSERT_EQ(::mkfifo((dir_ / "home" / "pipe").c_str(), 0600), 0);

    // The link resolves to /etc, so a path under home is refused as /etc, and so is a file reached
    // through the link.
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "etc-link"), system_folder("/etc"));
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "etc-link" / "hostname"), system_folder("/etc"));
    EXPECT_EQ(check_lockable(*core, dir_ / "home-link"), whole_home((dir_ / "home").string()));
    // docs/../.. resolves to dir_, which holds the protected dir_/data.
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "docs" / ".." / ".."),
              contains((dir_ / "data").string()));
    EXPECT_EQ(check_lockable(*core, fs::path("/dev/null")), system_folder("/dev"));
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "docs"), std::nullopt);
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "pipe"), std::nullopt);
    // Paths that cannot be resolved are judged as given, without a crash.
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / std::string(PATH_MAX + 1, 'x')), std::nullopt);
    EXPECT_EQ(check_lockable(*core, dir_ / "home" / "\xff\xfe"), std::nullopt);
    // The missing file can't be resolved either, but the path as given already lies under /etc.
    EXPECT_EQ(check_lockable(*core, fs::path("/etc/../etc/none-such")), system_folder("/etc"));
    EXPECT_EQ(check_lockable(*core, fs::path("")), kDrive);
}

TEST_F(VaultRulesOnDisk, RecoveryKits) {
    const std::string vault_kit = "Kelvaris recovery kit\n\nVault backup: keep this\n";
    const std::string safe_kit = "Kelvaris Safe recovery kit\nSafe ID: 42\n";
    const auto padded = [](std::string text, std::size_t size) {
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        std::string name;
        std::string content;
        KitKind kind;
    };
    // A leading BOM and blank characters are skipped. The file must begin with a kit heading, and
    // the vault kit also needs "Vault backup". Files of up to 65536 bytes qualify: the mark at
    // byte 60000 is found, while a 65537-byte file is neither, even with its mark near the start.
    const std::vector<Case> cases{
        {"vault.txt", vault_kit, KitKind::vault},
        {"safe.txt", safe_kit, KitKind::safe},
        {"bom.txt", "\xEF\xBB\xBF" + vault_kit, KitKind::vault},
        {"blanks.txt", " \t\r\n  " + safe_kit, KitKind::safe},
        {"bom-blanks.txt", "\xEF\xBB\xBF\n\n" + vault_kit, KitKind::vault},
        {"at-bound.txt", padded(vault_kit, 65'536), KitKind::vault},
        {"over-bound.txt", padded(vault_kit, 65'537), KitKind::neither},
        {"mark-far.txt", padded("Kelvaris recovery kit\n", 60'000) + "Vault backup", KitKind::vault},
        {"bad-bytes.txt", "Kelvaris recovery kit \xff\xfe Vault backup", KitKind::vault},
        {"no-mark.txt", "Kelvaris recovery kit\nnothing else", KitKind::neither},
        {"safe-wrong-mark.txt", "Kelvaris Safe recovery kit\nVault backup", KitKind::neither},
        {"other-product.txt", "Other recovery kit\nVault backup", KitKind::neither},
        {"late-start.txt", "Notes\nKelvaris recovery kit\nVault backup", KitKind::neither},
        {"empty.txt", "", KitKind::neither},
    };
    for (const auto& c : cases) {
        testing::write_file(dir_ / c.name, c.content);
        EXPECT_EQ(is_recovery_kit_file(dir_ / c.name), c.kind) << c.name;
    }
    // Only a regular file is ever opened: a FIFO named like a kit does not block, a link to a
    // kit and a folder are no kits.
    ASSERT_EQ(::mkfifo((dir_ / "Kelvaris recovery kit.txt").c_str(), 0600), 0);
    EXPECT_EQ(is_recovery_kit_file(dir_ / "Kelvaris recovery kit.txt"), KitKind::neither);
    fs::create_symlink(dir_ / "vault.txt", dir_ / "kit-link.txt");
    EXPECT_EQ(is_recovery_kit_file(dir_ / "kit-link.txt"), KitKind::neither);
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(is_recovery_kit_file(dir_ / "folder"), KitKind::neither);
    EXPECT_EQ(is_recovery_kit_file(dir_ / "missing.txt"), KitKind::neither);
    EXPECT_EQ(is_recovery_kit_file("/dev/null"), KitKind::neither);
}

// The listing order isn't fixed, so both sides are sorted before comparing.
std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

void lock_beside(const fs::path& plain, const fs::path& locked) {
    crypto::Key32 key;
    // Any fixed key serves here; these tests need only a locked file, never its content.
    key[0] = 7;
    if (!krvault::lock_file(key, plain, locked)) std::abort();
}

TEST_F(VaultRulesOnDisk, FilesOfAFolder) {
    const fs::path folder = dir_ / "f";
    fs::create_directories(folder / "sub" / "deeper");
    fs::create_directories(dir_ / "outside");
    for (const char* name :
         {"a.txt", "sub/b.txt", "sub/deeper/c.txt", ".kelvaris", ".a.txt.krv.tmp-0123456789ab",
          ".kelvaris.tmp-0123456789ab", ".b.txt.krv.old-0123456789ab", ".doc.tmp-x", "d.docx.krv.prev-1",
          "e.txt", "outside-only.txt"}) {
        testing::write_file(folder / name, "content");
    }
    testing::write_file(folder / "sub" / "kit.txt", "Kelvaris recovery kit\nVault backup\n");
    testing::write_file(dir_ / "outside" / "o.txt", "o");
    lock_beside(folder / "e.txt", folder / "e.txt.krv");
    fs::create_symlink(folder / "a.txt", folder / "link.txt");
    fs::create_symlink(dir_ / "outside", folder / "outside-link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto all = sorted(list_files_recursive(folder));
    EXPECT_EQ(all.size(), 12u);  // every regular file, the library's own included
    EXPECT_TRUE(std::find(all.begin(), all.end(), folder / "e.txt.krv") != all.end());
    EXPECT_TRUE(std::find(all.begin(), all.end(), folder / "link.txt") == all.end());
    EXPECT_TRUE(std::find(all.begin(), all.end(), folder / "outside-link" / "o.txt") == all.end());

    // Library files, temporary and leftover names, the locked file and the kit are all left out.
    // outside-only.txt is a regular file in the folder, so it stays despite its name.
    EXPECT_EQ(sorted(plain_files_in_folder(folder)),
              sorted({folder / "a.txt", folder / "outside-only.txt", folder / "sub" / "b.txt",
                      folder / "sub" / "deeper" / "c.txt"}));
    // A missing folder, or a path naming a file, gives an empty list rather than an error.
    EXPECT_TRUE(list_files_recursive(dir_ / "missing").empty());
    EXPECT_TRUE(plain_files_in_folder(folder / "a.txt").empty());
    // A link to a folder is not walked into.
    EXPECT_TRUE(list_files_recursive(folder / "outside-link").empty());
}

TEST_F(VaultRulesOnDisk, PlainTwin) {
    const auto file_entry = [&](const fs::path& locked, std::string name) {
        core::Entry entry;
        entry.kind = core::EntryKind::file;
        entry.path = locked.string();
        entry.name = std::move(name);
        return entry;
    };
    testing::write_file(dir_ / "report.docx", "plain");
    lock_beside(dir_ / "report.docx", dir_ / "report.docx.krv");
    // A twin is a regular, unlocked, non-link file named by entry.name, beside the locked file.
    const auto entry = file_entry(dir_ / "report.docx.krv", "report.docx");
    // Nothing beside it.
    EXPECT_EQ(find_plain_twin(entry), std::nullopt);
    // Saved again under its name.
    testing::write_file(dir_ / "report.docx", "saved again");
    EXPECT_EQ(find_plain_twin(entry), dir_ / "report.docx");
    fs::remove(dir_ / "report.docx");
    // A folder of that name.
    fs::create_directory(dir_ / "report.docx");
    EXPECT_EQ(find_plain_twin(entry), std::nullopt);
    fs::remove(dir_ / "report.docx");
    // A link of that name, to a plain file.
    testing::write_file(dir_ / "elsewhere.docx", "plain");
    fs::create_symlink(dir_ / "elsewhere.docx", dir_ / "report.docx");
    EXPECT_EQ(find_plain_twin(entry), std::nullopt);
    fs::remove(dir_ / "report.docx");
    // Another locked file of that name.
    lock_beside(dir_ / "elsewhere.docx", dir_ / "report.docx");
    EXPECT_EQ(find_plain_twin(entry), std::nullopt);
    fs::remove(dir_ / "report.docx");
    // A FIFO of that name is nothing to lock.
    ASSERT_EQ(::mkfifo((dir_ / "report.docx").c_str(), 0600), 0);
    EXPECT_EQ(find_plain_twin(entry), std::nullopt);
    fs::remove(dir_ / "report.docx");

    // The plain file is present again, so each none below comes from the entry itself, not from an
    // empty folder.
    testing::write_file(dir_ / "report.docx", "saved again");
    // The entry's own path is no twin of itself; a folder has none; names of more than one
    // component name nothing beside it.
    EXPECT_EQ(find_plain_twin(file_entry(dir_ / "report.docx", "report.docx")), std::nullopt);
    auto folder_entry = entry;
    folder_entry.kind = core::EntryKind::folder;
    EXPECT_EQ(find_plain_twin(folder_entry), std::nullopt);
    EXPECT_EQ(find_plain_twin(file_entry(dir_ / "x" / "report.docx.krv", "../report.docx")), std::nullopt);
    // A relative entry path gives no twin even though report.docx.krv sits in dir_.
    EXPECT_EQ(find_plain_twin(file_entry("report.docx.krv", "report.docx")), std::nullopt);
    EXPECT_EQ(find_plain_twin(file_entry(dir_ / "report.docx.krv", "")), std::nullopt);
}

}  // namespace
}  // namespace kelvaris::vault
