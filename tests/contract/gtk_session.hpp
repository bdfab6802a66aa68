// For the GTK backends' environments: the toolkit on the display of the session script
// (session_contract.sh), the test's thread as the main thread, and the main loop run by hand.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "shell/gtk/gtk_tray.hpp"

namespace kelvaris::contract {

class GtkSession {
  public:
    GtkSession() {
        static const bool ready = gtk_init_check(nullptr, nullptr);
        if (!ready) throw std::runtime_error("no display: run these cases through session_contract.sh");
    }

    // Runs the main loop for a moment.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs the work on another thread, running the main loop here until it has run.
    void elsewhere(const std::function<void()>& work) {
        auto done = std::async(std::launch::async, work);
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        done.get();
    }

    // The backend's way to the main thread: at once here, queued from elsewhere (where the test
    // runs the loop meanwhile).
    shell::gtk::MainRunner runner() const {
        return [main = main_thread_](const std::function<void()>& work) {
            if (std::this_thread::get_id() == main) {
                work();
                return true;
            }
            std::promise<void> ran;
            struct Job {
                const std::function<void()>* work;
                std::promise<void>* ran;
            } job{&work, &ran};
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* queued = static_cast<Job*>(data);
                    (*queued->work)();
                    queued->ran->set_value();
                    return G_SOURCE_REMOVE;
                },
                &job);
            ran.get_future().wait();
            return true;
        };
    }

  private:
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace kelvaris::contract
