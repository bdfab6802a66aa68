// The "--lock" command line: the paths go to the vault with the message box's reporter, a
// refusal of the whole call is the terminal's, and a start waits for the keyring to give the key.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/instance.hpp"
#include "core/access.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::app {
namespace {

namespace fs = std::filesystem;

// What the thread told, once.
struct Told {
    // Guards `request`, because the callback from hear() runs on the waiting thread while get()
    // runs on the test thread.
    std::mutex mutex;
    std::optional<LockRequest> request;

    // Each test declares Told before its jthread, so the thread is joined before the `this`
    // captured here is destroyed.
    std::function<void(const LockRequest&)> hear() {
        return [this](const LockRequest& heard) {
            std::lock_guard lock(mutex);
            // A later call overwrites an earlier one: only the last request is kept.
            request = heard;
        };
    }
    std::optional<LockRequest> get() {
        std::lock_guard lock(mutex);
        return request;
    }
};

class LockArgsTest : public testing::TempDirTest {
  protected:
    // Core of a computer set up before, whose keyring holds the vault key; not yet started when
    // the keyring does not answer.
    std::shared_ptr<core::Core> start_core(bool keyring_answers = true) {
        // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function and this helper
        // returns a value.
        EXPECT_TRUE(core::save_meta(dir_ / "data", core::Meta{1, 1, std::nullopt, 0}));
        EXPECT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
        // Stopped before Core::create, so the keyring read made by the start is the one that
        // hangs.
        if (!keyring_answers) fakes_.credentials->stop_answering(std::chrono::minutes(5));
        auto made = core::Core::create(fakes_.services(), testing::fake_core_config(dir_));
        EXPECT_TRUE(made);
        return *made;
    }
    fs::path plain(const std::string& name) {
        const fs::path path = dir_ / "files" / name;
        fs::create_directories(path.parent_path());
        testing::write_file(path, "content of " + name);
        return path;
    }
    // True only when the plain file is gone and the name krvault gives its locked form, in the
    // same folder, holds a locked file.
    static bool locked_beside(const fs::path& plain) {
        return !fs::exists(plain) &&
               krvault::is_locked_file(plain.parent_path() /
                                       krvault::locked_file_name(plain.filename().string()));
    }
    std::vector<shell::MessageBox> boxes() { return fakes_.dialogs->shown_messages(); }

    testing::FakeServices fakes_;
    crypto::Key32 key_{crypto::random_array<32>()};
};

TEST_F(LockArgsTest, ARefusalOfTheWholeCallIsTheTerminalsAndNoPathIsTouched) {
    auto core = start_core();
    // The start's threads are joined first, so clearing the key below is not undone by a late
    // keyring answer.
    core->join_startup_threads();
    core->unlock.vault_key.set(std::nullopt);
    const fs::path file = plain("a.txt");
    // The relative "a.txt" is resolved against the working folder in the third argument, giving
    // the absolute path checked next.
    const LockRequest request =
        handle_lock_args(*core, {"kelvaris", "--lock", "a.txt"}, file.parent_path().string());
    EXPECT_EQ(request.paths, std::vector<std::string>{file.string()});
    EXPECT_EQ(request.refusal, core::kNoVaultKey);
    EXPECT_TRUE(lock_refusal_text(request).starts_with("--lock: " + std::string(core::kNoVaultKey)));
    // The refusal covers the whole call, so the file stays plain.
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(LockArgsTest, EachPathsOutcomeGoesToTheBoxAndTheCallItselfIsAccepted) {
    auto core = start_core();
    core->join_startup_threads();
    const fs::path file = plain("b.txt");
    const std::string missing = (dir_ / "files" / "not there.txt").string();
    const LockRequest request =
        handle_lock_args(*core, {"kelvaris", "--lock", file.string(), "--lock", missing}, "/elsewhere");
    EXPECT_EQ(request.refusal, "");
    EXPECT_EQ(lock_refusal_text(request), "");
    // Locking runs on a worker, so the result is polled rather than checked at once.
    EXPECT_TRUE(testing::eventually([&] { return locked_beside(file); }));
    ASSERT_TRUE(testing::eventually([&] { return !boxes().empty(); }));
    // One box reports both outcomes: the locked file and the missing one.
    const std::string said = boxes().front().text;
    EXPECT_NE(said.find("b.txt"), std::string::npos) << said;
    EXPECT_NE(said.find("not there.txt"), std::string::npos) << said;
    // Waits for the job registry to empty, so the worker is done before the fixture's folder goes
    // away.
    EXPECT_TRUE(testing::eventually([&] { return core->jobs.registry->empty(); }));
}

TEST_F(LockArgsTest, AStartsPathsWaitForTheKeyringToGiveTheKey) {
    auto core = start_core(false);
    const fs::path file = plain("c.txt");
    Told told;
    std::jthread waiting =
        handle_lock_args_when_ready(core, {"kelvaris", "--lock", file.string()}, "", told.hear());
    // A count above zero means the start is blocked in the keyring, so no key exists yet.
    ASSERT_TRUE(testing::eventually([&] { return fakes_.credentials->waiting() > 0; }));
    EXPECT_FALSE(keyring_start_ended(*core));
    EXPECT_FALSE(told.get());

    // Once the keyring answers, the start gets the key and the waiting thread hands over its
    // request.
    fakes_.credentials->answer_again();
    ASSERT_TRUE(testing::eventually([&] { return told.get().has_value(); }));
    EXPECT_EQ(told.get()->refusal, "");
    EXPECT_TRUE(testing::eventually([&] { return locked_beside(file); }));
    // Joined only after the request was heard, so the join does not block on the wait.
    waiting.join();
    // The worker goes on to save the list: it must end before the test does.
    EXPECT_TRUE(testing::eventually([&] { return core->jobs.registry->empty(); }));
}

TEST_F(LockArgsTest, AKeyringThatNeverEndsItsStartIsWaitedForOnlySoLong) {
    auto core = start_core(false);
    const fs::path file = plain("d.txt");
    Told told;
    // With a 50 ms limit, the wait gives up while the keyring is still silent.
    std::jthread waiting = handle_lock_args_when_ready(core, {"kelvaris", "--lock", file.string()}, "",
                                                       told.hear(), std::chrono::milliseconds(50));
    ASSERT_TRUE(testing::eventually([&] { return told.get().has_value(); }));
    // Giving up is reported as the missing-key refusal, and the file stays plain.
    EXPECT_EQ(told.get()->refusal, core::kNoVaultKey);
    EXPECT_TRUE(fs::exists(file));
    fakes_.credentials->run_out();
}

TEST_F(LockArgsTest, AStopEndsTheWaitWithoutHandingAnythingOver) {
    auto core = start_core(false);
    const fs::path file = plain("e.txt");
    Told told;
    {
        std::jthread waiting =
            handle_lock_args_when_ready(core, {"kelvaris", "--lock", file.string()}, "", told.hear());
        ASSERT_TRUE(testing::eventually([&] { return fakes_.credentials->waiting() > 0; }));
    }  // asked to stop and joined
    // Destroying the jthread asked it to stop and joined it, and the callback was never called.
    EXPECT_FALSE(told.get());
    // The key arrives only after the stop. Joining the start's threads then shows the late key
    // locks nothing.
    fakes_.credentials->answer_again();
    core->join_startup_threads();
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace kelvaris::app
