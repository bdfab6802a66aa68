/*
 * Checks the glue around the decision. face_config copies required frames, threshold and strict
 * liveness from core::Settings unchanged, even for 0 and UINT64_MAX. run_face_check decides a
 * five-frame blink off the task pool and resumes the awaiting coroutine back on the task pool.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "face/face.hpp"
#include "face/face_samples.hpp"

namespace kelvaris::face {
namespace {

TEST(FaceCheckTest, TakesTheDecisionsSettingsFromTheUsers) {
    const struct {
        std::uint64_t required;
        float threshold;
        core::Liveness liveness;
    } cases[] = {
        {4, 0.72f, core::Liveness::standard},
        {0, 0.6f, core::Liveness::strict},
        {UINT64_MAX, 0.85f, core::Liveness::strict},
    };
    for (const auto& c : cases) {
        core::Settings settings;
        settings.required_frames = c.required;
        settings.face_threshold = c.threshold;
        settings.liveness = c.liveness;
        const FaceConfig config = face_config(settings);
        EXPECT_EQ(config.required_frames, c.required);
        EXPECT_EQ(config.threshold, c.threshold);
        EXPECT_EQ(config.strict, c.liveness == core::Liveness::strict);
    }
}

TEST(FaceCheckTest, DecidesOnTheBlockingPool) {
    // One task thread and one blocking thread; the test later expects exactly one blocking thread.
    core::Runtime runtime(1, 1);
    // The promise is shared so the coroutine can hand its pool check and result back to the test
    // thread.
    auto answer = std::make_shared<std::promise<std::pair<bool, Expected<MatchCode, std::string>>>>();
    runtime.spawn([](core::Runtime& rt, auto out) -> asio::awaitable<void> {
        std::vector<Frame> frames;
        for (int i = 0; i < 5; ++i)
            frames.push_back(
                {samples::face_a(), i == 3 ? 0.25f : 0.5f, 0, 1, 100.0f * static_cast<float>(i)});
        // Named: GCC 12 mishandles temporaries inside a co_await expression.
        const std::vector<Descriptor> templates = {samples::face_a(1)};
        const FaceConfig config{3, 0.72f, false};
        auto code = co_await run_face_check(rt, frames, templates, config);
        const bool on_task_pool = rt.in_task_pool();
        out->set_value(std::make_pair(on_task_pool, std::move(code)));
    }(runtime, answer));
    auto future = answer->get_future();
    // Waiting at most 60 s makes a hung check fail instead of blocking the test run.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [resumed_on_task_pool, code] = future.get();
    EXPECT_TRUE(resumed_on_task_pool);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, MatchCode::accepted);
    EXPECT_EQ(runtime.blocking_threads(), 1u);
}

}  // namespace
}  // namespace kelvaris::face
