// The enrolment the setup shows: the otpauth link, the grouped secret and the link's QR code,
// drawn as SVG by us from the encoder's module matrix.
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "safe/gate.hpp"

namespace kelvaris::safe {
namespace {

// Blank modules kept around the code on each side, so a picture is the code's width plus eight
// modules wide.
constexpr std::size_t kQuietZone = 4;
// The module size is the smallest that makes the picture at least this wide.
constexpr std::size_t kMinSide = 232;

// Deleter for the encoder's result, so every return from qr_svg frees it.
struct QrFree {
    void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};

// Splits the text into groups of four joined by single spaces, the last group possibly shorter:
// "ABCDEFGHIJ" gives "ABCD EFGH IJ", and an empty text gives an empty string.
std::string grouped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        if (i != 0) out += ' ';
        out += text.substr(i, 4);
    }
    return out;
}

}  // namespace

std::string qr_svg_from_modules(std::size_t modules, std::span<const std::uint8_t> dark) {
    const std::size_t w = modules + 2 * kQuietZone;
    // The module size is kMinSide divided by the full width, rounded up: 29 modules make w = 37
    // and s = (232 + 36) / 37 = 7, so the picture is 259 units wide.
    const std::size_t s = std::max<std::size_t>(1, (kMinSide + w - 1) / w);
    const std::string side = std::to_string(w * s);
    const std::string step = std::to_string(s);
    std::string svg = "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" +
           side + "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
    svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#ffffff\"/>";
    svg += "<path fill=\"#0b0d13\" d=\"";
    for (std::size_t y = 0; y < modules; ++y) {
        for (std::size_t x = 0; x < modules; ++x) {
            const std::size_t at = y * modules + x;
            // A module past the end of `dark` is drawn light, so a short matrix never reads out of
            // bounds.
            if (at >= dark.size() || dark[at] == 0) continue;
            svg += 'M';
            svg += std::to_string((x + kQuietZone) * s);
            svg += ' ';
            svg += std::to_string((y + kQuietZone) * s);
            // Each dark module is its own closed square of one step per side, starting at its
            // top-left corner inside the quiet zone.
            svg += 'h' + step + 'v' + step + "h-" + step + 'z';
        }
    }
    svg += "\"/></svg>";
    return svg;
}

Expected<std::string, std::string> qr_svg(std::string_view text) {
    const std::string input(text);
    // errno is cleared first, so a failed encode that leaves it at zero is reported as text too
    // long for a QR code.
    errno = 0;
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        const int error = errno;
        return unexpected(std::string("QR code: ") +
                          (error != 0 ? std::strerror(error) : "the text does not fit"));
    }
    // The encoder's width counts the modules on one side; its data holds width × width bytes in
    // rows.
    const auto modules = static_cast<std::size_t>(code->width);
    std::vector<std::uint8_t> dark(modules * modules);
    // Bit 0 of each of the encoder's module bytes is the colour; the rest describe the module.
    for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = code->data[i] & 1U;
    return qr_svg_from_modules(modules, dark);
}

SafeResult<Enrolment> build_enrolment(const core::SafeInner& state) {
    // Without a pending setup there is nothing to enrol.
    if (!state.pending) return fail(SafeError::not_set_up());
    const core::PendingSetup& pending = *state.pending;
    Enrolment enrolment;
    enrolment.uri = otpauth_uri(pending.secret);
    auto svg = qr_svg(enrolment.uri);
    if (!svg) return fail(SafeError::io(std::move(svg.error())));
    enrolment.qr_svg = std::move(*svg);
    std::string secret_text = base32_encode(pending.secret);
    enrolment.secret = grouped(secret_text);
    // The ungrouped secret text is wiped; only the grouped copy leaves in the enrolment.
    crypto::secure_zero(secret_text.data(), secret_text.size());
    enrolment.reset = pending.reset;
    enrolment.entry = authenticator_entry_name(pending.secret);
    enrolment.old_entry = pending.old_entry;
    enrolment.unused = state.dropped_entries;
    return enrolment;
}

}  // namespace kelvaris::safe
