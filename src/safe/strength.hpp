// The password rules of a new Safe: the message of every rule a password breaks, in rule order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::safe {

std::vector<std::string> check_password_strength(std::string_view password);

}  // namespace kelvaris::safe
