// The application-info contract, on the fake and on the desktop entries of a private set of
// data folders (applications, the hicolor theme, pixmaps) with programs of the case's own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/app_info_contract.hpp"
#include "platform/linux/desktop_app_info.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "support/fake_app_info.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {

namespace fs = std::filesystem;

// The icon a desktop shows for these files, by the rules the backends follow. The cases give an
// icon larger than 256 pixels in one colour, so its scaled form is that colour too.
std::optional<platform::RgbaImage> expected_icon(const std::vector<IconFile>& files) {
    // Scales only when a side is over 256, keeping the aspect ratio with the longer side at 256,
    // and refills the result with the first pixel's colour; for example 512 × 300 gives a factor
    // of 0.5 and so 256 × 150.
    const auto at_most_256 = [](const platform::RgbaImage& image) {
        if (image.width <= 256 && image.height <= 256) return image;
        const double factor = 256.0 / std::max(image.width, image.height);
        return solid(static_cast<int>(image.width * factor), static_cast<int>(image.height * factor),
                     {image.pixels[0], image.pixels[1], image.pixels[2], image.pixels[3]});
    };
    // Gives the first file at `place` in the order the case lists them, or nullptr when there is
    // none.
    const auto first = [&](IconPlace place) -> const IconFile* {
        for (const auto& file : files) {
            if (file.place == place) return &file;
        }
        return nullptr;
    };
    // A fault in any file, wherever it sits, means no icon is expected at all.
    for (const auto& file : files) {
        if (file.fault != IconFault::none) return std::nullopt;
    }
    // An absolute file wins over every other place, but only when it is a PNG; an absolute SVG
    // does not stop the search that follows.
    if (const auto* file = first(IconPlace::absolute); file && file->png) return at_most_256(*file->png);
    // Among the theme PNGs, the widest one that is at most 256 wide is chosen: for widths 48, 128
    // and 512 it is the 128 one. The comparison is strict, so on a tie the earlier file stays.
    const IconFile* largest = nullptr;
    for (const auto& file : files) {
        if (file.place == IconPlace::theme && file.png && file.png->width <= 256 &&
            (!largest || file.png->width > largest->png->width))
            largest = &file;
    }
    // No scaling is needed here, because the loop kept only widths of 256 or less.
    if (largest) return *largest->png;
    // Pixmaps are tried before scalable, and only the first file of each place. An SVG counts as a
    // 256 × 256 square of its colour.
    for (const auto place : {IconPlace::pixmaps, IconPlace::scalable}) {
        if (const auto* file = first(place)) {
            if (file->png) return *file->png;
            if (file->svg) return solid(256, 256, *file->svg);
        }
    }
    return std::nullopt;
}

// Works out what a desktop backend would report for each entry and writes it into a FakeAppInfo
// keyed by executable path. `known_` and `aliases_` let `link_to` and `install` be called in
// either order and still give a link the same name and icon as its program.
class FakeAppInfoEnvironment {
  public:
    std::shared_ptr<platform::AppInfo> app_info() const { return info_; }
    // Only builds a path; no file is created.
    std::string program(const std::string& file_name) const { return "/opt/fake/bin/" + file_name; }
    // The link is remembered so that a later `install` reaches it too. If the program is already
    // known, the link is told at once.
    std::string link_to(const std::string& program, const std::string& link_name) {
        const std::string link = "/opt/fake/links/" + link_name;
        aliases_[program].push_back(link);
        if (const auto known = known_.find(program); known != known_.end()) tell(link, known->second);
        return link;
    }
    // What a desktop would make of the entry: a flawed one is nothing; of two for one program,
    // the one shown in menus wins.
    void install(const DesktopApp& app) {
        if (app.flaw != Flaw::none) return;
        // An entry shown in menus is never replaced by one with NoDisplay. In every other case the
        // later entry replaces the earlier one.
        if (const auto known = known_.find(app.program);
            known != known_.end() && !known->second.no_display && app.no_display)
            return;
        // The name falls back from de_DE to de and then to the plain Name, matching the
        // de_DE.UTF-8 locale the desktop backend is given.
        Known known{app.name, expected_icon(app.icons), app.no_display};
        for (const char* locale : {"de_DE", "de"}) {
            if (const auto found = app.names.find(locale); found != app.names.end()) {
                known.name = found->second;
                break;
            }
        }
        // The program and each of its links get the same name and icon.
        tell(app.program, known);
        for (const auto& link : aliases_[app.program]) tell(link, known);
        known_[app.program] = std::move(known);
    }

  private:
    // `no_display` is kept only to decide whether a later entry for the same program may replace
    // this one.
    struct Known {
        std::string name;
        std::optional<platform::RgbaImage> icon;
        bool no_display = false;
    };
    // `set_icon` is called only when an icon is expected.
    void tell(const std::string& exe, const Known& known) {
        info_->set_name(exe, known.name);
        if (known.icon) info_->set_icon(exe, *known.icon);
    }

    // Shared, so the object handed out by `app_info` sees every later `install`.
    std::shared_ptr<testing::FakeAppInfo> info_ = std::make_shared<testing::FakeAppInfo>();
    std::map<std::string, Known> known_;
    std::map<std::string, std::vector<std::string>> aliases_;
};

class DesktopAppInfoEnvironment {
  public:
    // All folders exist before any entry, program or link is written.
    DesktopAppInfoEnvironment() {
        for (const auto& folder :
             {home() / "applications", share() / "applications", bin(), links(), launchers(), icon_files()})
            fs::create_directories(folder);
    }

    // The backend is built on the first call and cached, after any files written before that call.
    // It gets the private data folders, the bin folder and the de_DE.UTF-8 locale.
    std::shared_ptr<platform::AppInfo> app_info() {
        if (!info_) info_ = platform::xdg::make_desktop_app_info({{home(), share()}, {bin()}, "de_DE.UTF-8"});
        return info_;
    }
    // Writes a real executable shell script under bin and returns its path.
    std::string program(const std::string& file_name) const { return executable(bin() / file_name); }
    // `create_symlink` throws if a link of that name already exists, so each link name can be used
    // once per environment.
    std::string link_to(const std::string& program, const std::string& link_name) const {
        fs::create_symlink(program, links() / link_name);
        return (links() / link_name).string();
    }

    void install(const DesktopApp& app) {
        // Each entry is written to share/applications as `<id>.desktop`.
        const fs::path file = share() / "applications" / (app.id + ".desktop");
        // The file has no group header, so it cannot be read as a key file.
        if (app.flaw == Flaw::not_a_key_file) {
            testing::write_file(file, "this is not a desktop entry\n");
            return;
        }
        std::string entry = "[Desktop Entry]\n";
        // A Link entry with a URL is a valid desktop entry, but not an application.
        entry += app.flaw == Flaw::not_an_application ? "Type=Link\nURL=https://example.invalid/\n"
                                                      : "Type=Application\n";
        // The three name flaws give a blank name, bytes that are not valid UTF-8, or no Name line.
        // Localised names are written only together with a plain Name.
        if (app.flaw == Flaw::blank_name) {
            entry += "Name=   \n";
        } else if (app.flaw == Flaw::name_not_utf8) {
            entry += "Name=Bad \xff\xfe name\n";
        } else if (app.flaw != Flaw::no_name) {
            entry += "Name=" + app.name + "\n";
            for (const auto& [locale, name] : app.names) entry += "Name[" + locale + "]=" + name + "\n";
        }
        if (app.no_display) entry += "NoDisplay=true\n";
        entry += exec_lines(app);
        entry += icon_line(app);
        // A comment line of 70 KiB pushes the file past 64 KiB while its keys stay valid.
        if (app.flaw == Flaw::over_64_kib) entry += "# " + std::string(70 * 1024, 'x') + "\n";
        testing::write_file(file, entry);
        // The user's own copy, where entries are looked for first, deletes it.
        if (app.flaw == Flaw::hidden)
            testing::write_file(home() / "applications" / (app.id + ".desktop"), entry + "Hidden=true\n");
    }

  private:
    fs::path home() const { return dir_ / "data home"; }
    fs::path share() const { return dir_ / "share"; }
    fs::path bin() const { return dir_ / "bin"; }
    fs::path links() const { return dir_ / "links"; }
    fs::path launchers() const { return dir_ / "launchers"; }
    fs::path icon_files() const { return dir_ / "icon files"; }

    // Owner-only read, write and execute permissions make the script runnable by the test's own
    // user.
    static std::string executable(const fs::path& path) {
        testing::write_file(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Flaws that break the Exec or TryExec line take priority over the launch kind.
    std::string exec_lines(const DesktopApp& app) const {
        const std::string& program = app.program;
        switch (app.flaw) {
            case Flaw::unterminated_quote:
                // The quote is opened and never closed.
                return "Exec=\"" + program + " %U\n";
            case Flaw::unknown_field_code:
                // %z is not one of the defined field codes.
                return "Exec=" + program + " %z\n";
            case Flaw::try_exec_missing:
                // TryExec names a file that is never created.
                return "TryExec=" + (dir_ / "not installed").string() + "\nExec=" + program + "\n";
            default:
                break;
        }
        // A separate script named `run-<id>`, so Exec does not name the program itself. It is
        // written only when a case calls it.
        const auto launcher = [&] { return executable(launchers() / ("run-" + app.id)); };
        switch (app.launch) {
            case Launch::absolute:
                return "Exec=" + program + "\n";
            case Launch::on_path:
                // Only the program's file name appears, followed by arguments.
                return "Exec=" + fs::path(program).filename().string() + " --new-window %U\n";
            case Launch::quoted:
                // The program path is quoted by `exec_argument`; `100%%` is an escaped literal
                // percent sign in an Exec line.
                return "Exec=" + platform::xdg::exec_argument(program) + " %U --file=%f 100%%\n";
            case Launch::through_link:
                // Exec names a symlink `<id>-exec` that points at the program.
                return "Exec=" + link_to(program, app.id + "-exec") + " %F\n";
            case Launch::try_exec:
                // TryExec names the program while Exec runs the launcher.
                return "TryExec=" + program + "\nExec=" + launcher() + " --start %F\n";
            case Launch::by_id:
                return "Exec=" + launcher() + " %U\n";
        }
        // Reached only for a launch value outside the listed ones.
        return {};
    }

    // Writes the icon's files; the entry's Icon line.
    std::string icon_line(const DesktopApp& app) const {
        // The Icon line names the theme icon `icon-<id>` unless an absolute file replaces it with
        // a full path. If there are several absolute files, the last one wins.
        if (app.icons.empty()) return {};
        const std::string theme_name = "icon-" + app.id;
        std::string line = "Icon=" + theme_name + "\n";
        for (const auto& icon : app.icons) {
            fs::path file;
            switch (icon.place) {
                case IconPlace::absolute:
                    file = icon_files() / (app.id + (icon.svg ? ".svg" : ".png"));
                    line = "Icon=" + file.string() + "\n";
                    break;
                case IconPlace::theme: {
                    // The theme folder is named after the PNG's width, so a 48-wide PNG goes into
                    // 48x48. This case needs `png` to be set.
                    const std::string side = std::to_string(icon.png->width);
                    file =
                        share() / "icons" / "hicolor" / (side + "x" + side) / "apps" / (theme_name + ".png");
                    break;
                }
                case IconPlace::pixmaps:
                    file = share() / "pixmaps" / (theme_name + (icon.svg ? ".svg" : ".png"));
                    break;
                case IconPlace::scalable:
                    file = share() / "icons" / "hicolor" / "scalable" / "apps" / (theme_name + ".svg");
                    break;
            }
            // Parent folders are made for every place, faulty icons included.
            fs::create_directories(file.parent_path());
            write_icon(file, icon);
        }
        return line;
    }

    // A fault replaces the image content entirely; only `none` writes the real PNG or SVG.
    static void write_icon(const fs::path& file, const IconFile& icon) {
        switch (icon.fault) {
            case IconFault::fifo:
                // A named pipe sits where the icon file should be.
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                return;
            case IconFault::over_4_mib: {
                // A good image, but one byte too large.
                const std::string head = svg_of(kBlue) + "<!-- ";
                const std::string tail = " -->\n";
                testing::write_file(
                    file, head + std::string(4 * 1024 * 1024 + 1 - head.size() - tail.size(), 'x') + tail);
                return;
            }
            case IconFault::folder:
                // A folder takes the icon's file name.
                fs::create_directory(file);
                return;
            // Nothing is written, but the Icon line still names the file.
            case IconFault::missing:
                return;
            case IconFault::not_an_image:
                testing::write_file(file, "not an image\n");
                return;
            case IconFault::none:
                break;
        }
        // When both are set, the PNG is written and the SVG is ignored.
        if (icon.png) {
            testing::write_file(file, png_of(*icon.png));
        } else if (icon.svg) {
            testing::write_file(file, svg_of(*icon.svg));
        }
    }

    // A square of 48 × 48 in one colour.
    static std::string svg_of(Colour colour) {
        // Eight bytes hold '#', six hex digits and the terminating NUL.
        char fill[8];
        std::snprintf(fill, sizeof fill, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
        return std::string(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
                   "viewBox=\"0 0 48 48\"><rect width=\"48\" height=\"48\" fill=\"") +
               fill + "\"/></svg>\n";
    }

    // The pixbuf wraps the image's pixels with alpha, 8 bits per channel and a row stride of width
    // × 4. No destroy function is passed, so the pixels stay owned by `image`, which must outlive
    // the pixbuf; it is released before returning.
    static std::string png_of(const platform::RgbaImage& image) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                     image.height, image.width * 4, nullptr, nullptr);
        gchar* buffer = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            g_error_free(error);
            std::abort();
        }
        // The bytes are copied out before the GLib buffer is freed.
        std::string bytes(buffer, size);
        g_free(buffer);
        return bytes;
    }

    testing::TempDir dir_;
    // Declared after `dir_`, so the backend is destroyed before the temporary folder is removed.
    std::shared_ptr<platform::AppInfo> info_;
};

using Backends = ::testing::Types<FakeAppInfoEnvironment, DesktopAppInfoEnvironment>;
// Each contract case runs on both the fake and the desktop-entry backend.
INSTANTIATE_TYPED_TEST_SUITE_P(AppInfo, AppInfoContract, Backends);

}  // namespace kelvaris::contract
