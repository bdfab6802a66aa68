// A keyring in memory that records every call and can be told to fail, or to play a keyring
// that never answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.hpp"

namespace kelvaris::testing {

class FakeCredentialStore final : public platform::CredentialStore {
  public:
    enum class Op { read, write, remove };
    struct Call {
        Op op;
        std::string entry;
        bool operator==(const Call&) const = default;
    };

    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) override {
        std::unique_lock lock(mutex_);
        calls_.push_back({Op::read, std::string(entry)});
        if (!wait_for_answer(lock)) return unexpected(platform::no_answer_error(kService, bound_));
        if (fails(Op::read, entry)) return unexpected(failure_text_);
        const auto found = entries_.find(std::string(entry));
        if (found == entries_.end()) return std::optional<crypto::SecretString>{};
        return std::optional<crypto::SecretString>(crypto::SecretString(found->second));
    }

    Expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
        std::function<void()> before;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = before_write_.find(std::string(entry)); found != before_write_.end())
                before = found->second;
        }
        // Outside the lock: a write held up here lets the others go by, as a slow keyring does.
        if (before) before();
        std::unique_lock lock(mutex_);
        calls_.push_back({Op::write, std::string(entry)});
        if (!wait_for_answer(lock)) return unexpected(platform::no_answer_error(kService, bound_));
        if (fails(Op::write, entry)) return unexpected(failure_text_);
        entries_[std::string(entry)] = std::string(secret);
        return {};
    }

    Expected<void, std::string> remove(std::string_view entry) override {
        std::unique_lock lock(mutex_);
        calls_.push_back({Op::remove, std::string(entry)});
        if (!wait_for_answer(lock)) return unexpected(platform::no_answer_error(kService, bound_));
        if (fails(Op::remove, entry)) return unexpected(failure_text_);
        entries_.erase(std::string(entry));
        return {};
    }

    // Direct access for arranging and checking, not recorded as calls.
    void put(std::string_view entry, std::string_view text) {
        std::lock_guard lock(mutex_);
        entries_[std::string(entry)] = std::string(text);
    }
    std::optional<std::string> get(std::string_view entry) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(std::string(entry));
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool wrote(std::string_view entry) const {
        std::lock_guard lock(mutex_);
        for (const auto& call : calls_) {
            if (call.op == Op::write && call.entry == entry) return true;
        }
        return false;
    }

    // Makes every call of this kind on this entry fail with the text.
    void fail(Op op, std::string_view entry, std::string text = "Platform secure storage failure: test") {
        std::lock_guard lock(mutex_);
        failing_.insert({op, std::string(entry)});
        failure_text_ = std::move(text);
    }

    // Runs `hook` before every write of this entry, on the writer's thread (e.g. to hold one
    // writer up while others go by).
    void before_write(std::string_view entry, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        before_write_[std::string(entry)] = std::move(hook);
    }

    // Ends every failure that fail() arranged.
    void succeed() {
        std::lock_guard lock(mutex_);
        failing_.clear();
    }

    // The service a keyring that never answers is named by.
    static constexpr std::string_view kService = "org.freedesktop.secrets";

    // From now on every call waits as for a keyring that does not answer: until `bound` has
    // passed or run_out(), and then fails as a bounded call that ran out does
    // (platform::no_answer_error naming kService and `bound`); or until answer_again(). Calls
    // are recorded as they begin.
    void stop_answering(std::chrono::milliseconds bound) {
        std::lock_guard lock(mutex_);
        answers_ = Answers::none;
        bound_ = bound;
    }
    // Ends the wait of every call, now and later, as if its bound had run out.
    void run_out() { set_answers(Answers::ran_out); }
    // Answers every call again, those that wait included.
    void answer_again() { set_answers(Answers::yes); }
    // How many calls wait for the keyring's answer now.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    enum class Answers { yes, none, ran_out };

    void set_answers(Answers answers) {
        {
            std::lock_guard lock(mutex_);
            answers_ = answers;
        }
        woken_.notify_all();
    }

    // False when the call ran out of time.
    bool wait_for_answer(std::unique_lock<std::mutex>& lock) {
        if (answers_ == Answers::none) {
            ++waiting_;
            (void)woken_.wait_for(lock, bound_, [this] { return answers_ != Answers::none; });
            --waiting_;
        }
        return answers_ == Answers::yes;
    }

    bool fails(Op op, std::string_view entry) const { return failing_.count({op, std::string(entry)}) > 0; }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::vector<Call> calls_;
    std::set<std::pair<Op, std::string>> failing_;
    std::map<std::string, std::function<void()>> before_write_;
    std::string failure_text_;
    std::condition_variable woken_;
    Answers answers_ = Answers::yes;
    std::chrono::milliseconds bound_{0};
    int waiting_ = 0;
};

}  // namespace kelvaris::testing
