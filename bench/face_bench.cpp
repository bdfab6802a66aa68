// The face decision at its worst: a full burst of 240 frames with 2048-value descriptors
// against 12 templates, strict liveness, in one run that reaches both the blink and the
// head-turn test. Every closed-eye candidate passes its checks but finds its reopening only at
// the burst's end, so the blink search scans the rest of the run for each; the head turn then
// fails at its last step. Goal: 1 ms or less (a hint may be asked every 250 ms, and the
// decision runs on the blocking pool beside other work).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "face/decision.hpp"

namespace {

using kelvaris::face::Descriptor;
using kelvaris::face::FaceConfig;
using kelvaris::face::Frame;
using kelvaris::face::MatchCode;

constexpr std::size_t kValues = 2048;
constexpr std::size_t kTemplates = 12;
constexpr std::size_t kFrames = 240;

Descriptor face(std::size_t variant) {
    Descriptor d(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
        d[i] = 1.0f + 0.01f * static_cast<float>((i * 31 + variant * 17) % 13);
    }
    return d;
}

std::vector<Frame> worst_burst() {
    std::vector<Frame> frames;
    float eye = 1.0f;
    for (std::size_t i = 0; i < kFrames; ++i) {
        Frame frame;
        frame.descriptor = face(100 + i);
        // Each eye a little more closed than the last: always closed against the earlier ones,
        // never open again until the last two frames.
        frame.eye_ratio = i + 2 < kFrames ? eye : 2.0f;
        eye *= 0.9f;
        frame.aspect = 1.0f;
        frame.t = 10.0f * static_cast<float>(i);
        // Frontal, with single turned frames: the pose spans enough but no group of three swings.
        frame.yaw = i % 10 == 5 ? 0.6f : 0.0f;
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_DecideFaceMatchWorstCase(benchmark::State& state) {
    std::vector<Descriptor> templates;
    for (std::size_t k = 0; k < kTemplates; ++k) templates.push_back(face(k));
    const std::vector<Frame> frames = worst_burst();
    const FaceConfig config{3, 0.72f, true};
    if (kelvaris::face::decide_face_match(frames, templates, config) != MatchCode::no_turn) std::abort();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelvaris::face::decide_face_match(frames, templates, config));
    }
}
BENCHMARK(BM_DecideFaceMatchWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
