// Core on fakes with the program's commands and a Safe of this computer (cheap KDF, a gate naming
// its authenticator entry), for the page's status and unlock commands: the gate's codes, an
// enrolled face and bursts the face decision judges, and the page's answers as JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_files.hpp"
#include "crypto/hash.hpp"
#include "face/face.hpp"
#include "face/face_samples.hpp"
#include "safe/gate.hpp"
#include "safe/safe_fixture.hpp"
#include "setup_fixture.hpp"
#include "support/bytes.hpp"

namespace kelvaris::safe {

inline constexpr std::string_view kGateEntry = "Safe QRST";

// Public throughout: the arrangements of table cases act on it.
class SafePageTest : public SafeSetupTest {
  public:
    using SafeSetupTest::begin;
    using SafeSetupTest::call;
    using SafeSetupTest::core_;
    using SafeSetupTest::fakes_;
    using SafeSetupTest::make_setup;
    using SafeSetupTest::now;
    using SafeSetupTest::with_inner;

    void SetUp() override {
        SafeSetupTest::SetUp();
        core_->setup.settings.write([](core::Settings& s) { s.required_frames = 3; });
    }

    // The Safe of this computer with its gate.
    void make_safe() {
        made_ =
            testing::make_test_safe(core_->safe, testing::safe_answers(),
                                    {testing::safe_index(1, 1), testing::kCheapKdf, std::string(kGateEntry)});
    }

    // The authenticator's code at the fake clock's time, moved by `steps` of 30 s.
    std::string code_now(std::int64_t steps = 0) {
        auto gate = read_gate(core_->safe.folder, second_half(made_.device_key));
        EXPECT_TRUE(gate) << gate.error().text();
        const crypto::SecretBytes secret = gate_secret(*gate);
        const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(now() / 30000) + steps);
        char text[8];
        std::snprintf(text, sizeof text, "%06u", hotp(crypto::HashAlgorithm::sha1, secret, step) % 1000000);
        return text;
    }
    std::optional<std::uint64_t> gate_last_step() {
        auto gate = read_gate(core_->safe.folder, second_half(made_.device_key));
        return gate ? gate->last_step : std::nullopt;
    }

    void advance(std::uint64_t ms) { fakes_.clock->advance(std::chrono::milliseconds(ms)); }

    // An attempt started through the page; its id.
    std::string start_attempt() {
        const auto answer = call("safe_attempt_start");
        EXPECT_TRUE(answer && (*answer)["id"].is_string()) << (answer ? answer->dump() : answer.error());
        return answer && (*answer)["id"].is_string() ? (*answer)["id"].get<std::string>() : std::string();
    }
    std::optional<core::UnlockAttempt> attempt() {
        return with_inner([](core::SafeInner& inner) { return inner.attempt; });
    }
    core::Throttle throttle() {
        return with_inner([](core::SafeInner& inner) { return inner.throttle; });
    }
    // Locked out for the next `ms`.
    void lock_out(std::uint64_t ms) {
        with_inner([&](core::SafeInner& inner) {
            inner.throttle.failures = 3;
            inner.throttle.locked_until_ms = now() + ms;
            inner.throttle.last_failure_ms = now();
        });
    }

    // The enrolled face (face A) sealed under the vault key, which is put in memory.
    void enrol_face() {
        core_->unlock.vault_key.set(vault_key_);
        const std::vector<face::Descriptor> templates = {face::samples::face_a(1), face::samples::face_a(2),
                                                         face::samples::face_a(3)};
        ASSERT_TRUE(face::save_face_templates(*core_, vault_key_, face::templates_text(templates)));
    }

    std::size_t events_named(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& event : fakes_.shell->events()) n += event.event == name ? 1 : 0;
        return n;
    }

    const crypto::Key32 vault_key_ = testing::make_key(5);
    testing::MadeSafe made_;
};

// A frame in the array form the page sends: descriptor, eyeRatio, yaw, aspect, t.
inline commands::Json face_frame(const face::Descriptor& descriptor, float eye, float t, float yaw = 0.0f) {
    return commands::Json::array({descriptor, eye, yaw, 1.0f, t});
}

inline constexpr float kEyeOpen = 0.5f;
inline constexpr float kEyeClosed = 0.25f;

// Three open frames, a closed one and an open one of one face; or no closed one.
inline commands::Json face_burst(const face::Descriptor& face, bool blinks = true) {
    commands::Json frames = commands::Json::array();
    for (int i = 0; i < 5; ++i)
        frames.push_back(
            face_frame(face, blinks && i == 3 ? kEyeClosed : kEyeOpen, 100.0f * static_cast<float>(i)));
    return frames;
}

// The page's SafeVerifyResult.
inline commands::Json verify_answer(bool ok, const char* reason, const char* message = nullptr,
                                    bool capture = false, std::uint64_t retry = 0) {
    return {{"ok", ok},
            {"reason", reason ? commands::Json(reason) : commands::Json(nullptr)},
            {"message", message ? commands::Json(message) : commands::Json(nullptr)},
            {"captureIntruder", capture},
            {"retryAfterMs", retry}};
}

// The answer as JSON, a refusal as the text "error: ...", so that either compares in one check.
inline commands::Json answer_json(const shell::Resolver::Answer& answer) {
    return answer ? *answer : commands::Json("error: " + answer.error());
}

}  // namespace kelvaris::safe
