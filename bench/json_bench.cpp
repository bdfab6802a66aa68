// The strict JSON reader beside nlohmann-json's own parse of the same text (json::parse into
// nlohmann::json), in bytes per second: large strings (photos in Base64), one intruder record as
// stored, the page's largest message (a burst of 240 frames with 1024-value descriptors) and many
// small values. Goal: at least as fast as nlohmann-json on large strings.
//
// Also what reading the page's worst message costs: 8 MiB of empty frames, which the bridge's
// budget of values refuses; peak_MiB is the most the reader's value held at once (bytes asked of
// the allocator), with the budget and without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/json_text.hpp"
#include "base/strict_json_any.hpp"
#include "shell/page_protocol.hpp"
#include "support/counting_json.hpp"

namespace {

using namespace kelvaris;

std::string base64_like(std::size_t size, std::mt19937& random) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out(size, 'A');
    for (char& c : out) c = kAlphabet[random() % 64];
    return out;
}

// Eight strings of 512 KiB.
std::string large_strings() {
    std::mt19937 random(1);
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
        if (i > 0) text += ',';
        text += '"' + base64_like(512 * 1024, random) + '"';
    }
    return text + "]";
}

// One intruder record as stored: a 100 KB photo in Base64 behind its data prefix.
std::string intruder_record() {
    std::mt19937 random(2);
    return R"({"id":"1700000000000-0a1b2c3d","at":1700000000000,"method":"face","context":"wake",)"
           R"("image":"data:image/jpeg;base64,)" +
           base64_like(136'536, random) + "\"}";
}

// verify_face's message with a whole burst: 240 frames, each with a descriptor of 1024 numbers
// written as the page writes them (shortest round-trip form of a float widened to double).
std::string face_burst() {
    std::mt19937 random(3);
    std::normal_distribution<float> value(0.0f, 0.05f);
    std::string text = R"({"key":"0123456789abcdefghij","cmd":"verify_face","args":{"id":"ch-1","frames":[)";
    char number[32];
    for (int f = 0; f < 240; ++f) {
        if (f > 0) text += ',';
        text += R"({"descriptor":[)";
        for (int i = 0; i < 1024; ++i) {
            if (i > 0) text += ',';
            std::snprintf(number, sizeof number, "%.17g", static_cast<double>(value(random)));
            text += number;
        }
        text +=
            R"(],"eyeRatio":0.31234567,"yaw":-0.0123,"aspect":1.2345,"t":)" + std::to_string(f * 66) + "}";
    }
    return text + "]}}";
}

// 20,000 small records of whole numbers, short texts and booleans.
std::string small_values() {
    std::string text = "[";
    for (int i = 0; i < 20'000; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
                R"(","on":true,"size":)" + std::to_string(i * 37) + R"(,"tags":["a","b"]})";
    }
    return text + "]";
}

const std::string& text_of(int which) {
    static const std::vector<std::string> texts = {large_strings(), intruder_record(), face_burst(),
                                                   small_values()};
    return texts.at(static_cast<std::size_t>(which));
}

constexpr const char* kNames[] = {"large_strings", "intruder_record", "face_burst", "small_values"};

void StrictReader(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        auto value = json::parse_strict(text);
        if (!value) state.SkipWithError("refused");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StrictReader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Writing the same values back as text: the page's writer beside nlohmann-json's dump.
void PageWriter(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    const auto value = nlohmann::json::parse(text);
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(value));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PageWriter)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void NlohmannDump(benchmark::State& state) {
    const std::string& text = text_of(static_cast<int>(state.range(0)));
    const auto value = nlohmann::json::parse(text);
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannDump)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// 8 MiB of empty frames in verify_face's message, as a hostile page would post it.
const std::string& empty_frames() {
    static const std::string text = [] {
        const std::string head =
            R"({"key":"0123456789abcdefghij","cmd":"verify_face","args":{"id":"ch-1","frames":[)";
        const std::string tail = "]}}";
        std::string out = head;
        while (out.size() + 3 + tail.size() <= shell::kMaxBridgeMessage)
            out += out.size() == head.size() ? "{}" : ",{}";
        return out + tail;
    }();
    return text;
}

// range(0): 1 with the bridge's budget, 0 without any.
void EmptyFramesMessage(benchmark::State& state) {
    const std::string& text = empty_frames();
    const std::size_t budget = state.range(0) != 0 ? shell::kMaxBridgeValues : json::kNoValueLimit;
    state.SetLabel(state.range(0) != 0 ? "refused by the budget" : "no budget");
    auto& count = testing::allocation_count();
    count.reset();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse_strict_as<testing::CountingJson>(text, budget));
    state.counters["peak_MiB"] = static_cast<double>(count.peak) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(EmptyFramesMessage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
