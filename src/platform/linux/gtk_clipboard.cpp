#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <utility>

#include "base/utf8.hpp"

namespace kelvaris::platform::gtk {
namespace {

constexpr char kPutFailed[] = "Could not place the specified text to the clipboard";
constexpr char kHintTarget[] = "x-kde-passwordManagerHint";
constexpr char kHintData[] = "secret";

// Also the small-string buffer inside the object, which assigning over it would leave.
void wipe(crypto::SecretString& text) {
    crypto::secure_zero(text.data(), text.capacity());
    text.clear();
}

enum TargetInfo : guint { kText = 0, kHint = 1 };

class SelectionClipboard final : public Clipboard {
  public:
    SelectionClipboard() = default;
    SelectionClipboard(const SelectionClipboard&) = delete;
    SelectionClipboard& operator=(const SelectionClipboard&) = delete;

    // The selection's callbacks name this object: it gives the selection up before it goes.
    ~SelectionClipboard() override {
        if (owned_) gtk_clipboard_clear(clipboard_);
    }

    // Found on first use, once the toolkit runs; none without a display.
    ::GtkClipboard* selection() {
        if (!clipboard_ && gdk_display_get_default()) clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        return clipboard_;
    }

    Expected<void, std::string> put_secret_text(std::string_view text) override {
        static const GtkTargetEntry kTargets[] = {
            {const_cast<gchar*>("UTF8_STRING"), 0, kText},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText},
            {const_cast<gchar*>("TEXT"), 0, kText},
            {const_cast<gchar*>("STRING"), 0, kText},
            {const_cast<gchar*>(kHintTarget), 0, kHint},
        };
        ::GtkClipboard* clipboard = selection();
        if (!clipboard) return unexpected(std::string(kPutFailed));
        crypto::SecretString incoming(text);
        // Taking the selection over from ourselves first clears what we held (on_clear).
        if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets),
                                         &SelectionClipboard::on_get, &SelectionClipboard::on_clear, this)) {
            // The selection was not taken: nothing of the text is kept or served.
            return unexpected(std::string(kPutFailed));
        }
        wipe(held_);
        held_ = std::move(incoming);
        owned_ = true;
        return {};
    }

    void read_text(std::function<void(std::optional<crypto::SecretString>)> done) override {
        if (owned_) {
            if (held_.empty()) return done(std::nullopt);
            return done(held_);
        }
        ::GtkClipboard* clipboard = selection();
        if (!clipboard) return done(std::nullopt);
        using Done = std::function<void(std::optional<crypto::SecretString>)>;
        gtk_clipboard_request_text(
            clipboard,
            [](::GtkClipboard*, const gchar* text, gpointer data) {
                const std::unique_ptr<Done> finish(static_cast<Done*>(data));
                std::optional<crypto::SecretString> answer;
                if (text) {
                    const std::string_view view(text);
                    if (!view.empty() && utf8::is_valid(view)) answer.emplace(view);
                    // GTK frees its copy right after this; it holds what another program copied.
                    crypto::secure_zero(const_cast<gchar*>(text), view.size());
                }
                (*finish)(std::move(answer));
            },
            new Done(std::move(done)));
    }

    void clear() override {
        if (owned_) {
            gtk_clipboard_clear(clipboard_);
            return;
        }
        // Another program (a clipboard manager) serves the text: an empty one of ours replaces it.
        (void)put_secret_text("");
    }

  private:
    static void on_get(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        const auto* self = static_cast<const SelectionClipboard*>(data);
        if (info == kHint) {
            gtk_selection_data_set(selection, gdk_atom_intern_static_string(kHintTarget), 8,
                                   reinterpret_cast<const guchar*>(kHintData), std::strlen(kHintData));
            return;
        }
        gtk_selection_data_set_text(selection, self->held_.data(), static_cast<gint>(self->held_.size()));
    }

    // Another program took the selection, or we gave it up: the text goes.
    static void on_clear(::GtkClipboard*, gpointer data) {
        auto* self = static_cast<SelectionClipboard*>(data);
        wipe(self->held_);
        self->owned_ = false;
    }

    ::GtkClipboard* clipboard_ = nullptr;
    crypto::SecretString held_;
    bool owned_ = false;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
    return std::make_shared<SelectionClipboard>();
}

}  // namespace kelvaris::platform::gtk
