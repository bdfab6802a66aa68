/*
 * Checks a PIN against the setup rules and wraps the vault key under one that passes;
 * wrap_with_pin checks first, so a refused PIN never reaches the derivation.
 */
#include "setup/pin.hpp"

#include <algorithm>

namespace kelvaris::setup {
namespace {

constexpr std::size_t kMinDigits = 6;
constexpr std::size_t kMaxDigits = 12;

// Every run of up to 12 digits, passing from 9 to 0 upwards or from 0 to 9 downwards, is a
// stretch of one of these.
constexpr std::string_view kRunsUp = "01234567890123456789";
// A run is a substring of one of these: 789012 is in kRunsUp and 210987 in kRunsDown; at 20
// characters each, even a 12-digit run starting at 9 fits.
constexpr std::string_view kRunsDown = "98765432109876543210";

bool all_digits(std::string_view pin) {
    return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> check_pin_rules(std::string_view pin) {
    // Short and non-digit PINs share one message and are checked before length, so a 14-letter PIN
    // gets invalid_pin rather than too long.
    if (pin.size() < kMinDigits || !all_digits(pin)) {
        return krvault::VaultError(krvault::ErrorKind::invalid_pin).message();
    }
    if (pin.size() > kMaxDigits) return std::string(kPinTooLong);
    // Only when every digit equals the first does the search give npos, as for 777777.
    const bool repeated = pin.find_first_not_of(pin.front()) == std::string_view::npos;
    if (repeated || kRunsUp.find(pin) != std::string_view::npos ||
        kRunsDown.find(pin) != std::string_view::npos) {
        return std::string(kPinTooEasy);
    }
    return std::nullopt;
}

Expected<krvault::WrappedKey, std::string> wrap_with_pin(std::string_view pin, crypto::Key32 key) {
    if (auto refused = check_pin_rules(pin)) return unexpected(std::move(*refused));
    auto wrapped = krvault::wrap_key(key.span(), pin);
    if (!wrapped) return unexpected(wrapped.error().message());
    return *wrapped;
}

}  // namespace kelvaris::setup
