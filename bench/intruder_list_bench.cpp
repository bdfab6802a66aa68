// The Activity page's list: 50 intruder records, each with a 100 KB photo, read, opened and parsed.
// intruder_list answers on the thread that delivers the page's request, the main thread, so it
// blocks the window while it runs. Goal: at most 50 ms. Measured as the records' reading and as
// the page's call through the dispatcher (the answer's JSON text included).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "base/codec.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "shell/page_protocol.hpp"
#include "support/program_commands.hpp"
#include "unlock/intruders.hpp"

namespace {

using namespace kelvaris;
namespace fakes = kelvaris::testing;

constexpr int kRecords = 50;
constexpr std::size_t kPhotoBytes = 100 * 1024;

class RecordsOnDisk {
  public:
    static RecordsOnDisk& get() {
        static RecordsOnDisk records;
        return records;
    }

    core::Core& core() { return *core_; }
    shell::InvokeHandler& handler() { return handler_; }
    const crypto::Key32& key() const { return key_; }

  private:
    RecordsOnDisk() {
        crypto::random_bytes(key_.span());
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
        std::vector<std::uint8_t> photo(kPhotoBytes);
        for (int i = 0; i < kRecords; ++i) {
            crypto::random_bytes(photo);
            photo[0] = 0xFF;
            photo[1] = 0xD8;
            auto image = unlock::check_intruder_photo(codec::base64_encode(photo));
            if (!image) std::abort();
            const auto record = unlock::new_intruder_record(
                1'700'000'000'000 + static_cast<std::uint64_t>(i) * 1000, "face", "wake", std::move(*image));
            if (!unlock::save_intruder_record(core_->data_dir, key_, record)) std::abort();
        }
    }

    fakes::TempDir dir_;
    crypto::Key32 key_;
    fakes::FakeProgramCommands program_{dir_};
    std::shared_ptr<core::Core>& core_ = program_.core;
    shell::InvokeHandler& handler_ = program_.handler;
};

void ReadIntruderRecords(benchmark::State& state) {
    auto& records = RecordsOnDisk::get();
    if (unlock::read_intruder_records(records.core().data_dir, records.key()).size() != kRecords)
        state.SkipWithError("wrong count");
    for (auto _ : state)
        benchmark::DoNotOptimize(unlock::read_intruder_records(records.core().data_dir, records.key()));
}
BENCHMARK(ReadIntruderRecords)->Unit(benchmark::kMillisecond);

void IntruderListCommand(benchmark::State& state) {
    auto& handler = RecordsOnDisk::get().handler();
    for (auto _ : state) {
        auto answer = fakes::invoke(handler, "intruder_list", shell::Json::object());
        if (!answer || answer->size() != kRecords) {
            state.SkipWithError("no list of 50");
            break;
        }
        // The page receives the answer as the text the shell writes.
        benchmark::DoNotOptimize(shell::script_safe_json(*answer));
    }
}
BENCHMARK(IntruderListCommand)->Unit(benchmark::kMillisecond);

}  // namespace
