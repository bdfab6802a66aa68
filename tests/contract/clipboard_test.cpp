// The clipboard contract on the fake, and on GTK's CLIPBOARD selection read and taken by another
// X client as a user's programs would (xclip; the Session cases run under session_contract.sh).
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contract/clipboard_contract.hpp"
#include "contract/gtk_session.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "support/fake_clipboard.hpp"

namespace kelvaris::contract {

// Each call is passed to the one FakeClipboard, and settle runs nothing, so any answer a read
// waits for must come from the fake itself, without a main loop.
class FakeClipboardEnvironment {
  public:
    platform::Clipboard& clipboard() { return clipboard_; }
    void another_program_copies(std::string_view text) { clipboard_.another_program_copies(text); }
    std::optional<std::string> programs_read() { return clipboard_.text(); }
    bool marked_secret() { return clipboard_.marked_secret(); }
    void settle() {}

  private:
    testing::FakeClipboard clipboard_;
};

// What a program of the session reads: xclip's output, or none when it found no text.
std::optional<std::string> xclip_output(std::vector<std::string> arguments) {
    // The command is xclip -selection clipboard, then the given arguments, then -o and the null
    // end; for example {"-t", "TARGETS"} gives xclip -selection clipboard -t TARGETS -o. The
    // arguments are taken by value, so their data() pointers stay valid until the spawn ends.
    std::vector<char*> argv{const_cast<char*>("xclip"), const_cast<char*>("-selection"),
                            const_cast<char*>("clipboard")};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(const_cast<char*>("-o"));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // A failure to start xclip throws, and the case then fails; xclip's whole standard output is
    // collected into out.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, &out, nullptr, &status, &error)) {
        const std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("xclip: " + why);
    }
    std::string text = out ? out : "";
    g_free(out);
    // A non-zero exit and an empty output both count as no text, so an empty clipboard and one
    // holding an empty string read the same.
    if (!g_spawn_check_wait_status(status, nullptr) || text.empty()) return std::nullopt;
    return text;
}

class SessionClipboardEnvironment {
  public:
    SessionClipboardEnvironment() : clipboard_(platform::gtk::make_clipboard()) {}
    // The clipboard is released first. Then each xclip still holding a copy is ended with SIGTERM
    // and reaped; their pids stay valid because they were started with G_SPAWN_DO_NOT_REAP_CHILD.
    ~SessionClipboardEnvironment() {
        clipboard_.reset();
        for (const GPid pid : copiers_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            g_spawn_close_pid(pid);
        }
    }
    SessionClipboardEnvironment(const SessionClipboardEnvironment&) = delete;
    SessionClipboardEnvironment& operator=(const SessionClipboardEnvironment&) = delete;

    platform::Clipboard& clipboard() { return *clipboard_; }

    // xclip in the foreground holds the clipboard until another client takes it.
    void another_program_copies(std::string_view text) {
        const char* argv[] = {"xclip", "-selection", "clipboard", "-quiet", "-i", nullptr};
        GPid pid = 0;
        gint input = -1;
        GError* error = nullptr;
        // xclip reads the text on its standard input through the pipe; its pid is kept unreaped so
        // the destructor can end it.
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                         G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid, &input, nullptr, nullptr, &error)) {
            const std::string why = error->message;
            g_error_free(error);
            throw std::runtime_error("xclip: " + why);
        }
        copiers_.push_back(pid);
        std::string_view rest = text;
        // One write may take only part of the text, so the loop writes the rest. A failed write
        // stops the loop, and the wait below then throws, because xclip never shows the whole
        // text.
        while (!rest.empty()) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::close(input);
        // The clipboard has passed to xclip only once another client reads exactly this text.
        const bool holds = testing::eventually([&] { return programs_read() == text; });
        if (!holds) throw std::runtime_error("xclip never held the clipboard");
        // The news that we lost the selection arrives on the main loop.
        session_.settle();
    }

    // Read by another client while the main loop serves our selection.
    std::optional<std::string> programs_read() {
        std::optional<std::string> text;
        session_.elsewhere([&] { text = xclip_output({}); });
        return text;
    }
    // The hint is read only when TARGETS lists it as a whole line; the trailing newline keeps a
    // longer target name from matching. A missing target or a failed read leaves hint empty, which
    // gives false.
    bool marked_secret() {
        std::optional<std::string> targets;
        std::optional<std::string> hint;
        session_.elsewhere([&] {
            targets = xclip_output({"-t", "TARGETS"});
            if (targets && targets->find("x-kde-passwordManagerHint\n") != std::string::npos)
                hint = xclip_output({"-t", "x-kde-passwordManagerHint"});
        });
        return hint == "secret";
    }
    void settle() { session_.settle(); }

  private:
    // session_ is declared first, so it is built before make_clipboard runs in the constructor and
    // destroyed after clipboard_.
    GtkSession session_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::vector<GPid> copiers_;
};

using Backends = ::testing::Types<FakeClipboardEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Clipboard, ClipboardContract, Backends);

using SessionBackends = ::testing::Types<SessionClipboardEnvironment>;
// A separate instantiation, named SessionClipboard, so its cases can be chosen by that name apart
// from the fake's.
INSTANTIATE_TYPED_TEST_SUITE_P(SessionClipboard, ClipboardContract, SessionBackends);

}  // namespace kelvaris::contract
