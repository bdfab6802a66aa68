// Opening the store on real folders: committing or rolling back a re-set, setting an unreadable
// index aside, adopting blobs no record names, the re-keying pass after one or two re-sets and
// its resumption, damaged files, and finishing a setup.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/io.hpp"
#include "safe/gate.hpp"
#include "safe/keys.hpp"
#include "safe/safe.hpp"
#include "safe/setup.hpp"
#include "safe/status.hpp"
#include "store_fixture.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::safe::testing {
namespace {

using kelvaris::testing::make_key;
using kelvaris::testing::random_string;

// ---- the journal ----------------------------------------------------------------------------------

TEST(SplitKeysTest, CutsWholeKeysAndDropsAShortTail) {
    // Each case takes a prefix of these 96 bytes, so every key that comes back can be compared
    // with the bytes at its own offset in the same buffer.
    const std::vector<std::uint8_t> bytes = kelvaris::testing::pattern_bytes(96);
    struct Case {
        std::size_t size;
        std::size_t keys;
    };
    // Keys are cut in whole 32-byte pieces and a shorter tail is dropped: 31 bytes give none, 33
    // give one, and 95 = 2 × 32 + 31 give two.
    for (const Case c : {Case{0, 0}, Case{31, 0}, Case{32, 1}, Case{33, 1}, Case{64, 2}, Case{95, 2}}) {
        const auto keys = split_keys(std::span(bytes).first(c.size));
        ASSERT_EQ(keys.size(), c.keys) << c.size << " bytes";
        // Key i must equal bytes 32·i to 32·i + 31, so the keys come back in the order their bytes
        // were laid down.
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_TRUE(std::equal(keys[i].span().begin(), keys[i].span().end(), bytes.begin() + 32 * i));
    }
}

// ---- committing or rolling back a re-set ----------------------------------------------------------

class CommitTest : public SafeFolderTest {
  protected:
    // Writes a sealed file under `key` and `context` into the Safe folder, so commit_pending_index
    // meets files sealed as the store seals them.
    void seal(std::string_view name, const crypto::Key32& key, std::string_view context,
              std::string_view text) {
        ASSERT_TRUE(core::seal_and_write(file(name), key.span(), crypto::as_bytes(text), context));
    }
    // symlink_status is used so that a link counts as present even when its target is missing.
    bool has(std::string_view name) const { return fs::exists(fs::symlink_status(file(name))); }

    const crypto::Key32 old_key_ = make_key(1);
    const crypto::Key32 new_key_ = make_key(2);
};

// The next index opens under the key passed in, so the commit takes it: the index becomes its
// bytes, the backup and previous journal go, and the journal stays.
TEST_F(CommitTest, ANextIndexThatOpensReplacesTheIndex) {
    seal(kIndexFile, old_key_, kIndexContext, "old");
    seal(kIndexBackupFile, old_key_, kIndexContext, "older");
    seal(kIndexNextFile, new_key_, kIndexContext, "next");
    seal(kRotateFile, new_key_, kRotateContext, "journal");
    seal(kRotatePrevFile, old_key_, kRotateContext, "previous journal");
    // The next index's bytes are read before the commit, since afterwards that file is gone and
    // the new index is compared with them byte for byte.
    const std::string next = read_file(file(kIndexNextFile));

    // The key given is the one "index.next" was sealed with, which is what makes this a commit
    // rather than a roll-back.
    ASSERT_TRUE(commit_pending_index(state_, new_key_));
    EXPECT_EQ(read_file(file(kIndexFile)), next);
    EXPECT_FALSE(has(kIndexNextFile));
    EXPECT_FALSE(has(kIndexBackupFile));
    EXPECT_FALSE(has(kRotatePrevFile));
    EXPECT_TRUE(has(kRotateFile));
}

TEST_F(CommitTest, ARollBackPutsTheJournalBackAsItWas) {
    // Both rounds share one folder; the first round removes rotate.prev.sealed, and each round
    // reseals the index, next index and journal, so the second round starts without a previous
    // journal.
    for (const bool with_previous : {true, false}) {
        SCOPED_TRACE(with_previous ? "with rotate.prev.sealed" : "without rotate.prev.sealed");
        seal(kIndexFile, old_key_, kIndexContext, "old");
        seal(kIndexNextFile, new_key_, kIndexContext, "next");
        seal(kRotateFile, new_key_, kRotateContext, "journal");
        if (with_previous) seal(kRotatePrevFile, old_key_, kRotateContext, "previous journal");
        const std::string index = read_file(file(kIndexFile));
        const std::string previous = with_previous ? read_file(file(kRotatePrevFile)) : "";

        // The old key opens the index but not the next index, which selects the roll-back: the
        // next index goes and the index stays as it was.
        ASSERT_TRUE(commit_pending_index(state_, old_key_));
        EXPECT_EQ(read_file(file(kIndexFile)), index);
        EXPECT_FALSE(has(kIndexNextFile));
        EXPECT_FALSE(has(kRotatePrevFile));
        // With a previous journal, rotate.sealed becomes its bytes; without one, rotate.sealed is
        // removed outright.
        EXPECT_EQ(has(kRotateFile), with_previous);
        if (with_previous) {
            EXPECT_EQ(read_file(file(kRotateFile)), previous);
        }
    }
}

// Key 3 opens neither index, and the commit still reports success while leaving every regular
// file's bytes unchanged.
TEST_F(CommitTest, NothingChangesWhenNeitherIndexOpens) {
    seal(kIndexFile, old_key_, kIndexContext, "old");
    seal(kIndexNextFile, new_key_, kIndexContext, "next");
    seal(kRotateFile, new_key_, kRotateContext, "journal");
    // A map from file name to content of every regular file in the folder, taken before and after
    // the commit for comparison.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.is_regular_file()) before[entry.path().filename()] = read_file(entry.path());

    ASSERT_TRUE(commit_pending_index(state_, make_key(3)));
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.is_regular_file()) after[entry.path().filename()] = read_file(entry.path());
    EXPECT_EQ(after, before);
}

// ---- the index and orphan blobs -----------------------------------------------------------------

class OpenStoreTest : public SafeFolderTest {
  protected:
    const crypto::Key32 key_ = make_key(10);
};

// Of the blob files set up here, only "0a1b" is regular, opens under the Safe's key, has a UTF-8
// name and is named by no record's blob or rotatingTo, so it is the one adoption expected.
TEST_F(OpenStoreTest, AdoptsOnlyRegularBlobsThatOpenAndNoRecordNames) {
    const std::string photo = random_string(3000);
    put_blob(folder(), key_, "0a1b", "Beach.jpg", photo, scratch());
    // This blob is under a key other than the Safe's, so it does not open and must not be adopted.
    put_blob(folder(), make_key(11), "0c0d", "other.txt", "under another key", scratch());
    put_blob(folder(), key_, "named", "named.txt", "named by a record's rotatingTo", scratch());
    put_blob(folder(), key_, "bad", "bad.txt", "a name that is not UTF-8", scratch());
    // The blob is renamed after it is locked, so its content still opens but its file name holds a
    // byte that is not valid UTF-8.
    fs::rename(blob_file(folder(), "bad"), blob_file(folder(), "ab\xff"));
    put_blob(folder(), key_, "blob", "blob.txt", "a record's blob", scratch());
    // A directory, a symlink and a FIFO, each carrying the blob suffix, none of them a regular
    // file.
    fs::create_directory(blob_file(folder(), "folder"));
    fs::create_symlink(blob_file(folder(), "0a1b"), blob_file(folder(), "link"));
    ASSERT_EQ(::mkfifo(blob_file(folder(), "fifo").c_str(), 0600), 0);
    core::Index index;
    core::FileRec rec = file_rec("f-0000000000000001", "blob.txt", 15, "blob");
    // Naming "named" in rotating_to claims that blob just as a record's blob field would, so it is
    // left out of adoption.
    rec.rotating_to = "named";
    index.items.push_back(file_item("i-0000000000000001", "blob.txt", {rec}));
    ASSERT_TRUE(save_index(folder(), key_.span(), index));

    auto opened = open(key_);
    ASSERT_TRUE(opened) << opened.error().text();
    // Two items: the record's own item first and the adopted one appended after it.
    ASSERT_EQ(opened->items.size(), 2u);
    const core::Item& item = opened->items[1];
    EXPECT_TRUE(item.recovered);
    EXPECT_EQ(item.name, "Beach.jpg");
    EXPECT_EQ(item.kind, core::EntryKind::file);
    // An adopted item is stamped with the fake clock's time at opening, not with the added_at the
    // fixture gives records.
    EXPECT_EQ(item.added_at, clock_->now_ms());
    EXPECT_TRUE(item.id.starts_with("i-"));
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].rel, "Beach.jpg");
    // The size is the decrypted content's length, 3000 characters here.
    EXPECT_EQ(item.files[0].size, photo.size());
    EXPECT_EQ(item.files[0].blob, "0a1b");
    // The adopted file is marked as a photo, unlike file_rec's default of other.
    EXPECT_EQ(item.files[0].media, core::Media::photo);
    EXPECT_TRUE(item.files[0].id.starts_with("f-"));

    // The adoption is saved as part of opening: the index reloaded from disk equals what open
    // returned.
    auto saved = load_index(folder(), key_.span());
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, *opened);
}

// Index and backup are both unreadable, and the name the index would be set aside under at the
// current time is already taken.
TEST_F(OpenStoreTest, AnUnreadableIndexIsSetAsideNeverOverAnotherAndItsBlobsComeBack) {
    write_file(file(kIndexFile), "not a sealed index");
    write_file(file(kIndexBackupFile), "nor this");
    const std::uint64_t now = clock_->now_ms();
    // A set-aside name is the unreadable prefix followed by the clock's milliseconds.
    const std::string taken = std::string(kIndexUnreadablePrefix) + std::to_string(now);
    write_file(file(taken), "set aside before");
    put_blob(folder(), key_, "0a1b", "notes.txt", "the notes", scratch());

    ::testing::internal::CaptureStderr();
    auto opened = open(key_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_NE(log.find("safe index: The Safe's data could not be read: "), std::string::npos) << log;
    // The file already holding the name at time T keeps its content; the index goes to T + 1, the
    // next number free.
    EXPECT_EQ(read_file(file(taken)), "set aside before");
    EXPECT_EQ(read_file(file(std::string(kIndexUnreadablePrefix) + std::to_string(now + 1))),
              "not a sealed index");
    // With no readable index, the blob under the Safe's key comes back as a recovered item under
    // its stored name.
    ASSERT_EQ(opened->items.size(), 1u);
    EXPECT_TRUE(opened->items[0].recovered);
    EXPECT_EQ(opened->items[0].name, "notes.txt");
}

// ---- re-keying ------------------------------------------------------------------------------------

class RekeyTest : public SafeFolderTest {
  protected:
    // Every file of the index decrypts under `key` to its content, and "blobs" holds nothing else.
    void expect_all_under(const core::Index& index, const crypto::Key32& key) {
        // Every blob that some record names; "blobs" must hold exactly these once the pass is
        // done.
        std::set<std::string> named;
        for (const core::Item& item : index.items) {
            EXPECT_FALSE(item.recovered) << item.name;
            for (const core::FileRec& rec : item.files) {
                named.insert(rec.blob);
                // After a finished pass no record is still marked as rotating or damaged.
                EXPECT_FALSE(rec.rotating_to) << rec.rel;
                EXPECT_FALSE(rec.damaged) << rec.rel;
                const auto plain = blob_plain(folder(), key, rec.blob, scratch());
                ASSERT_TRUE(plain) << rec.rel << " does not open under the key";
                EXPECT_EQ(plain->content, contents_[rec.id]) << rec.rel;
                // The stored name inside a blob is the last part of the record's rel, so
                // "2019/b.jpg" must hold "b.jpg".
                EXPECT_EQ(plain->name, fs::path(rec.rel).filename().string());
            }
        }
        // Equality rules out both old blobs left behind and strays nobody names.
        EXPECT_EQ(blob_names(folder()), named);
    }

    core::FileRec stored(const std::string& id, const std::string& rel, const crypto::Key32& key,
                         const std::string& blob) {
        // Lengths grow with the number of files already stored: 1000 for the first, 71000 for the
        // second, 141000 for the third.
        const std::string content = random_string(1000 + contents_.size() * 70000);
        contents_[id] = content;
        put_blob(folder(), key, blob, fs::path(rel).filename().string(), content, scratch());
        // The record's size is the plain content's length, not the size of the blob file.
        return file_rec(id, rel, content.size(), blob);
    }

    std::map<std::string, std::string> contents_;
    // Three distinct keys; in the re-set tests k0 is the oldest, k1 the key after one re-set and
    // k2 the key after two.
    const crypto::Key32 k0_ = make_key(20);
    const crypto::Key32 k1_ = make_key(21);
    const crypto::Key32 k2_ = make_key(22);
};

// The index is under k2, "b1" under k1, "b2" and "b3" under k0, and the journal lists k1 then k0,
// so the pass must try every journal key for each blob.
TEST_F(RekeyTest, TwoResetsInARowReKeyBlobsUnderEitherOldKey) {
    core::Index index;
    index.items.push_back(file_item("i-01", "a.txt", {stored("f-01", "a.txt", k1_, "b1")}));
    core::FileRec marked = stored("f-02", "2019/b.jpg", k0_, "b2");
    // The marker names a target "t2" that was never written; after opening no marker may remain.
    marked.rotating_to = "t2";
    index.items.push_back(file_item("i-02", "Trip", {marked, stored("f-03", "2019/c.mov", k0_, "b3")},
                                    core::EntryKind::folder));
    index.logins.push_back(login("l-01", "Mail", "hunter2"));
    ASSERT_TRUE(save_index(folder(), k2_.span(), index));
    // The journal is sealed under the current key k2 and holds the previous keys in the order
    // given.
    write_journal(file(kRotateFile), k2_, {k1_, k0_});

    auto opened = open(k2_);
    ASSERT_TRUE(opened) << opened.error().text();
    expect_all_under(*opened, k2_);
    // Re-keying touches only files; the logins come back equal to those saved.
    EXPECT_EQ(opened->logins, index.logins);
    // With every blob under k2 the journal is removed.
    EXPECT_FALSE(fs::exists(file(kRotateFile)));
    auto saved = load_index(folder(), k2_.span());
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, *opened);
}

// Where a pass was stopped, one file at a time: its new blob written whole but not switched to, a
// part of it written, or switched to in memory with the old blob gone before the index was saved.
TEST_F(RekeyTest, AnInterruptedPassCarriesOnFromWhereItStopped) {
    enum class Stop { target_whole, target_partial, old_blob_gone };
    // Each stop point gets its own round in a fresh folder; contents_ keeps f-01, so rounds after
    // the first store 71000 characters instead of 1000.
    for (const Stop stop : {Stop::target_whole, Stop::target_partial, Stop::old_blob_gone}) {
        SCOPED_TRACE(static_cast<int>(stop));
        fs::remove_all(folder());
        fs::create_directories(folder() / kBlobsFolder);
        core::Index index;
        core::FileRec rec = stored("f-01", "a.txt", k0_, "old");
        rec.rotating_to = "new";
        index.items.push_back(file_item("i-01", "a.txt", {rec}));
        ASSERT_TRUE(save_index(folder(), k1_.span(), index));
        write_journal(file(kRotateFile), k1_, {k0_});
        // For target_whole and old_blob_gone the new blob is written complete under k1.
        if (stop != Stop::target_partial) {
            put_blob(folder(), k1_, "new", "a.txt", contents_["f-01"], scratch());
        } else {
            // For target_partial the new blob is the first 500 bytes of the old blob's file, which
            // does not open whole.
            write_file(blob_file(folder(), "new"), read_file(blob_file(folder(), "old")).substr(0, 500));
        }
        // Only the new blob remains, so the pass cannot reread the old one.
        if (stop == Stop::old_blob_gone) fs::remove(blob_file(folder(), "old"));

        auto opened = open(k1_);
        ASSERT_TRUE(opened) << opened.error().text();
        expect_all_under(*opened, k1_);
        // In all three cases the record ends on the blob "new".
        EXPECT_EQ(opened->items[0].files[0].blob, "new");
        EXPECT_FALSE(fs::exists(file(kRotateFile)));
    }
}

// "b2" is under key 99, which is neither the Safe's key nor in the journal, so no key can
// re-encrypt it.
TEST_F(RekeyTest, ABlobNoJournalKeyOpensIsMarkedAndTriedAgainLater) {
    core::Index index;
    index.items.push_back(file_item("i-01", "fine.txt", {stored("f-01", "fine.txt", k0_, "b1")}));
    index.items.push_back(file_item("i-02", "Docs", {stored("f-02", "x/lost.pdf", make_key(99), "b2")},
                                    core::EntryKind::folder));
    ASSERT_TRUE(save_index(folder(), k1_.span(), index));
    write_journal(file(kRotateFile), k1_, {k0_});

    ::testing::internal::CaptureStderr();
    auto opened = open(k1_);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_NE(log.find("safe: x/lost.pdf cannot be re-encrypted, kept as it was: "), std::string::npos)
        << log;
    // The damaged list joins the item's name and the file's rel: "Docs" and "x/lost.pdf" give
    // "Docs/x/lost.pdf".
    EXPECT_EQ(opened->damaged, std::vector<std::string>{"Docs/x/lost.pdf"});
    EXPECT_TRUE(opened->items[1].files[0].damaged);
    // A file that cannot be re-keyed keeps its blob name and stays on disk.
    EXPECT_EQ(opened->items[1].files[0].blob, "b2");
    EXPECT_TRUE(blob_plain(folder(), k1_, opened->items[0].files[0].blob, scratch()));
    // One blob is still not under k1, so the journal is kept for a later opening.
    EXPECT_TRUE(fs::exists(file(kRotateFile)));

    // Opening again tries once more, quietly, and still keeps the journal.
    ::testing::internal::CaptureStderr();
    opened = open(k1_);
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    // The retry logs nothing, while the damaged list is reported again.
    EXPECT_EQ(log.find("cannot be re-encrypted"), std::string::npos) << log;
    EXPECT_EQ(opened->damaged, std::vector<std::string>{"Docs/x/lost.pdf"});
    EXPECT_TRUE(fs::exists(file(kRotateFile)));

    // The file restored under the old key: switched, off the list, and the rotation ends.
    fs::remove(blob_file(folder(), "b2"));
    // The lost file is written back under k0, a key the journal holds, so the next opening can
    // re-key it.
    put_blob(folder(), k0_, "b2", "lost.pdf", contents_["f-02"], scratch());
    opened = open(k1_);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->damaged.empty());
    expect_all_under(*opened, k1_);
    EXPECT_FALSE(fs::exists(file(kRotateFile)));
}

// A re-set that wrote only its journal: the old key opens, the journal (under the new key) does
// not, the line is logged once, the files stay, and the journal goes.
TEST_F(RekeyTest, AJournalLeftByAReSetThatNeverTookEffectGoes) {
    // The index is under k0 while the journal is sealed under k1, as a re-set leaves it when it
    // stops after writing only its journal.
    core::Index index;
    index.items.push_back(file_item("i-01", "a.txt", {stored("f-01", "a.txt", k0_, "b1")}));
    ASSERT_TRUE(save_index(folder(), k0_.span(), index));
    write_journal(file(kRotateFile), k1_, {k0_});

    ::testing::internal::CaptureStderr();
    auto opened = open(k0_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    const std::string line = "safe: rotate.sealed does not open with the Safe's key (";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // A second search, begun just past the first match, finds nothing, so the line was logged
    // once.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_NE(log.find("): left by a re-set that never took effect\n"), std::string::npos) << log;
    // The files and their records are left unchanged under the old key.
    EXPECT_EQ(opened->items, index.items);
    expect_all_under(*opened, k0_);
    EXPECT_FALSE(fs::exists(file(kRotateFile)));
}

// An index that does not open in the middle of a rotation: it is kept aside (the pass never
// deletes it), and the blobs still under the previous key come back and are re-keyed before the
// journal goes, in this one opening.
TEST_F(RekeyTest, AnUnreadableIndexMidRotationKeepsTheIndexAsideAndNoBlobLosesItsKey) {
    // Two blobs no record names, one under the previous key and one under the current; only their
    // contents are kept for the checks.
    stored("f-01", "old.txt", k0_, "b1");
    stored("f-02", "new.txt", k1_, "b2");
    write_file(file(kIndexFile), "damaged");
    write_journal(file(kRotateFile), k1_, {k0_});
    // No file yet holds the name for the current time, so the index goes aside under exactly that
    // time.
    const std::string aside = std::string(kIndexUnreadablePrefix) + std::to_string(clock_->now_ms());

    ::testing::internal::CaptureStderr();
    auto opened = open(k1_);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(read_file(file(aside)), "damaged");
    // Both blobs come back as recovered items, whichever key they were under.
    ASSERT_EQ(opened->items.size(), 2u);
    std::map<std::string, std::string> by_name;
    for (const core::Item& item : opened->items) {
        EXPECT_TRUE(item.recovered);
        ASSERT_EQ(item.files.size(), 1u);
        // Each recovered blob must open under k1, including the one stored under k0.
        const auto plain = blob_plain(folder(), k1_, item.files[0].blob, scratch());
        ASSERT_TRUE(plain) << item.name << " is not under the Safe's key";
        by_name[item.name] = plain->content;
    }
    EXPECT_EQ(by_name["old.txt"], contents_["f-01"]);
    EXPECT_EQ(by_name["new.txt"], contents_["f-02"]);
    // Exactly two blob files remain, so each old blob replaced by re-keying has been removed.
    EXPECT_EQ(blob_names(folder()).size(), 2u);
    EXPECT_FALSE(fs::exists(file(kRotateFile)));

    // Opening again changes nothing and still keeps the index aside.
    auto again = open(k1_);
    // A second opening must return the same index and leave the set-aside file unchanged.
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *opened);
    EXPECT_EQ(read_file(file(aside)), "damaged");
}

// ---- finishing a setup ----------------------------------------------------------------------------

std::vector<fs::path> regular_files(const fs::path& root) {
    // Regular files anywhere under `root`; a missing root sets `error`, so the loop never runs and
    // the list is empty.
    std::vector<fs::path> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) out.push_back(it->path());
    return out;
}

// A fake core whose Safe folder sits in a temporary directory, with a device key taken from the
// fake keychain before each test.
class FinishTest : public ::testing::Test {
  protected:
    FinishTest() {
        // The same key-derivation triple sealed_setup wraps the Safe key with.
        core_->safe.kdf_defaults = {8, 1, 1};
        auto device = get_or_create_device_key(*fakes_.credentials);
        // A test without a device key could not go on, so the process stops.
        if (!device) std::abort();
        device_ = *device;
    }

    fs::path folder() const { return core_->safe.folder; }

    // A sealed setup of a new Safe, its kit saved as asked.
    core::PendingSetup sealed_setup(bool kit_saved, const DeviceKey& device) {
        // Only fields set here are read by finish_setup in these tests; confirmed_step is what the
        // gate's last_step must come back as.
        core::PendingSetup setup;
        setup.confirmed_step = 56'666'666;
        setup.safe_id = "0123456789abcdef01234567";
        setup.secret = crypto::SecretBytes(20, 7);
        crypto::random_bytes(setup.safe_key.span());
        setup.started = fakes_.clock->now_ms();
        SafeSecrets secrets;
        secrets.password = crypto::SecretString(std::string_view("correct horse battery"));
        secrets.question = 2;
        secrets.answer = crypto::SecretString(std::string_view("rex"));
        secrets.toys = {1, 2, 3};
        const core::KdfParams kdf{8, 1, 1};
        // The Safe key is wrapped with the first half of `device`, and the header's device check
        // is made from the same half, so passing another key makes finish_setup see a changed
        // device key.
        auto wrapped = wrap_safe_key(secrets, first_half(device), setup.safe_id, kdf, setup.safe_key);
        if (!wrapped) std::abort();
        core::Header header;
        header.id = setup.safe_id;
        header.created_at = setup.started;
        header.kdf = kdf;
        header.salt = codec::base64_encode(wrapped->salt);
        header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
        header.device_check = codec::base64_encode(device_check_value(first_half(device)));
        // A sealed setup holds the header and a default Kit; reset() on it gives the "not set up"
        // case.
        setup.sealed = std::pair{header, core::Kit{}};
        setup.kit_saved = kit_saved;
        return setup;
    }

    // The setup is stored in the shared inner state under its own access, as finish_setup expects
    // to find it.
    void pend(core::PendingSetup setup) {
        core_->safe.inner.with([&](core::SafeInner& inner) { inner.pending = std::move(setup); });
    }

    kelvaris::testing::TempDir dir_;
    kelvaris::testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_ = kelvaris::testing::make_fake_core(fakes_, dir_);
    DeviceKey device_;
};

// Neither refusal writes a file or starts finishing, and the pending setup stays for another try.
TEST_F(FinishTest, RefusalsWriteNothingAndLeaveNothingFinishing) {
    struct Case {
        bool sealed;
        bool kit_saved;
        std::string text;
    };
    for (const Case& c : {Case{false, false, "The Safe is not set up yet."},
                          Case{true, false, "Save the recovery kit first."}}) {
        core::PendingSetup setup = sealed_setup(c.kit_saved, device_);
        if (!c.sealed) setup.sealed.reset();
        pend(std::move(setup));
        auto finished = finish_setup(*core_);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error(), c.text);
        EXPECT_TRUE(regular_files(folder()).empty());
        core_->safe.inner.with([](const core::SafeInner& inner) {
            EXPECT_EQ(inner.finishing, core::Finishing::none);
            EXPECT_TRUE(inner.pending.has_value());
            EXPECT_FALSE(inner.session.has_value());
        });
    }
}

// The setup was sealed with a random device key while the keychain holds device_, so the device
// check no longer matches.
TEST_F(FinishTest, ADeviceKeyChangedSinceSealingEndsItWithNothingWritten) {
    DeviceKey other;
    crypto::random_bytes(other.span());
    pend(sealed_setup(true, other));
    auto finished = finish_setup(*core_);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "Keychain: the keychain's device key changed during setup");
    EXPECT_TRUE(regular_files(folder()).empty());
    core_->safe.inner.with([](const core::SafeInner& inner) {
        EXPECT_EQ(inner.finishing, core::Finishing::none);
        EXPECT_TRUE(inner.pending.has_value());
    });
}

TEST_F(FinishTest, ANewSafeOpensWithAnEmptyIndexItsGateAndItsHeader) {
    core::PendingSetup setup = sealed_setup(true, device_);
    const crypto::Key32 key = setup.safe_key;
    const core::Header header = setup.sealed->first;
    pend(std::move(setup));
    // Two earlier failures are recorded so the test can show that finishing resets the throttle to
    // its default.
    core_->safe.inner.with([](core::SafeInner& inner) { inner.throttle.failures = 2; });

    auto finished = finish_setup(*core_);
    ASSERT_TRUE(finished) << finished.error();
    auto read = read_safe_header(folder());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, header);
    // The gate is read with the second half of the device key, the half the header's check does
    // not use.
    auto gate = read_gate(folder(), second_half(device_));
    ASSERT_TRUE(gate) << gate.error().text();
    // The gate keeps the confirmed step set in sealed_setup.
    EXPECT_EQ(gate->last_step, std::optional<std::uint64_t>(56'666'666));
    auto index = load_index(folder(), key.span());
    ASSERT_TRUE(index && *index);
    EXPECT_EQ(**index, core::Index{});
    EXPECT_TRUE(fs::is_directory(folder() / kBlobsFolder));
    core_->safe.inner.with([&](const core::SafeInner& inner) {
        EXPECT_EQ(inner.finishing, core::Finishing::none);
        EXPECT_FALSE(inner.pending.has_value());
        EXPECT_EQ(inner.throttle, core::Throttle{});
        ASSERT_TRUE(inner.session.has_value());
        EXPECT_TRUE(same_key(inner.session->key, key));
        // The session token is 48 characters long.
        EXPECT_EQ(inner.session->token.size(), 48u);
        EXPECT_EQ(inner.session->generation, inner.generation);
    });
    // Finishing counts as activity: the last-activity time is the clock's current time.
    EXPECT_EQ(core_->safe.last_activity.load(), fakes_.clock->now_ms());
}

TEST_F(FinishTest, AReSetOpensUnderTheNewKeyAndOffersTheOldEntryForDeletion) {
    core::PendingSetup first = sealed_setup(true, device_);
    const crypto::Key32 old_key = first.safe_key;
    pend(std::move(first));
    ASSERT_TRUE(finish_setup(*core_));
    // The first Safe is closed so that the re-set finishes with no session open.
    ASSERT_TRUE(close_safe(*core_));

    core::PendingSetup reset = sealed_setup(true, device_);
    reset.reset = true;
    reset.old_safe_key = old_key;
    reset.old_entry = "Safe OLD1";
    const crypto::Key32 new_key = reset.safe_key;
    pend(std::move(reset));

    auto finished = finish_setup(*core_);
    ASSERT_TRUE(finished) << finished.error();
    auto index = load_index(folder(), new_key.span());
    ASSERT_TRUE(index && *index);
    // Nothing to re-key: the rotation ends in the same opening.
    EXPECT_FALSE(fs::exists(folder() / kRotateFile));
    EXPECT_FALSE(fs::exists(folder() / kIndexNextFile));
    core_->safe.inner.with([&](const core::SafeInner& inner) {
        ASSERT_TRUE(inner.session.has_value());
        EXPECT_TRUE(same_key(inner.session->key, new_key));
        // The old keychain entry is offered for deletion both as a notice and on the list of
        // dropped entries.
        EXPECT_EQ(inner.dropped, (core::DroppedNotice{"Safe OLD1", true}));
        EXPECT_EQ(inner.dropped_entries, std::vector<std::string>{"Safe OLD1"});
    });
}

// A lock while "Open my Safe" re-keys: the hook locks the Safe as the new header goes in place.
core::SafeState* g_lock_on_header = nullptr;

// Fires after the rename of a path ending in the header file name; the exchange clears the pointer
// first, so the Safe is closed once and later events do nothing.
int lock_when_the_header_lands(const krvault::DiskEvent& event) {
    if (event.after && event.step == krvault::DiskStep::rename && event.path != nullptr &&
        std::string_view(event.path).ends_with(kHeaderFile) && g_lock_on_header != nullptr) {
        (void)close_safe_state(*std::exchange(g_lock_on_header, nullptr));
    }
    return 0;
}

TEST_F(FinishTest, ALockDuringAReSetLetsTheFileWorkFinishAndInstallsNoSession) {
    core::PendingSetup first = sealed_setup(true, device_);
    const crypto::Key32 old_key = first.safe_key;
    pend(std::move(first));
    ASSERT_TRUE(finish_setup(*core_));
    ASSERT_TRUE(close_safe(*core_));

    core::PendingSetup reset = sealed_setup(true, device_);
    reset.reset = true;
    reset.old_safe_key = old_key;
    const crypto::Key32 new_key = reset.safe_key;
    pend(std::move(reset));

    // The hook holds the state to close; it is removed right after finishing so later tests see no
    // hook.
    g_lock_on_header = &core_->safe;
    krvault::set_disk_hook(lock_when_the_header_lands);
    auto finished = finish_setup(*core_);
    krvault::set_disk_hook(nullptr);
    // A pointer still set means the hook never fired, and the rest of the test would prove
    // nothing.
    ASSERT_EQ(g_lock_on_header, nullptr) << "the header was never written";
    ASSERT_TRUE(finished) << finished.error();

    // The files are under the new key; the page must open the Safe with the new answers.
    auto index = load_index(folder(), new_key.span());
    ASSERT_TRUE(index && *index);
    // The lock does not stop the file work: the index is under the new key and the rotation has
    // ended.
    EXPECT_FALSE(fs::exists(folder() / kRotateFile));
    core_->safe.inner.with([](const core::SafeInner& inner) {
        // The lock came during finishing, so no session is installed and the pending setup is
        // cleared.
        EXPECT_FALSE(inner.session.has_value());
        EXPECT_FALSE(inner.pending.has_value());
        EXPECT_EQ(inner.finishing, core::Finishing::none);
    });
}

}  // namespace
}  // namespace kelvaris::safe::testing
