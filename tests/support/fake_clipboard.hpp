// A clipboard in memory: one text slot, whether this program or another owns it, and the mark
// that asks clipboard managers to keep the text out of their history. A put can be made to fail;
// "another program copied" takes the clipboard over. A read of our own text answers at once; a
// read of another program's answers at once too, unless the test holds those answers, as an owner
// that answers later does, and releases them when it wants.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace kelvaris::testing {

class FakeClipboard final : public platform::Clipboard {
  public:
    using Done = std::function<void(std::optional<crypto::SecretString>)>;

    Expected<void, std::string> put_secret_text(std::string_view text) override {
        std::lock_guard lock(mutex_);
        ++puts_;
        if (put_failure_) return unexpected(*put_failure_);
        text_ = crypto::SecretString(text);
        owner_ = Owner::us;
        marked_secret_ = true;
        return {};
    }

    void read_text(Done done) override {
        std::optional<crypto::SecretString> answer;
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            if (owner_ == Owner::other && hold_reads_) {
                held_.push_back(std::move(done));
                return;
            }
            answer = current_locked();
        }
        done(std::move(answer));
    }

    void clear() override {
        std::lock_guard lock(mutex_);
        ++clears_;
        // Ours is given up; another program's text is replaced by an empty one of ours.
        owner_ = owner_ == Owner::other ? Owner::us : Owner::none;
        text_.reset();
        marked_secret_ = false;
    }

    // ---- for tests ----

    // Another program copies this text: the clipboard is no longer ours.
    void another_program_copies(std::string_view text) {
        std::lock_guard lock(mutex_);
        text_ = crypto::SecretString(text);
        owner_ = Owner::other;
        marked_secret_ = false;
    }
    // Every later put fails with this text; none: puts succeed again.
    void fail_puts(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        put_failure_ = std::move(text);
    }
    // From now on reads of another program's text wait until released.
    void hold_reads() {
        std::lock_guard lock(mutex_);
        hold_reads_ = true;
    }
    // Answers the waiting reads with what the clipboard holds now, on the calling thread, and
    // answers later reads at once again.
    void release_reads() {
        std::deque<Done> waiting;
        std::optional<crypto::SecretString> answer;
        {
            std::lock_guard lock(mutex_);
            hold_reads_ = false;
            waiting.swap(held_);
            answer = current_locked();
        }
        for (auto& done : waiting) done(answer);
    }

    // What a program reading the clipboard would get now; none: no text.
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        if (!text_ || text_->empty()) return std::nullopt;
        return std::string(text_->view());
    }
    bool ours() const {
        std::lock_guard lock(mutex_);
        return owner_ == Owner::us && text_.has_value();
    }
    bool marked_secret() const {
        std::lock_guard lock(mutex_);
        return owner_ == Owner::us && marked_secret_;
    }
    std::size_t puts() const {
        std::lock_guard lock(mutex_);
        return puts_;
    }
    std::size_t reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::size_t clears() const {
        std::lock_guard lock(mutex_);
        return clears_;
    }
    std::size_t waiting_reads() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

  private:
    enum class Owner { none, us, other };

    std::optional<crypto::SecretString> current_locked() const {
        if (!text_ || text_->empty()) return std::nullopt;
        return *text_;
    }

    mutable std::mutex mutex_;
    std::optional<crypto::SecretString> text_;
    Owner owner_ = Owner::none;
    bool marked_secret_ = false;
    bool hold_reads_ = false;
    std::optional<std::string> put_failure_;
    std::deque<Done> held_;
    std::size_t puts_ = 0;
    std::size_t reads_ = 0;
    std::size_t clears_ = 0;
};

}  // namespace kelvaris::testing
