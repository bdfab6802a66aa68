/*
 * Turns a target into a URI and launches the default handler for it. opener_uri checks and
 * converts the target, GioOpener::open passes the result to GIO and turns a GIO failure into an
 * error text, and make_gio_opener hands out an instance behind the Opener interface.
 */
#include "shell/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace kelvaris::shell::gtk {
namespace {

class GioOpener final : public Opener {
  public:
    Expected<void, std::string> open(std::string_view target) override {
        auto uri = opener_uri(target);
        if (!uri) return unexpected(uri.error());
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no application opens " + *uri;
            g_clear_error(&error);
            return unexpected(std::move(text));
        }
        return {};
    }
};

}  // namespace

Expected<std::string, std::string> opener_uri(std::string_view target) {
    const std::string text(target);
    // Checked before GIO sees the text, because c_str() would end the string at the NUL and a
    // shorter target would be opened.
    if (text.find('\0') != std::string::npos) return unexpected(std::string("the address holds a NUL byte"));
    if (text.starts_with('/')) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
        if (!uri) {
            std::string reason = error ? error->message : "not a path";
            g_clear_error(&error);
            return unexpected("cannot open " + text + ": " + reason);
        }
        std::string made(uri);
        g_free(uri);
        return made;
    }
    // A relative path such as "docs/a.txt" has no scheme and falls through to the refusal.
    if (g_uri_peek_scheme(text.c_str()) != nullptr) return text;
    return unexpected("not a web address or an absolute path: " + text);
}

std::shared_ptr<Opener> make_gio_opener() {
    return std::make_shared<GioOpener>();
}

}  // namespace kelvaris::shell::gtk
