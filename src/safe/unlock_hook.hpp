// A test seam in unlock_safe: tests set it to act (lock the Safe, say) at a point they cannot
// otherwise reach. The program never sets it.
#pragma once

#include <functional>

namespace kelvaris::safe {

// Test hook: runs after a successful key derivation, before unlock_safe takes the open lock.
// Set it only while no unlock runs.
void set_unlock_test_hook_after_derivation(std::function<void()> hook);

}  // namespace kelvaris::safe
