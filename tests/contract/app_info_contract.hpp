// What every platform::AppInfo must do. The environment gives:
//   std::shared_ptr<platform::AppInfo> app_info();
//       the backend of this case, over the applications installed in it
//   std::string program(const std::string& file_name);
//       a new executable program file of this case, by its absolute path
//   std::string link_to(const std::string& program, const std::string& link_name);
//       a new symbolic link to a program, by its absolute path
//   void install(const DesktopApp& app);
//       the desktop learns of the application as `app` describes it; the backend's locale is
//       German as spoken in Germany ("de_DE")
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "platform/app_info.hpp"

namespace kelvaris::contract {

// How the application's entry names its program.
enum class Launch {
    absolute,      // its Exec: the program's absolute path
    on_path,       // its Exec: the bare file name, found on the program folders, then options
    quoted,        // its Exec: the path quoted by the Desktop Entry rules, among field codes and "%%"
    through_link,  // its Exec: a symbolic link to the program
    try_exec,      // its TryExec: the program; its Exec: a launcher of its own
    by_id,         // its id is the program's file name; its Exec: a launcher of its own
};

// What makes the entry unusable, if anything.
enum class Flaw {
    none,
    not_a_key_file,
    no_name,
    blank_name,
    not_an_application,  // Type=Link
    unterminated_quote,  // in Exec
    unknown_field_code,  // in Exec
    over_64_kib,
    name_not_utf8,
    try_exec_missing,  // TryExec names a program that is not installed
    hidden,            // deleted by the user (Hidden=true where it is looked for first)
};

enum class IconPlace {
    absolute,  // Icon: the file's absolute path
    theme,     // Icon: a name; the file in the hicolor theme at its size
    pixmaps,   // Icon: a name; the file among the pixmaps
    scalable,  // Icon: a name; the file in the hicolor theme's scalable folder
};

// What stands where the icon file should be, when not an image.
enum class IconFault { none, fifo, over_4_mib, folder, missing, not_an_image };

using Colour = std::array<std::uint8_t, 4>;

struct IconFile {
    IconPlace place = IconPlace::absolute;
    std::optional<platform::RgbaImage> png;  // a PNG of this image (in the theme: square)
    std::optional<Colour> svg;               // else an SVG of 48 × 48 in this colour
    IconFault fault = IconFault::none;       // else this, at an absolute path
};

struct DesktopApp {
    std::string id;       // the entry's file name without ".desktop"
    std::string program;  // as program() gave it
    Launch launch = Launch::absolute;
    std::string name;
    std::map<std::string, std::string> names;  // Name[locale]
    bool no_display = false;
    Flaw flaw = Flaw::none;
    std::vector<IconFile> icons;  // none: no Icon key
};

inline platform::RgbaImage solid(int width, int height, Colour colour) {
    platform::RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    return image;
}

// "W×H" and, when every pixel has one colour, "in r,g,b,a"; "none" for no icon.
inline std::string icon_outcome(const std::optional<platform::RgbaImage>& icon) {
    if (!icon) return "none";
    std::string text = std::to_string(icon->width) + "x" + std::to_string(icon->height);
    if (icon->pixels.size() != static_cast<std::size_t>(icon->width) * icon->height * 4)
        return text + " malformed";
    if (icon->pixels.empty()) return text;
    for (std::size_t i = 4; i < icon->pixels.size(); ++i) {
        if (icon->pixels[i] != icon->pixels[i % 4]) return text;
    }
    return text + " in " + std::to_string(icon->pixels[0]) + "," + std::to_string(icon->pixels[1]) + "," +
           std::to_string(icon->pixels[2]) + "," + std::to_string(icon->pixels[3]);
}

constexpr Colour kRed{200, 30, 40, 255};
constexpr Colour kGreen{20, 180, 60, 255};
constexpr Colour kBlue{0x33, 0x66, 0xcc, 255};

template <class Environment>
class AppInfoContract : public ContractTest<Environment> {
  protected:
    // An application of a program of its own, named after `id`.
    DesktopApp app(const std::string& id, Launch launch = Launch::absolute) {
        return {id, this->env_.program("prog-" + id), launch, "App " + id, {}, false, Flaw::none, {}};
    }
};

TYPED_TEST_SUITE_P(AppInfoContract);

TYPED_TEST_P(AppInfoContract, AnApplicationIsNamedByTheProgramItsEntryStarts) {
    auto& env = this->env_;
    const std::vector<Launch> launches = {Launch::absolute, Launch::on_path, Launch::quoted,
                                          Launch::through_link, Launch::try_exec};
    std::vector<DesktopApp> apps;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        apps.push_back(this->app("org.example.Tool" + std::to_string(i), launches[i]));
        // A file name that only quoting keeps whole.
        if (launches[i] == Launch::quoted)
            apps.back().program = env.program("my tool $HOME \"x\" `id` 100% a\\b");
        env.install(apps.back());
    }
    for (const auto& app : apps) {
        EXPECT_EQ(env.app_info()->name(app.program), app.name) << app.id;
        // A program reached through a link of its own is the same application.
        EXPECT_EQ(env.app_info()->name(env.link_to(app.program, app.id + "-link")), app.name) << app.id;
    }
}

TYPED_TEST_P(AppInfoContract, AnEntryWhoseIdIsTheProgramsFileNameNamesIt) {
    auto& env = this->env_;
    DesktopApp notes{"notes", env.program("notes"), Launch::by_id, "Notes", {}, false, Flaw::none, {}};
    env.install(notes);
    EXPECT_EQ(env.app_info()->name(notes.program), "Notes");
    EXPECT_EQ(env.app_info()->name(env.program("notes-helper")), std::nullopt);
}

TYPED_TEST_P(AppInfoContract, TheNameIsTheLocalesOwn) {
    auto& env = this->env_;
    auto files = this->app("files");
    files.name = "Files";
    files.names = {{"de", "Dateien"}, {"fr", "Fichiers"}};
    auto region = this->app("region");
    region.name = "Colour";
    region.names = {{"de", "Farbe"}, {"de_DE", "Farbe (Deutschland)"}, {"de_AT", "Farbe (Österreich)"}};
    auto other = this->app("other");
    other.name = "Calendar";
    other.names = {{"fr", "Calendrier"}};
    for (const auto& app : {files, region, other}) env.install(app);
    EXPECT_EQ(env.app_info()->name(files.program), "Dateien");
    EXPECT_EQ(env.app_info()->name(region.program), "Farbe (Deutschland)");
    EXPECT_EQ(env.app_info()->name(other.program), "Calendar");
}

TYPED_TEST_P(AppInfoContract, AFlawedEntryIsSkipped) {
    auto& env = this->env_;
    const std::vector<Flaw> flaws = {Flaw::not_a_key_file,     Flaw::no_name,
                                     Flaw::blank_name,         Flaw::not_an_application,
                                     Flaw::unterminated_quote, Flaw::unknown_field_code,
                                     Flaw::over_64_kib,        Flaw::name_not_utf8,
                                     Flaw::try_exec_missing,   Flaw::hidden};
    std::vector<DesktopApp> flawed;
    for (std::size_t i = 0; i < flaws.size(); ++i) {
        flawed.push_back(this->app("org.example.Flawed" + std::to_string(i)));
        flawed.back().flaw = flaws[i];
        flawed.back().icons = {{IconPlace::absolute, solid(4, 4, kRed), std::nullopt, IconFault::none}};
        env.install(flawed.back());
    }
    // Beside a flawed entry, a good one for the same program still names it.
    auto good = this->app("org.example.Zgood");
    auto bad = good;
    bad.id = "org.example.Abad";
    bad.name = "Bad";
    bad.flaw = Flaw::unterminated_quote;
    env.install(bad);
    env.install(good);

    for (std::size_t i = 0; i < flaws.size(); ++i) {
        EXPECT_EQ(env.app_info()->name(flawed[i].program), std::nullopt) << "flaw " << i;
        EXPECT_EQ(icon_outcome(env.app_info()->icon(flawed[i].program)), "none") << "flaw " << i;
    }
    EXPECT_EQ(env.app_info()->name(good.program), good.name);
}

TYPED_TEST_P(AppInfoContract, AnEntryHiddenFromMenusStillNamesItsProgram) {
    auto& env = this->env_;
    auto helper = this->app("helper");
    helper.no_display = true;
    env.install(helper);
    EXPECT_EQ(env.app_info()->name(helper.program), helper.name);
    // Of two entries for one program, the one shown in menus names it.
    auto shown = this->app("shown");
    auto handler = shown;
    handler.id = "a-handler";
    handler.name = "Link handler";
    handler.no_display = true;
    env.install(handler);
    env.install(shown);
    EXPECT_EQ(env.app_info()->name(shown.program), shown.name);
}

TYPED_TEST_P(AppInfoContract, AProgramNoEntryNamesHasNoNameAndNoIcon) {
    auto& env = this->env_;
    env.install(this->app("known"));
    const std::string unknown = env.program("unknown");
    EXPECT_EQ(env.app_info()->name(unknown), std::nullopt);
    EXPECT_EQ(icon_outcome(env.app_info()->icon(unknown)), "none");
    EXPECT_EQ(env.app_info()->name("/nowhere/at/all"), std::nullopt);
}

TYPED_TEST_P(AppInfoContract, AnApplicationInstalledLaterIsFound) {
    auto& env = this->env_;
    auto later = this->app("later");
    EXPECT_EQ(env.app_info()->name(later.program), std::nullopt);
    env.install(later);
    EXPECT_EQ(env.app_info()->name(later.program), later.name);
}

TYPED_TEST_P(AppInfoContract, AnEntryWithoutAnIconHasNone) {
    auto& env = this->env_;
    const auto plain = this->app("plain");
    env.install(plain);
    EXPECT_EQ(env.app_info()->name(plain.program), plain.name);
    EXPECT_EQ(icon_outcome(env.app_info()->icon(plain.program)), "none");
}

TYPED_TEST_P(AppInfoContract, APngIconIsDecodedPixelForPixel) {
    auto& env = this->env_;
    // Straight alpha: a half-transparent pixel keeps its colour, a transparent one its bytes.
    platform::RgbaImage picture{3, 2, {255, 0,  0,  255, 0,   255, 0,   128, 0, 0, 255, 0,  //
                                       10,  20, 30, 40,  250, 240, 230, 255, 1, 2, 3,   4}};
    auto absolute = this->app("absolute");
    absolute.icons = {{IconPlace::absolute, picture, std::nullopt, IconFault::none}};
    auto pixmap = this->app("pixmap");
    pixmap.icons = {{IconPlace::pixmaps, picture, std::nullopt, IconFault::none}};
    env.install(absolute);
    env.install(pixmap);
    EXPECT_EQ(env.app_info()->icon(absolute.program), picture);
    EXPECT_EQ(env.app_info()->icon(pixmap.program), picture);
}

TYPED_TEST_P(AppInfoContract, TheLargestThemeIconUpTo256IsChosen) {
    auto& env = this->env_;
    auto themed = this->app("themed");
    themed.icons = {{IconPlace::theme, solid(32, 32, kRed), std::nullopt, IconFault::none},
                    {IconPlace::theme, solid(256, 256, kGreen), std::nullopt, IconFault::none},
                    {IconPlace::theme, solid(512, 512, kBlue), std::nullopt, IconFault::none},
                    {IconPlace::pixmaps, solid(48, 48, kBlue), std::nullopt, IconFault::none}};
    env.install(themed);
    EXPECT_EQ(icon_outcome(env.app_info()->icon(themed.program)), "256x256 in 20,180,60,255");
}

TYPED_TEST_P(AppInfoContract, AnIconLargerThan256IsScaledDownKeepingItsAspect) {
    auto& env = this->env_;
    auto wide = this->app("wide");
    wide.icons = {{IconPlace::absolute, solid(512, 256, kRed), std::nullopt, IconFault::none}};
    env.install(wide);
    EXPECT_EQ(icon_outcome(env.app_info()->icon(wide.program)), "256x128 in 200,30,40,255");
}

TYPED_TEST_P(AppInfoContract, AScalableIconIsRenderedAt256) {
    auto& env = this->env_;
    auto scalable = this->app("scalable");
    scalable.icons = {{IconPlace::scalable, std::nullopt, kBlue, IconFault::none}};
    env.install(scalable);
    const auto icon = env.app_info()->icon(scalable.program);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
    const std::size_t centre = (128u * 256u + 128u) * 4u;
    EXPECT_EQ(Colour({icon->pixels[centre], icon->pixels[centre + 1], icon->pixels[centre + 2],
                      icon->pixels[centre + 3]}),
              kBlue);
}

TYPED_TEST_P(AppInfoContract, AnIconThatIsNoReadableImageFileIsNone) {
    auto& env = this->env_;
    const std::vector<IconFault> faults = {IconFault::fifo, IconFault::over_4_mib, IconFault::folder,
                                           IconFault::missing, IconFault::not_an_image};
    for (std::size_t i = 0; i < faults.size(); ++i) {
        auto app = this->app("fault" + std::to_string(i));
        app.icons = {{IconPlace::absolute, std::nullopt, std::nullopt, faults[i]}};
        env.install(app);
        EXPECT_EQ(icon_outcome(env.app_info()->icon(app.program)), "none") << "fault " << i;
        EXPECT_EQ(env.app_info()->name(app.program), app.name) << "fault " << i;
    }
}

REGISTER_TYPED_TEST_SUITE_P(AppInfoContract, AnApplicationIsNamedByTheProgramItsEntryStarts,
                            AnEntryWhoseIdIsTheProgramsFileNameNamesIt, TheNameIsTheLocalesOwn,
                            AFlawedEntryIsSkipped, AnEntryHiddenFromMenusStillNamesItsProgram,
                            AProgramNoEntryNamesHasNoNameAndNoIcon, AnApplicationInstalledLaterIsFound,
                            AnEntryWithoutAnIconHasNone, APngIconIsDecodedPixelForPixel,
                            TheLargestThemeIconUpTo256IsChosen,
                            AnIconLargerThan256IsScaledDownKeepingItsAspect, AScalableIconIsRenderedAt256,
                            AnIconThatIsNoReadableImageFileIsNone);

}  // namespace kelvaris::contract
