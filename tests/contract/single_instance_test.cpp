// The single-instance contract on the in-memory fake and on the Unix-socket backend.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "contract/single_instance_contract.hpp"
#include "shell/linux/unix_single_instance.hpp"
#include "support/fake_single_instance.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {

// Every start shares one bus, as every start on one computer shares one instance. Another user
// has a computer's worth of instances of their own.
class FakeInstanceEnvironment {
  public:
    std::unique_ptr<shell::SingleInstance> start() {
        return std::make_unique<testing::FakeSingleInstance>(bus_);
    }
    std::unique_ptr<shell::SingleInstance> start_as_another_user() {
        return std::make_unique<testing::FakeSingleInstance>(std::make_shared<testing::FakeInstanceBus>());
    }
    std::unique_ptr<shell::SingleInstance> start_that_cannot_acquire() {
        auto broken = std::make_shared<testing::FakeInstanceBus>();
        broken->fail("cannot reach the running instance: test");
        return std::make_unique<testing::FakeSingleInstance>(broken);
    }

  private:
    std::shared_ptr<testing::FakeInstanceBus> bus_ = std::make_shared<testing::FakeInstanceBus>();
};

// Every start uses one folder of this case's own temporary folder, as the program uses one
// folder of the user's runtime folder. Another user is played by a start that expects the
// running instance to belong to someone else, as it would for a user reaching this folder.
class UnixInstanceEnvironment {
  public:
    std::unique_ptr<shell::SingleInstance> start() const {
        return shell::make_unix_single_instance(folder());
    }
    std::unique_ptr<shell::SingleInstance> start_as_another_user() const {
        shell::UnixInstanceOptions other;
        other.peer_user = ::geteuid() + 1;
        return shell::make_unix_single_instance(folder(), other);
    }
    // A folder that cannot be made, because a plain file stands where its parent should be.
    std::unique_ptr<shell::SingleInstance> start_that_cannot_acquire() const {
        testing::write_file(dir_ / "file", "");
        return shell::make_unix_single_instance(dir_ / "file" / "org.example.test");
    }

  private:
    std::filesystem::path folder() const { return dir_ / "org.example.test"; }

    testing::TempDir dir_;
};

using Backends = ::testing::Types<FakeInstanceEnvironment, UnixInstanceEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SingleInstance, SingleInstanceContract, Backends);

}  // namespace kelvaris::contract
