// The Vault page's commands as the page calls them: their refusals, the listing's statuses, the
// forgetting, the notices and the previews of locked pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/access.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "support/app_fixtures.hpp"
#include "vault/locking.hpp"
#include "vault/page.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using core::Entry;
using core::EntryKind;

// Fixture for the Vault commands. Its helpers write straight into the fake core's vault state and
// make locked files with this fixture's own `key_`. Commands can decrypt those files only while
// that same key is set in `unlock.vault_key`.
class VaultCommandsTest : public testing::CommandsOnFakeCoreTest {
  protected:
    // Three separate settings are needed for the commands to run. Setup meta plus the `unlocked`
    // flag get past the "locked" refusal. The key is set separately: tests that clear it
    // afterwards get `core::kNoVaultKey` instead.
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
    }
    // Arguments default to an empty JSON object, so commands without parameters, such as
    // `vault_list`, can be called by name alone.
    shell::Resolver::Answer call(const std::string& command, Json args = Json::object()) {
        return testing::invoke(handler_, command, std::move(args));
    }
    // The ids are random, so entries made within one test never depend on each other's ids.
    static std::string new_id() { return "v-" + crypto::random_hex(8); }
    // Builds a list entry only and touches no disk. A file counts 1 in `file_count` and a folder
    // 0. `added_at` defaults to 1, so entries made without a time tie, and the listing then keeps
    // them in insertion order. `size` is left at its default, which is why the listing expects 0.
    Entry entry(EntryKind kind, const fs::path& path, std::string name, std::uint64_t added_at = 1) {
        Entry made;
        made.id = new_id();
        made.path = path.string();
        made.name = std::move(name);
        made.kind = kind;
        made.file_count = kind == EntryKind::file ? 1 : 0;
        made.added_at = added_at;
        return made;
    }
    // Adds only to the in-memory state, under its lock; the saved list file is not written here.
    void list_entry(const Entry& made) {
        core_->vault.state.with([&](core::VaultState& state) { state.entries.push_back(made); });
    }
    // A plain file of that content locked beside where it was, under its locked name.
    fs::path locked_file(const fs::path& plain, std::string_view content) {
        // Parent folders are created first so nested paths such as `twin/report.docx` can be used.
        fs::create_directories(plain.parent_path());
        testing::write_file(plain, content);
        // The locked file sits in the same folder as the plain one, under the name
        // `krvault::locked_file_name` gives for the plain file name.
        const fs::path locked = plain.parent_path() / krvault::locked_file_name(plain.filename().string());
        const auto made = krvault::lock_file(key_, plain, locked);
        // `EXPECT` rather than `ASSERT`, because a fatal assertion cannot be used in a helper that
        // returns a path; the failure still carries the lock error's message.
        EXPECT_TRUE(made) << made.error().message();
        return locked;
    }
    // A folder locked in place with its marker, holding the files given, which stay plain.
    fs::path marked_folder(const fs::path& folder, const std::vector<std::string>& plain_files = {}) {
        fs::create_directories(folder);
        // The marker is written before the listed files are created, so those files stay plain
        // inside a marked folder; the listing reports them in `plainCount`.
        EXPECT_TRUE(krvault::write_folder_marker(folder, 0));
        for (const auto& file : plain_files) {
            fs::create_directories((folder / file).parent_path());
            testing::write_file(folder / file, "plain");
        }
        return folder;
    }
    // Lists entries under the session folder whose names start with ".thumb-". Tests use it to
    // prove a preview leaves no plain copy behind. The error_code overload makes a missing session
    // folder yield an empty result instead of throwing.
    std::vector<std::string> thumb_folders_left() const {
        std::vector<std::string> left;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(core_->local_data_dir / "session", error)) {
            if (item.path().filename().string().starts_with(".thumb-")) left.push_back(item.path().string());
        }
        return left;
    }

    // A fresh random key for each test, so a file locked with any other key cannot be opened with
    // it.
    crypto::Key32 key_{crypto::random_array<32>()};
};

// Five page commands are run twice: first with no setup meta at all, then with meta but `unlocked`
// still false. Each must answer exactly "locked". Afterwards the listed entry and the stored
// notice are compared to what was seeded, which shows that neither `vault_forget` nor
// `vault_interrupted_seen` changed anything before refusing.
TEST_F(VaultCommandsTest, ThePagesCommandsAreRefusedWhileLockedAndChangeNothing) {
    const Entry listed = entry(EntryKind::file, dir_ / "a.txt.krv", "a.txt");
    list_entry(listed);
    core_->vault.interrupted_locks.set({"a notice"});
    const std::vector<std::pair<std::string, Json>> calls = {
        {"vault_list", Json::object()},           {"vault_lock_new", {{"id", listed.id}}},
        {"vault_forget", {{"id", listed.id}}},    {"vault_interrupted_seen", Json::object()},
        {"vault_thumbnail", {{"id", listed.id}}},
    };
    // The first pass runs before setup exists; the second has meta set but `unlocked` still false.
    // Both must give the same refusal.
    for (const bool set_up : {false, true}) {
        if (set_up) core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        for (const auto& [command, args] : calls) {
            const auto answer = call(command, args);
            ASSERT_FALSE(answer) << command;
            EXPECT_EQ(answer.error(), "locked") << command << (set_up ? " set up" : " before setup");
        }
    }
    // The entries must equal the single seeded entry and the notice must still be there.
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.entries; }),
              std::vector<Entry>{listed});
    EXPECT_EQ(core_->vault.interrupted_locks.get(), std::vector<std::string>{"a notice"});
}

TEST_F(VaultCommandsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
    set_up_and_unlock();
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Expected texts come from `commands::missing_key_text` and `invalid_args_text`, so the test
    // follows their wording. Note their argument orders differ: command then key for the first,
    // key then command for the second. "item 1" is the zero-based index of the 5 in {"/a", 5}. A
    // plain string for "paths" is refused as not a list.
    const Case cases[] = {
        {"vault_add", Json::object(), commands::missing_key_text("vault_add", "paths")},
        {"vault_add",
         {{"paths", "/a"}},
         commands::invalid_args_text("paths", "vault_add", "expected a list")},
        {"vault_add",
         {{"paths", {"/a", 5}}},
         commands::invalid_args_text("paths", "vault_add", "item 1: expected text")},
        {"vault_forget", {{"id", 5}}, commands::invalid_args_text("id", "vault_forget", "expected text")},
        {"vault_lock_new", Json::object(), commands::missing_key_text("vault_lock_new", "id")},
        {"vault_thumbnail",
         {{"id", nullptr}},
         commands::invalid_args_text("id", "vault_thumbnail", "expected text")},
    };
    for (const auto& [command, args, error] : cases) {
        const auto answer = call(command, args);
        ASSERT_FALSE(answer) << command << " " << args.dump();
        EXPECT_EQ(answer.error(), error);
    }
}

// ---- forgetting and the notices

TEST_F(VaultCommandsTest, ForgettingTakesTheItemAndItsErrorOffTheListTwiceWithoutComplaint) {
    set_up_and_unlock();
    const Entry kept = entry(EntryKind::file, dir_ / "kept.txt.krv", "kept.txt");
    const Entry gone = entry(EntryKind::folder, dir_ / "gone", "gone");
    list_entry(kept);
    list_entry(gone);
    // Errors are keyed by entry id, so forgetting must remove the error as well as the entry.
    core_->vault.state.with([&](core::VaultState& state) { state.errors[gone.id] = "it broke"; });

    // The second pass forgets an id that is already gone. It must still answer null, save the same
    // list and emit an event.
    for (int time = 0; time < 2; ++time) {
        const auto answer = call("vault_forget", {{"id", gone.id}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));
        // The result is wrapped twice: the outer value is whether loading worked, the inner one
        // whether a list was found. Both must hold before the entries are compared.
        const auto saved = load_vault_list(core_->data_dir / kListFileName, key_);
        ASSERT_TRUE(saved && *saved) << time;
        EXPECT_EQ(**saved, std::vector<Entry>{kept}) << time;
    }
    core_->vault.state.with([&](const core::VaultState& state) {
        EXPECT_EQ(state.entries, std::vector<Entry>{kept});
        EXPECT_FALSE(state.errors.count(gone.id));
    });
    // Calls the listing function directly rather than through the command, to show it no longer
    // returns the forgotten item.
    const auto listed = list_vault_items(*core_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, kept.id);
    const auto events = fakes_.shell->events();
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         testing::FakeShell::Emitted{std::nullopt, "vault://changed", nullptr}),
              2);
}

TEST_F(VaultCommandsTest, ForgettingWithoutTheKeyOrWhileTheListIsUnreadableSaysWhyButForgets) {
    set_up_and_unlock();
    const Entry first = entry(EntryKind::file, dir_ / "a.txt.krv", "a.txt");
    const Entry second = entry(EntryKind::file, dir_ / "b.txt.krv", "b.txt");
    list_entry(first);
    list_entry(second);

    // Without the key the command fails with `kNoVaultKey`.
    core_->unlock.vault_key.set(std::nullopt);
    const auto keyless = call("vault_forget", {{"id", first.id}});
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error(), core::kNoVaultKey);

    core_->unlock.vault_key.set(key_);
    // With the list marked unreadable, the refusal must include the unreadable reason.
    core_->vault.state.with([](core::VaultState& state) { state.unreadable = "the seal does not open"; });
    const auto unreadable = call("vault_forget", {{"id", second.id}});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("the seal does not open"), std::string::npos) << unreadable.error();

    // Both entries are gone from memory even though both calls failed, and no list file was
    // written to disk.
    EXPECT_TRUE(core_->vault.state.with([](const core::VaultState& state) { return state.entries.empty(); }));
    EXPECT_FALSE(fs::exists(core_->data_dir / kListFileName));
}

TEST_F(VaultCommandsTest, SeenInterruptedLocksLeaveTheStatus) {
    set_up_and_unlock();
    // With no notices stored, the command still succeeds and answers null.
    const auto none = call("vault_interrupted_seen");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Json(nullptr));

    core_->vault.interrupted_locks.set(
        {"Kelvaris stopped while it was locking \u201cx\u201d, so it is not locked. "
         "Lock it again."});
    // `app_status` shows the stored notice. After `vault_interrupted_seen` it shows an empty
    // array, and the store itself is empty.
    EXPECT_EQ(call("app_status")->at("interruptedLocks").size(), 1u);
    ASSERT_TRUE(call("vault_interrupted_seen"));
    EXPECT_EQ(call("app_status")->at("interruptedLocks"), Json::array());
    EXPECT_TRUE(core_->vault.interrupted_locks.get().empty());
}

// ---- the status

TEST_F(VaultCommandsTest, TheStatusCarriesTheVaultsErrorAndItsNoticesOnlyWhileUnlocked) {
    // Setup is done but `unlocked` stays false for the first status check.
    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    core_->vault.state.with([](core::VaultState& state) {
        state.unreadable = "registry is damaged: x";
        state.restored_note = "the list was missing";
    });
    core_->vault.interrupted_locks.set({"a notice"});

    const auto locked = call("app_status");
    ASSERT_TRUE(locked) << locked.error();
    // While locked, the vault error is still shown, but the restored note and the notices are
    // hidden, showing false and an empty array.
    EXPECT_EQ(locked->at("vaultError"), "registry is damaged: x");
    EXPECT_EQ(locked->at("vaultRestored"), false);
    EXPECT_EQ(locked->at("interruptedLocks"), Json::array());
    EXPECT_EQ(locked->at("keptCopies"), 0);

    // Once unlocked, the restored note and the notices appear alongside the same error.
    core_->unlock.unlocked = true;
    const auto unlocked = call("app_status");
    ASSERT_TRUE(unlocked) << unlocked.error();
    EXPECT_EQ(unlocked->at("vaultError"), "registry is damaged: x");
    EXPECT_EQ(unlocked->at("vaultRestored"), "the list was missing");
    EXPECT_EQ(unlocked->at("interruptedLocks"), Json::array({"a notice"}));

    // With the state reset to its defaults, `vaultError` is null and `vaultRestored` is false. So
    // false stands both for "no note" and for "locked".
    core_->vault.state.with([](core::VaultState& state) { state = core::VaultState{}; });
    const auto clear = call("app_status");
    EXPECT_EQ(clear->at("vaultError"), nullptr);
    EXPECT_EQ(clear->at("vaultRestored"), false);
}

// ---- thumbnails

TEST_F(VaultCommandsTest, OnlySmallPicturesTheyCanDrawGetAPreview) {
    set_up_and_unlock();
    struct Case {
        const char* name;
        EntryKind kind;
        std::uint64_t listed_size;  // as the list says
        std::size_t real_size;      // the plain content's
        std::optional<std::string> type;
    };
    // The bound is inclusive: "exactly.jpg" at this size gets a preview. "over.jpg" is refused on
    // its listed size alone, though its content is 3 bytes. "understated.png" is refused on its
    // real size, though its listed size is within the bound.
    const std::uint64_t most = kMaxThumbnailBytes;
    // The extension decides the type. Matching ignores case ("JPG", "GIF") and uses only the last
    // extension ("a.b.webp"). A name that is only "jpg", with no dot, gets none, and neither do
    // "heic" or "tiff".
    const Case cases[] = {
        {"photo.JPG", EntryKind::file, 3, 3, "image/jpeg"},
        {"photo.jpeg", EntryKind::file, 3, 3, "image/jpeg"},
        {"shot.png", EntryKind::file, 3, 3, "image/png"},
        {"a.b.webp", EntryKind::file, 3, 3, "image/webp"},
        {"anim.GIF", EntryKind::file, 3, 3, "image/gif"},
        {"old.bmp", EntryKind::file, 3, 3, "image/bmp"},
        {"new.avif", EntryKind::file, 3, 3, "image/avif"},
        {"phone.heic", EntryKind::file, 3, 3, std::nullopt},
        {"scan.tiff", EntryKind::file, 3, 3, std::nullopt},
        {"jpg", EntryKind::file, 3, 3, std::nullopt},
        {"notes.txt", EntryKind::file, 3, 3, std::nullopt},
        {"exactly.jpg", EntryKind::file, most, most, "image/jpeg"},
        {"over.jpg", EntryKind::file, most + 1, 3, std::nullopt},
        // The list understated it: the plain copy is measured too.
        {"understated.png", EntryKind::file, most, most + 1, std::nullopt},
    };
    for (const auto& [name, kind, listed_size, real_size, type] : cases) {
        // The content is just repeated 'p' bytes, not a real picture, so the type must come from
        // the name rather than from the bytes.
        const std::string content(real_size, 'p');
        Entry picture = entry(kind, locked_file(dir_ / "pictures" / name, content), name);
        // The listed size is set separately from the real content, so the two can disagree as the
        // cases require.
        picture.size = listed_size;
        list_entry(picture);
        const auto answer = call("vault_thumbnail", {{"id", picture.id}});
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        if (!type) {
            EXPECT_EQ(*answer, Json(nullptr)) << name;
            continue;
        }
        ASSERT_TRUE(answer->is_string()) << name;
        // A preview is a data URL: the type, then the base64 of the decrypted bytes. Those bytes
        // must equal the plain content exactly.
        const std::string prefix = "data:" + *type + ";base64,";
        const std::string url = answer->get<std::string>();
        ASSERT_TRUE(url.starts_with(prefix)) << name << ": " << url.substr(0, 40);
        const auto bytes = codec::base64_decode(std::string_view(url).substr(prefix.size()));
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content) << name;
    }
    // A folder named like a picture still gets null, because the entry's kind is checked, not only
    // its name.
    const Entry folder = entry(EntryKind::folder, marked_folder(dir_ / "album.jpg"), "album.jpg");
    list_entry(folder);
    EXPECT_EQ(call("vault_thumbnail", {{"id", folder.id}}).value(), Json(nullptr));
    // After every preview, including the refused ones, no ".thumb-" folder is left in the session
    // folder.
    EXPECT_TRUE(thumb_folders_left().empty());
}

TEST_F(VaultCommandsTest, APreviewNeedsAListedItemAndTheKey) {
    set_up_and_unlock();
    // An id that is not on the list is refused with `kNoSuchItem`.
    const auto unknown = call("vault_thumbnail", {{"id", new_id()}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kNoSuchItem);

    Entry picture = entry(EntryKind::file, locked_file(dir_ / "p.png", "png"), "p.png");
    picture.size = 3;
    list_entry(picture);
    // Even a listed picture is refused once the key is cleared.
    core_->unlock.vault_key.set(std::nullopt);
    const auto keyless = call("vault_thumbnail", {{"id", picture.id}});
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error(), core::kNoVaultKey);
}

TEST_F(VaultCommandsTest, ALockedPictureThatIsGoneOrNotAFileIsRefusedAndLeavesNoPlainCopy) {
    set_up_and_unlock();
    // Locked with `key_`; it serves as the target of the symlink case and must survive all the
    // cases.
    const fs::path real = locked_file(dir_ / "real.png", "png");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;  // puts something (or nothing) at the locked path
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}},
        {"a link to a locked picture", [&](const fs::path& at) { fs::create_symlink(real, at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"locked with another key",
         [](const fs::path& at) {
             // A plain file locked with a different random key, so decrypting it with `key_`
             // fails.
             testing::write_file(at.parent_path() / "other.png", "png");
             ASSERT_TRUE(krvault::lock_file(crypto::Key32(crypto::random_array<32>()),
                                            at.parent_path() / "other.png", at));
         }},
    };
    int n = 0;
    for (const auto& [what, put] : cases) {
        // Each case gets its own folder, so nothing from one case remains at another's path.
        const fs::path at = dir_ / ("case" + std::to_string(n++)) / "p.png.krv";
        fs::create_directories(at.parent_path());
        put(at);
        Entry picture = entry(EntryKind::file, at, "p.png");
        picture.size = 3;
        list_entry(picture);
        const auto answer = call("vault_thumbnail", {{"id", picture.id}});
        ASSERT_FALSE(answer) << what;
        // Only a non-empty error is required; the texts differ from case to case.
        EXPECT_FALSE(answer.error().empty()) << what;
        EXPECT_TRUE(thumb_folders_left().empty()) << what;
    }
    // The symlink case must not have removed or replaced its target.
    EXPECT_TRUE(fs::exists(real));
}

// ---- the listing

TEST_F(VaultCommandsTest, EachRowsStatusFollowsTheStateAndTheDisk) {
    set_up_and_unlock();
    struct Case {
        const char* what;
        Entry listed;
        std::string status;
        std::uint64_t plain_count = 0;
        std::optional<std::string> interrupted;
        std::optional<std::string> note;
        std::optional<std::string> error;
    };
    std::vector<Case> cases;
    // Optional fields default to 0 or null, so most cases give only a description, an entry and
    // the expected status.
    const auto add = [&](const char* what, Entry listed, std::string status, std::uint64_t plain_count = 0,
                         std::optional<std::string> interrupted = std::nullopt,
                         std::optional<std::string> note = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
        cases.push_back(Case{what, std::move(listed), std::move(status), plain_count, std::move(interrupted),
                             std::move(note), std::move(error)});
    };
    {
        // A plain file inside and a pending lock would each count. But the entry is marked busy
        // below, and "working" then hides the plain count and the cut-off lock as well.
        Entry working = entry(EntryKind::folder, dir_ / "being locked", "being locked");
        fs::create_directories(working.path);
        testing::write_file(fs::path(working.path) / "plain.txt", "x");
        working.pending = core::PendingOp::lock;
        add("busy wins over pending and plain files", working, "working");
    }
    {
        // A pending lock on a folder with no marker reads as "partial", with "lock" as the
        // interrupted step.
        Entry cut_off = entry(EntryKind::folder, dir_ / "cut off", "cut off");
        fs::create_directories(cut_off.path);
        cut_off.pending = core::PendingOp::lock;
        add("a folder cut off has no marker yet", cut_off, "partial", 0, "lock");
    }
    {
        // A pending unlock on a whole locked file is also "partial", here with "unlock".
        Entry unlocking = entry(EntryKind::file, locked_file(dir_ / "u.txt", "u"), "u.txt");
        unlocking.pending = core::PendingOp::unlock;
        add("an unlock cut off", unlocking, "partial", 0, "unlock");
    }
    add("a locked folder", entry(EntryKind::folder, marked_folder(dir_ / "locked"), "locked"), "locked");
    {
        const fs::path folder = dir_ / "unmarked";
        fs::create_directories(folder);
        add("a folder without its marker", entry(EntryKind::folder, folder, "unmarked"), "missing");
    }
    // A folder that does not exist at all is "missing", the same as one without its marker.
    add("a folder gone", entry(EntryKind::folder, dir_ / "nowhere", "nowhere"), "missing");
    add("a locked file", entry(EntryKind::file, locked_file(dir_ / "f.txt", "f"), "f.txt"), "locked");
    {
        const fs::path deleted = locked_file(dir_ / "deleted.txt", "d");
        fs::remove(deleted);
        add("a locked file deleted", entry(EntryKind::file, deleted, "deleted.txt"), "missing");
    }
    {
        const fs::path replaced = locked_file(dir_ / "replaced.txt", "r");
        // The locked path now holds plain text. Only the path still exists, which is not enough
        // for "locked", so it reads "missing".
        testing::write_file(replaced, "now plain");
        add("a locked file replaced by a plain one", entry(EntryKind::file, replaced, "replaced.txt"),
            "missing");
    }
    {
        const fs::path report = locked_file(dir_ / "twin" / "report.docx", "old");
        // A plain file again at the original name beside the locked one gives "partial", one plain
        // file and a note. The note says the locked copy is left as it is.
        testing::write_file(dir_ / "twin" / "report.docx", "saved again");
        add("a plain twin beside a locked file", entry(EntryKind::file, report, "report.docx"), "partial", 1,
            std::nullopt,
            "A readable file called \u201creport.docx\u201d is next to it, not locked \u2014 an app may have "
            "saved "
            "the document there again after it was locked. Lock it to protect that one too; this one stays "
            "as it "
            "is.");
    }
    {
        Entry refused = entry(EntryKind::folder, marked_folder(dir_ / "refused gone"), "refused gone");
        // The only refused file no longer exists, so the folder reads "locked" with no note.
        refused.not_locked = {{"gone.txt", "it was in use"}};
        add("a refused file since deleted", refused, "locked");
    }
    {
        Entry refused = entry(EntryKind::folder,
                              marked_folder(dir_ / "refused", {"sub/still.txt", "new.txt"}), "refused");
        refused.not_locked = {{"gone.txt", "it was in use"}, {"sub/still.txt", "it was in use"}};
        // Both plain files are counted, including "new.txt", which was never refused. The note is
        // built only from the refused file that is still there, since "gone.txt" is dropped.
        add("a refused file still plain", refused, "partial", 2, std::nullopt,
            not_locked_summary("locked", not_locked_lines({{"sub/still.txt", "it was in use"}})));
    }
    {
        Entry failed = entry(EntryKind::folder, marked_folder(dir_ / "failed", {"x.txt"}), "failed");
        failed.pending = core::PendingOp::lock;
        // A stored error gives "error" and sets no note. The plain count and the interrupted lock
        // are still reported, unlike under "working".
        add("an error wins over plain files and a cut-off", failed, "error", 1, "lock", std::nullopt,
            "the marker could not be written");
    }
    {
        Entry opened = entry(EntryKind::file, locked_file(dir_ / "open.txt", "o"), "open.txt");
        add("opened for use", opened, "open");
        // This entry is marked opened below, but its path does not exist, so "missing" is shown
        // rather than "open".
        Entry opened_gone = entry(EntryKind::file, dir_ / "open gone.txt.krv", "open gone.txt");
        add("missing wins over opened", opened_gone, "missing");
    }

    core_->vault.state.with([&](core::VaultState& state) {
        for (const auto& c : cases) {
            state.entries.push_back(c.listed);
            if (c.error) state.errors[c.listed.id] = *c.error;
            if (c.status == "working") state.busy.insert(c.listed.id);
            // The case descriptions decide which entries get opened: "opened for use" matches
            // here, and "missing wins over opened" matches the next line.
            if (std::string_view(c.what).starts_with("open")) state.opened[c.listed.id] = {};
            if (std::string_view(c.what).starts_with("missing wins")) state.opened[c.listed.id] = {};
        }
        // Only the first case is marked re-added, so the rows check that `readded` is true for
        // index 0 alone.
        state.readded.insert(cases.front().listed.id);
    });

    const auto answer = call("vault_list");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Json& row = answer->at(i);  // all added at the same time: in list order
        SCOPED_TRACE(c.what);
        EXPECT_EQ(row.at("id"), c.listed.id);
        EXPECT_EQ(row.at("path"), c.listed.path);
        EXPECT_EQ(row.at("name"), c.listed.name);
        EXPECT_EQ(row.at("kind"), c.listed.kind == EntryKind::file ? "file" : "folder");
        EXPECT_EQ(row.at("status"), c.status);
        EXPECT_EQ(row.at("plainCount"), c.plain_count);
        EXPECT_EQ(row.at("interrupted"), c.interrupted ? Json(*c.interrupted) : Json(nullptr));
        EXPECT_EQ(row.at("note"), c.note ? Json(*c.note) : Json(nullptr));
        EXPECT_EQ(row.at("error"), c.error ? Json(*c.error) : Json(nullptr));
        EXPECT_EQ(row.at("readded"), i == 0);
        EXPECT_EQ(row.at("fileCount"), c.listed.file_count);
        EXPECT_EQ(row.at("addedAt"), c.listed.added_at);
        // None of these names is a picture and no size was set. Each row carries exactly 14 keys:
        // the 12 checked above plus these two.
        EXPECT_EQ(row.at("isImage"), false);
        EXPECT_EQ(row.at("size"), 0);
        EXPECT_EQ(row.size(), 14u);
    }
}

TEST_F(VaultCommandsTest, TheNewestComeFirstAndEqualTimesKeepTheirOrder) {
    set_up_and_unlock();
    // An empty list answers an empty array, not an error.
    EXPECT_EQ(call("vault_list").value(), Json::array());
    const std::uint64_t times[] = {5, 9, 5, 1, 9};
    std::vector<std::string> ids;
    for (const std::uint64_t at : times) {
        // Five entries share one path. The listing keeps each one, ordered only by `added_at`.
        const Entry listed = entry(EntryKind::folder, dir_ / "gone", "gone", at);
        ids.push_back(listed.id);
        list_entry(listed);
    }
    const auto answer = call("vault_list");
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> order;
    for (const auto& row : *answer) order.push_back(row.at("id"));
    // Sorted newest first while keeping ties in list order: the 9s (ids 1, 4), then the 5s (ids 0,
    // 2), then the 1 (id 3).
    EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[4], ids[0], ids[2], ids[3]}));
}

TEST_F(VaultCommandsTest, AnUnreadableListIsTheListingsOneErrorAndIsLogged) {
    set_up_and_unlock();
    list_entry(entry(EntryKind::folder, dir_ / "gone", "gone"));
    core_->vault.state.with([](core::VaultState& state) { state.unreadable = "registry is damaged: eof"; });
    ::testing::internal::CaptureStderr();
    const auto answer = call("vault_list");
    // The reason appears only in this single stderr line; the exact match also shows the call
    // writes nothing else to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vault list unreadable: registry is damaged: eof\n");
    ASSERT_FALSE(answer);
    // The answer is the constant `kRegistryUnreadable` with its "REGISTRY_UNREADABLE: " prefix.
    // The entry listed above is not shown.
    EXPECT_EQ(answer.error(), kRegistryUnreadable);
    EXPECT_TRUE(answer.error().starts_with("REGISTRY_UNREADABLE: "));
}

}  // namespace
}  // namespace kelvaris::vault
