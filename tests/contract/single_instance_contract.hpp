// What every shell::SingleInstance must do. Each start of the program is one SingleInstance
// object; the environment says how a backend makes them:
//   std::unique_ptr<shell::SingleInstance> start();
//       a start of the program by this user; every start from one environment is on one computer
//   std::unique_ptr<shell::SingleInstance> start_as_another_user();
//       a start by another user of the same computer
//   std::unique_ptr<shell::SingleInstance> start_that_cannot_acquire();
//       a start for which neither running nor handing over can work
// start() may be called from several threads at once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "contract/contract.hpp"
#include "shell/single_instance.hpp"

namespace kelvaris::contract {

using shell::Handover;
using Role = shell::SingleInstance::Role;

// How long a case waits for what must arrive; reached only when it never does.
inline constexpr std::chrono::seconds kArrivalDeadline{60};

inline std::string outcome(const Expected<Role, std::string>& role) {
    if (!role) return "error: " + role.error();
    return *role == Role::primary ? "primary" : "handed over";
}

// A value short enough to print, or its size.
inline std::string shown(std::string_view bytes) {
    if (bytes.size() > 80) return "<" + std::to_string(bytes.size()) + " bytes>";
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            text += c;
        } else {
            constexpr char kHex[] = "0123456789abcdef";
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xf];
        }
    }
    return text + "\"";
}

// Empty when the two are equal; otherwise where they first differ.
inline std::string difference(const Handover& sent, const Handover& got) {
    if (sent.args.size() != got.args.size()) {
        return "sent " + std::to_string(sent.args.size()) + " arguments, got " +
               std::to_string(got.args.size());
    }
    for (std::size_t i = 0; i < sent.args.size(); ++i) {
        if (sent.args[i] != got.args[i]) {
            return "argument " + std::to_string(i) + ": sent " + shown(sent.args[i]) + ", got " +
                   shown(got.args[i]);
        }
    }
    if (sent.cwd != got.cwd) return "working folder: sent " + shown(sent.cwd) + ", got " + shown(got.cwd);
    return {};
}

// True when `got` is `sent`, or - for a backend whose transport carries UTF-8 only - valid UTF-8
// in which every well-formed stretch of `sent` survives, in order.
inline bool arrived_as(std::string_view sent, std::string_view got) {
    if (got == sent) return true;
    if (utf8::is_valid(sent) || !utf8::is_valid(got)) return false;
    std::size_t found_up_to = 0;
    std::size_t i = 0;
    while (i < sent.size()) {
        const std::size_t start = i;
        while (i < sent.size() && utf8::next_code_point(sent, i)) {
        }
        if (i > start) {
            const auto at = got.find(sent.substr(start, i - start), found_up_to);
            if (at == std::string_view::npos) return false;
            found_up_to = at + (i - start);
        }
        if (i < sent.size()) ++i;  // past a byte that is not part of a character
    }
    return true;
}

// Collects what a running instance receives. It must outlive the instance it listens for.
class Inbox {
  public:
    std::function<void(Handover)> deliver() {
        return [this](Handover handover) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(handover));
            arrived_.notify_all();
        };
    }
    // Everything received so far, once at least `count` hand-overs have arrived.
    std::vector<Handover> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kArrivalDeadline, [&] { return received_.size() >= count; });
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Handover> received_;
};

template <class Environment>
class SingleInstanceContract : public ContractTest<Environment> {
  protected:
    // The start that closes a case: once it has arrived, everything sent before it has.
    inline static const Handover kLast{{"kelvaris", "--last-start-of-this-case"}, "/"};

    // A later start by this user.
    Expected<Role, std::string> start_with(const Handover& mine) { return this->env_.start()->acquire(mine); }

    // Checks that the running instance received exactly `expected`, in order, each once.
    void expect_received(Inbox& inbox, const std::vector<Handover>& expected,
                         const std::vector<std::string>& labels = {}) {
        ASSERT_EQ(outcome(start_with(kLast)), "handed over");
        const auto received = inbox.wait_for(expected.size() + 1);
        ASSERT_EQ(received.size(), expected.size() + 1) << "hand-overs are missing";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(difference(expected[i], received[i]), "")
                << "hand-over " << i << (i < labels.size() ? " (" + labels[i] + ")" : "");
        }
        EXPECT_EQ(difference(kLast, received.back()), "") << "more arrived than was sent";
    }
};

TYPED_TEST_SUITE_P(SingleInstanceContract);

TYPED_TEST_P(SingleInstanceContract, TheFirstStartRunsAndEveryLaterOneHandsOver) {
    Inbox inbox;
    auto running = this->env_.start();
    EXPECT_EQ(outcome(running->acquire({{"kelvaris"}, "/home/u"})), "primary");
    for (int later = 0; later < 3; ++later) {
        EXPECT_EQ(outcome(this->start_with({{"kelvaris"}, "/home/u"})), "handed over") << "start " << later;
    }
    running->listen(inbox.deliver());
    this->expect_received(inbox,
                          {{{"kelvaris"}, "/home/u"}, {{"kelvaris"}, "/home/u"}, {{"kelvaris"}, "/home/u"}});
}

TYPED_TEST_P(SingleInstanceContract, EachHandOverArrivesExactlyAsSent) {
    // The longest single argument Linux passes to a program (MAX_ARG_STRLEN less its NUL).
    const std::string longest_argument(128 * 1024 - 1, 'x');
    std::vector<std::string> many_arguments{"kelvaris"};
    for (int i = 0; i < 10000; ++i) many_arguments.push_back("--lock=file-" + std::to_string(i));
    std::string every_character;
    for (int c = 1; c < 0x80; ++c) every_character += static_cast<char>(c);

    struct Case {
        std::string what;
        Handover sent;
    };
    const std::vector<Case> cases = {
        {"the program alone", {{"kelvaris"}, "/home/u"}},
        {"options and paths", {{"kelvaris", "--lock", "notes.txt", "/tmp/a b/c.txt"}, "/home/u/Work"}},
        {"no arguments at all", {{}, "/"}},
        {"empty arguments and no working folder", {{"kelvaris", "", ""}, ""}},
        {"text beyond ASCII",
         {{"kelvaris", "--lock", "Überweisung €.pdf", "日本語/ファイル.txt", "😀"}, "/home/zoë/Документы"}},
        {"quotes, backslashes, line breaks and control characters",
         {{"a\"b", "c\\d", "line\nbreak", "\t\r", "\x01\x1f\x7f", every_character}, "/tmp/\"quoted\"\\"}},
        {"the longest single argument", {{"kelvaris", "--lock", longest_argument}, "/"}},
        {"ten thousand arguments", {many_arguments, "/"}},
        {"a working folder of the longest path", {{"kelvaris"}, "/" + std::string(4094, 'd')}},
    };

    Inbox inbox;
    auto running = this->env_.start();
    ASSERT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
    running->listen(inbox.deliver());
    std::vector<Handover> sent;
    std::vector<std::string> labels;
    for (const auto& [what, handover] : cases) {
        EXPECT_EQ(outcome(this->start_with(handover)), "handed over") << what;
        sent.push_back(handover);
        labels.push_back(what);
    }
    this->expect_received(inbox, sent, labels);
}

TYPED_TEST_P(SingleInstanceContract, AStartWhoseArgumentsAreNotUtf8IsStillHandedOver) {
    // Linux passes arguments and folder names as bytes. Such a start must not be turned away;
    // a backend may carry what is not UTF-8 as it is or with replacement characters.
    const Handover sent{{"kelvaris", "--lock", "bad\xff name.txt", "\xc3", "fine"}, "/home/u/\xfe\xfe/x"};
    Inbox inbox;
    auto running = this->env_.start();
    ASSERT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
    running->listen(inbox.deliver());
    ASSERT_EQ(outcome(this->start_with(sent)), "handed over");

    const auto received = inbox.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    const Handover& got = received[0];
    ASSERT_EQ(got.args.size(), sent.args.size());
    for (std::size_t i = 0; i < sent.args.size(); ++i) {
        EXPECT_TRUE(arrived_as(sent.args[i], got.args[i]))
            << "argument " << i << ": sent " << shown(sent.args[i]) << ", got " << shown(got.args[i]);
    }
    EXPECT_TRUE(arrived_as(sent.cwd, got.cwd)) << "sent " << shown(sent.cwd) << ", got " << shown(got.cwd);
}

TYPED_TEST_P(SingleInstanceContract, HandOversKeepTheirOrderWheneverListeningBegins) {
    const std::vector<Handover> starts = {{{"kelvaris", "--lock", "1"}, "/a"},
                                          {{"kelvaris", "--lock", "2"}, "/b"},
                                          {{"kelvaris", "--lock", "3"}, "/c"}};
    for (std::size_t listen_after = 0; listen_after <= starts.size(); ++listen_after) {
        SCOPED_TRACE("listening after " + std::to_string(listen_after) + " later starts");
        TypeParam env;
        Inbox inbox;
        auto running = env.start();
        ASSERT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
        for (std::size_t i = 0; i < starts.size(); ++i) {
            if (i == listen_after) running->listen(inbox.deliver());
            EXPECT_EQ(outcome(env.start()->acquire(starts[i])), "handed over");
        }
        if (listen_after == starts.size()) running->listen(inbox.deliver());
        const auto received = inbox.wait_for(starts.size());
        ASSERT_EQ(received.size(), starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_EQ(difference(starts[i], received[i]), "") << i;
    }
}

TYPED_TEST_P(SingleInstanceContract, AStartDuringTheDeliveryOfWaitingOnesComesAfterThem) {
    const Handover waiting_one{{"kelvaris", "one"}, "/"};
    const Handover waiting_two{{"kelvaris", "two"}, "/"};
    const Handover during{{"kelvaris", "three"}, "/"};
    Inbox inbox;
    // While the first waiting hand-over is being delivered, one more start hands over; the
    // delivery goes on once that start has its answer.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> during_outcome;
    std::thread during_start;
    bool first_delivery = true;
    auto record = inbox.deliver();
    auto running = this->env_.start();
    ASSERT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
    ASSERT_EQ(outcome(this->start_with(waiting_one)), "handed over");
    ASSERT_EQ(outcome(this->start_with(waiting_two)), "handed over");

    running->listen([&](Handover handover) {
        record(std::move(handover));
        std::unique_lock lock(mutex);
        if (!std::exchange(first_delivery, false)) return;
        during_start = std::thread([&] {
            auto role = outcome(this->start_with(during));
            std::lock_guard answer_lock(mutex);
            during_outcome = std::move(role);
            answered.notify_all();
        });
        answered.wait_for(lock, kArrivalDeadline, [&] { return during_outcome.has_value(); });
    });
    const auto received = inbox.wait_for(3);
    if (during_start.joinable()) during_start.join();
    EXPECT_EQ(during_outcome, "handed over");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(difference(waiting_one, received[0]), "");
    EXPECT_EQ(difference(waiting_two, received[1]), "");
    EXPECT_EQ(difference(during, received[2]), "");
}

TYPED_TEST_P(SingleInstanceContract, AnInstanceThatEndedLeavesTheWayFree) {
    Inbox inbox;
    {
        auto ended = this->env_.start();
        ASSERT_EQ(outcome(ended->acquire({{"kelvaris"}, "/"})), "primary");
        ended->listen([](Handover) { ADD_FAILURE() << "an instance that ended received a hand-over"; });
    }
    auto running = this->env_.start();
    EXPECT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
    running->listen(inbox.deliver());
    EXPECT_EQ(outcome(this->start_with({{"kelvaris", "x"}, "/w"})), "handed over");
    this->expect_received(inbox, {{{"kelvaris", "x"}, "/w"}});
}

TYPED_TEST_P(SingleInstanceContract, AnotherUsersStartIsNeverHandedToThisUsersInstance) {
    Inbox inbox;
    auto running = this->env_.start();
    ASSERT_EQ(outcome(running->acquire({{"kelvaris"}, "/"})), "primary");
    running->listen(inbox.deliver());
    // The other user's start may run on its own or fail; it never hands over here.
    const auto role =
        this->env_.start_as_another_user()->acquire({{"kelvaris", "--lock", "theirs"}, "/home/t"});
    EXPECT_NE(outcome(role), "handed over");
    if (!role) {
        EXPECT_FALSE(role.error().empty());
    }
    this->expect_received(inbox, {});
}

TYPED_TEST_P(SingleInstanceContract, AStartThatCanNeitherRunNorHandOverSaysWhy) {
    const auto role = this->env_.start_that_cannot_acquire()->acquire({{"kelvaris"}, "/"});
    ASSERT_FALSE(role) << outcome(role);
    EXPECT_FALSE(role.error().empty());
}

REGISTER_TYPED_TEST_SUITE_P(SingleInstanceContract, TheFirstStartRunsAndEveryLaterOneHandsOver,
                            EachHandOverArrivesExactlyAsSent, AStartWhoseArgumentsAreNotUtf8IsStillHandedOver,
                            HandOversKeepTheirOrderWheneverListeningBegins,
                            AStartDuringTheDeliveryOfWaitingOnesComesAfterThem,
                            AnInstanceThatEndedLeavesTheWayFree,
                            AnotherUsersStartIsNeverHandedToThisUsersInstance,
                            AStartThatCanNeitherRunNorHandOverSaysWhy);

}  // namespace kelvaris::contract
