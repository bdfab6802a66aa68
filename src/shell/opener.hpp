// Hands a web address or a path to the system's default handler, without waiting for it.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace kelvaris::shell {

class Opener {
  public:
    virtual ~Opener() = default;
    // A URL or a path; fails with the system's text when no handler accepts it.
    virtual Expected<void, std::string> open(std::string_view target) = 0;
};

}  // namespace kelvaris::shell
