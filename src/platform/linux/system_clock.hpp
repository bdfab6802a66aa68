// The clock seam on Linux: the system's clocks.
#pragma once

#include <memory>

#include "platform/clock.hpp"

namespace kelvaris::platform {

std::shared_ptr<Clock> system_clock();

}  // namespace kelvaris::platform
