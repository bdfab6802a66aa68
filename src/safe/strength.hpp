// The password rules of a new Safe: the message of every rule a password breaks, in rule order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::safe {

std::vector<std::string> check_password_strength(std::string_view password);

// The built-in list of common passwords, in the folded form the rule compares.
std::span<const std::string_view> common_passwords() noexcept;

}  // namespace kelvaris::safe
