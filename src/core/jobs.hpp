// The registry of long-running jobs. Quitting waits for them, and while the program quits or
// installs an update no new job may start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kRefusedWhileInstalling =
    "Kelvaris is installing an update and will restart in a moment. Try again after it restarts.";
inline constexpr std::string_view kRefusedWhileQuitting =
    "Kelvaris is quitting as soon as what it is doing now is done, so it can't start anything new.";

class JobGuard;

struct Job {
    std::uint64_t id = 0;
    std::string label;  // names the work for the user, such as "Locking files"

    bool operator==(const Job&) const = default;
};

// One per running program, shared so that a job's guard can outlive the call that began it.
// Every operation holds the one lock only for its own short read or update.
class JobRegistry {
  public:
    // The running jobs in the order they began.
    std::vector<Job> jobs() const;
    bool empty() const;

    // Set by the quit request; never cleared within a run.
    void set_quitting();
    bool quitting() const;

    // Marks an update as installing, but only when no job runs; otherwise changes nothing and
    // gives the label of the first running job, read under the same lock so it names a job
    // that really held the install back.
    Expected<void, std::string> begin_install();
    void clear_install_flag();
    bool update_installing() const;

  private:
    friend Expected<JobGuard, std::string> begin_job(const std::shared_ptr<JobRegistry>&, std::string_view);
    friend void end_job(JobRegistry&, std::uint64_t);

    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
    std::uint64_t next_id_ = 0;  // the id given to the last job
    bool installing_update_ = false;
    bool quitting_ = false;
};

// Ends its job when dropped, on whatever thread that happens.
class JobGuard {
  public:
    JobGuard(JobGuard&& other) noexcept;
    JobGuard& operator=(JobGuard&& other) noexcept;
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    ~JobGuard();

    std::uint64_t id() const { return id_; }
    // Ends the job now; the guard is then empty.
    void end() noexcept;

  private:
    friend Expected<JobGuard, std::string> begin_job(const std::shared_ptr<JobRegistry>&, std::string_view);
    JobGuard(std::shared_ptr<JobRegistry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}

    std::shared_ptr<JobRegistry> registry_;
    std::uint64_t id_ = 0;
};

// Registers a job, or refuses with kRefusedWhileInstalling (tested first) or
// kRefusedWhileQuitting. A refusal changes nothing; no id is used up.
Expected<JobGuard, std::string> begin_job(const std::shared_ptr<JobRegistry>& registry,
                                          std::string_view label);

// Removes the job with this id; an id no longer listed is ignored.
void end_job(JobRegistry& registry, std::uint64_t id);

}  // namespace kelvaris::core
