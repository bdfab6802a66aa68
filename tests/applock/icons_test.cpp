// The icon cache: one extraction per path, the bound on extractions under way, the wait, the
// eviction of the oldest, and what is remembered.
#include "applock/icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "icon_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::applock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers as its FakeAppInfo was told, but holds every icon request while it is closed.
class GatedAppInfo final : public platform::AppInfo {
  public:
    // Tests set icons and names on this fake, and its icon_reads counts the icon requests that got
    // past the gate.
    testing::FakeAppInfo answers;

    // Requests already waiting stay blocked, and later ones block too, until open is called.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // The notification comes after the lock is released, and each waiting request rechecks
        // open_ before going on.
        changed_.notify_all();
    }
    // The number of icon requests waiting in the gate right now. It lets a test wait until an
    // extraction has really started.
    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    std::optional<std::string> name(const std::string& exe) override { return answers.name(exe); }
    // A request counts as held even when the gate is open, though only for as long as it takes to
    // pass the check.
    std::optional<platform::RgbaImage> icon(const std::string& exe) override {
        {
            std::unique_lock lock(mutex_);
            ++held_;
            // The predicate makes a spurious wake-up wait again instead of slipping through while
            // the gate is closed.
            changed_.wait(lock, [&] { return open_; });
            --held_;
        }
        return answers.icon(exe);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int held_ = 0;
};

class IconCacheTest : public testing::TempDirTest {
  protected:
    // The core is built with the gated app info in place of the fakes' own, and a constructor
    // cannot use ASSERT, so a failure aborts. Joining the startup threads makes sure their work
    // has finished before the case begins.
    IconCacheTest() {
        auto services = fakes_.services();
        services.app_info = gate_;
        auto made = core::Core::create(services, testing::fake_core_config(dir_));
        if (!made) std::abort();
        core_ = std::move(*made);
        core_->join_startup_threads();
    }
    ~IconCacheTest() override {
        // No extraction may outlive the case's files.
        gate_->open();
        // The case ends only once nothing is pending and the fixture holds the only remaining
        // pointer to the core.
        EXPECT_TRUE(testing::eventually([&] { return pending().empty() && core_.use_count() == 1; }));
    }

    // A program file the desktop knows no icon for.
    std::string file(const std::string& name) {
        // Every file lies in the case's own directory, so each path is absolute.
        const fs::path path = dir_ / name;
        testing::write_file(path, "#!/bin/sh\n");
        return path.string();
    }
    // A program file with an icon of its own colour.
    std::string program(const std::string& name, std::uint8_t shade = 200) {
        const auto path = file(name);
        // At 16×16 the icon needs no fitting, so answer_for can compute the expected answer with
        // icon_answer directly.
        gate_->answers.set_icon(path, solid_image(16, 16, {shade, 0, 0, 255}));
        return path;
    }
    // The 60 s default is long enough that only the cases passing a short wait see a timeout.
    std::optional<std::string> resolve(const std::string& path, std::chrono::milliseconds wait = 60s) {
        return resolve_app_icon(*core_, path, wait);
    }
    std::optional<std::string> answer_for(std::uint8_t shade) {
        return icon_answer(solid_image(16, 16, {shade, 0, 0, 255}));
    }
    std::unordered_set<std::string> pending() {
        // The pending set is copied under the same mutex the cache uses.
        std::lock_guard lock(core_->applock.icons.mutex);
        return core_->applock.icons.pending;
    }
    // What the cache holds for a key: "nothing", "no icon" or "an icon".
    std::string cached(const std::string& key) {
        std::lock_guard lock(core_->applock.icons.mutex);
        const auto found = core_->applock.icons.cache.find(key);
        if (found == core_->applock.icons.cache.end()) return "nothing";
        // A stored entry with an empty value is a remembered absence of an icon.
        return found->second ? "an icon" : "no icon";
    }
    int reads() const { return gate_->answers.icon_reads(); }

    testing::FakeServices fakes_;
    std::shared_ptr<GatedAppInfo> gate_ = std::make_shared<GatedAppInfo>();
    std::shared_ptr<core::Core> core_;
};

TEST_F(IconCacheTest, AnIconIsExtractedOnceAndThenAnsweredFromTheCache) {
    const auto app = program("app", 77);
    EXPECT_EQ(resolve(app), answer_for(77));
    EXPECT_EQ(resolve(app), answer_for(77));
    // The second resolve is answered from the cache, so the fake was read once.
    EXPECT_EQ(reads(), 1);
    // A program the desktop has no icon for is remembered as such.
    const auto bare = file("bare");
    EXPECT_EQ(resolve(bare), std::nullopt);
    EXPECT_EQ(resolve(bare), std::nullopt);
    // The file without an icon was read once. Its empty result was stored, so the repeat does not
    // read again.
    EXPECT_EQ(reads(), 2);
}

TEST_F(IconCacheTest, WhiteSpaceAroundAPathIsIgnoredButLetterCaseCounts) {
    const auto upper = program("App", 10);
    const auto lower = program("app", 20);
    EXPECT_EQ(resolve(upper), answer_for(10));
    // Tab, space, no-break space, ideographic space and newline around the path are trimmed to the
    // same key, so no new read happens.
    EXPECT_EQ(resolve(" \t" + upper + "\u00a0\u3000\n"), answer_for(10));
    EXPECT_EQ(reads(), 1);
    // "App" and "app" are different keys, so this is a second extraction.
    EXPECT_EQ(resolve(lower), answer_for(20));
    EXPECT_EQ(reads(), 2);
    // Only the ends are trimmed, here an em space and a no-break space; the inner space stays.
    EXPECT_EQ(icon_key("\u2003/a b/c\u00a0"), "/a b/c");
}

TEST_F(IconCacheTest, WhatNamesNoProgramFileAnswersNoneWithoutAskingAndIsRemembered) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const auto target = program("target");
    fs::create_symlink(target, dir_ / "link");
    // A real file whose path is longer than 1024 bytes.
    fs::path deep = dir_.path();
    while (deep.string().size() <= 1024) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    // The long path is built from 200-byte folder names until it passes 1024 bytes. program takes
    // a name relative to the case directory.
    const auto long_path = program(fs::relative(deep / "app", dir_.path()).string());
    ASSERT_GT(long_path.size(), 1024u);

    // These are a missing file, a relative path, an empty text, a folder, a FIFO, a path over 1024
    // bytes and a symlink whose target is a valid program.
    const std::vector<std::string> paths = {
        (dir_ / "missing").string(), "relative/app",           "",
        (dir_ / "folder").string(),  (dir_ / "fifo").string(), long_path,
        (dir_ / "link").string(),
    };
    for (const auto& path : paths) {
        // An icon is set for every path, so any read that did happen would produce an answer and
        // show up in reads.
        gate_->answers.set_icon(path, solid_image(4, 4, {1, 2, 3, 255}));
        EXPECT_EQ(resolve(path), std::nullopt) << path;
        EXPECT_EQ(cached(path), "no icon") << path;
    }
    EXPECT_EQ(reads(), 0);
    // The file appears, but the answer stands until the entry is evicted.
    const auto appeared = program("missing");
    EXPECT_EQ(resolve(appeared), std::nullopt);
    EXPECT_EQ(reads(), 0);
}

TEST_F(IconCacheTest, ARequestDuringAnExtractionSharesIt) {
    const auto app = program("app", 30);
    gate_->close();
    // This resolve blocks in the closed gate while it holds the one extraction for the path.
    auto first = std::async(std::launch::async, [&] { return resolve(app); });
    ASSERT_TRUE(testing::eventually([&] { return gate_->held() == 1; }));
    // One that cannot wait for it gives up, and starts nothing.
    EXPECT_EQ(resolve(app, 10ms), std::nullopt);
    EXPECT_EQ(gate_->held(), 1);
    gate_->open();
    EXPECT_EQ(first.get(), answer_for(30));
    EXPECT_EQ(resolve(app), answer_for(30));
    EXPECT_EQ(reads(), 1);
}

TEST_F(IconCacheTest, WithEightExtractionsUnderWayANinthPathIsAnsweredNoneAtOnce) {
    gate_->close();
    std::vector<std::future<std::optional<std::string>>> waiting;
    // Eight different paths, each held in the gate, fill the bound on extractions under way.
    for (int i = 0; i < 8; ++i) {
        const auto app = program("app" + std::to_string(i), static_cast<std::uint8_t>(i));
        waiting.push_back(std::async(std::launch::async, [this, app] { return resolve(app); }));
    }
    ASSERT_TRUE(testing::eventually([&] { return gate_->held() == 8; }));
    const auto ninth = program("ninth", 99);
    // The default 60 s wait is not used: the ninth path gets none at once, is not added to pending
    // and is not remembered.
    EXPECT_EQ(resolve(ninth), std::nullopt);
    EXPECT_EQ(pending().size(), 8u);
    EXPECT_EQ(cached(ninth), "nothing");

    gate_->open();
    for (std::size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ(waiting[i].get(), answer_for(static_cast<std::uint8_t>(i)));
    // Since nothing was remembered for it, the ninth path is extracted normally once room is free.
    EXPECT_EQ(resolve(ninth), answer_for(99));
}

TEST_F(IconCacheTest, ASlowExtractionIsAnsweredNoneButItsResultIsKept) {
    const auto app = program("app", 40);
    gate_->close();
    // The 20 ms wait runs out while the gate is closed, but the extraction keeps going in the
    // background.
    EXPECT_EQ(resolve(app, 20ms), std::nullopt);
    gate_->open();
    ASSERT_TRUE(testing::eventually([&] { return pending().empty(); }));
    // The kept result is answered even with no wait, and it came from the single read.
    EXPECT_EQ(resolve(app, 0ms), answer_for(40));
    EXPECT_EQ(reads(), 1);
}

TEST_F(IconCacheTest, The257thStoredPathEvictsTheFirst) {
    std::vector<std::string> apps;
    for (int i = 0; i < 257; ++i) {
        // Taking the shade modulo 256 keeps it in a byte, so app256 gets shade 0 just like app0.
        apps.push_back(program("app" + std::to_string(i), static_cast<std::uint8_t>(i % 256)));
        ASSERT_EQ(resolve(apps.back()), answer_for(static_cast<std::uint8_t>(i % 256))) << i;
    }
    {
        std::lock_guard lock(core_->applock.icons.mutex);
        // After 257 stores, both the cache and the order list hold 256 entries. The list runs
        // oldest first, so app0 is gone and app1 leads.
        EXPECT_EQ(core_->applock.icons.cache.size(), 256u);
        EXPECT_EQ(core_->applock.icons.order.size(), 256u);
        EXPECT_EQ(core_->applock.icons.order.front(), apps[1]);
    }
    EXPECT_EQ(resolve(apps[256]), answer_for(0));
    EXPECT_EQ(reads(), 257);
    // app0 gives the same answer because it has the same shade, but reads rises to 258, which
    // shows it was extracted again.
    EXPECT_EQ(resolve(apps[0]), answer_for(0));
    EXPECT_EQ(reads(), 258) << "extracted again";
}

}  // namespace
}  // namespace kelvaris::applock
