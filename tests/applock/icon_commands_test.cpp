// app_icon as the page calls it: the icon's data address or null, and its refusals.
#include <gtest/gtest.h>

#include <string>

#include "core/meta.hpp"
#include "icon_fixtures.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::applock {
namespace {

using commands::Json;

class IconCommandTest : public testing::CommandsOnFakeCoreTest {
  protected:
    // Marks the core set up and unlocked, which app_icon needs before it answers.
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
    }
    std::string program(const std::string& name) {
        // Writes a small script so that the path names a file that exists.
        const auto path = (dir_ / name).string();
        testing::write_file(path, "#!/bin/sh\n");
        return path;
    }
    shell::Resolver::Answer app_icon(Json args) {
        return testing::invoke(handler_, "app_icon", std::move(args));
    }
};

TEST_F(IconCommandTest, AProgramsIconIsAPngDataAddressAndNoIconIsNull) {
    set_up_and_unlock();
    const auto editor = program("editor");
    // A 128×128 icon comes back as a 64×64 image of the same colour.
    fakes_.app_info->set_icon(editor, solid_image(128, 128, {20, 40, 60, 255}));
    const auto answer = app_icon({{"path", editor}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->is_string()) << answer->dump();
    EXPECT_EQ(image_of_answer(answer->get<std::string>()), solid_image(64, 64, {20, 40, 60, 255}));

    const auto plain = app_icon({{"path", program("plain")}});
    ASSERT_TRUE(plain) << plain.error();
    // A program with no icon set answers JSON null, not an error.
    EXPECT_EQ(*plain, Json(nullptr));
}

TEST_F(IconCommandTest, ItIsLockedUntilSetUpAndUnlocked) {
    const auto editor = program("editor");
    fakes_.app_info->set_icon(editor, solid_image(8, 8, {1, 2, 3, 255}));
    const auto before_setup = app_icon({{"path", editor}});
    // Refused as "locked" before setup and again when set up but locked; icon_reads stays 0, so no
    // icon is read.
    ASSERT_FALSE(before_setup);
    EXPECT_EQ(before_setup.error(), "locked");

    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    const auto locked = app_icon({{"path", editor}});
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "locked");
    EXPECT_EQ(fakes_.app_info->icon_reads(), 0);
}

TEST_F(IconCommandTest, BadArgumentsAreRefused) {
    set_up_and_unlock();
    // A missing path and a path that is not text get different error texts, and neither reads an
    // icon.
    const auto missing = app_icon(Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), commands::missing_key_text("app_icon", "path"));
    const auto number = app_icon({{"path", 5}});
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), commands::invalid_args_text("path", "app_icon", "expected text"));
    EXPECT_EQ(fakes_.app_info->icon_reads(), 0);
}

}  // namespace
}  // namespace kelvaris::applock
