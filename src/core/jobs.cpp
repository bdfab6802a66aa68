/*
 * Implements the job registry. begin_job adds a job under the registry's mutex and returns a
 * JobGuard that shares the registry and holds the id. The guard's end, run by its destructor or
 * called directly, removes that id. begin_install and begin_job decide under the same lock, so an
 * install can begin only when no job is listed, and no job starts once installing or quitting is
 * set.
 */
#include "core/jobs.hpp"

#include <algorithm>
#include <utility>

namespace kelvaris::core {

std::vector<Job> JobRegistry::jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

bool JobRegistry::empty() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty();
}

void JobRegistry::set_quitting() {
    std::lock_guard lock(mutex_);
    quitting_ = true;
}

bool JobRegistry::quitting() const {
    std::lock_guard lock(mutex_);
    return quitting_;
}

Expected<void, std::string> JobRegistry::begin_install() {
    std::lock_guard lock(mutex_);
    // The front entry is the earliest job still running.
    if (!jobs_.empty()) return kelvaris::unexpected(jobs_.front().label);
    installing_update_ = true;
    return {};
}

void JobRegistry::clear_install_flag() {
    std::lock_guard lock(mutex_);
    installing_update_ = false;
}

bool JobRegistry::update_installing() const {
    std::lock_guard lock(mutex_);
    return installing_update_;
}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

JobGuard& JobGuard::operator=(JobGuard&& other) noexcept {
    if (this != &other) {
        // Assigning over a guard first ends the job it held.
        end();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

JobGuard::~JobGuard() {
    end();
}

void JobGuard::end() noexcept {
    if (!registry_) return;
    end_job(*registry_, id_);
    // With the registry pointer cleared, a second end() does nothing.
    registry_.reset();
    id_ = 0;
}

Expected<JobGuard, std::string> begin_job(const std::shared_ptr<JobRegistry>& registry,
                                          std::string_view label) {
    std::lock_guard lock(registry->mutex_);
    if (registry->installing_update_) return kelvaris::unexpected(std::string(kRefusedWhileInstalling));
    if (registry->quitting_) return kelvaris::unexpected(std::string(kRefusedWhileQuitting));
    // Pre-increment makes the first id 1, so id 0 never names a job.
    std::uint64_t id = ++registry->next_id_;
    registry->jobs_.push_back(Job{id, std::string(label)});
    return JobGuard(registry, id);
}

void end_job(JobRegistry& registry, std::uint64_t id) {
    std::lock_guard lock(registry.mutex_);
    std::erase_if(registry.jobs_, [id](const Job& job) { return job.id == id; });
}

}  // namespace kelvaris::core
