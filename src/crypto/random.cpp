/*
 * Fills buffers from getrandom with flags 0. It loops because a call may return fewer bytes than
 * asked for or be interrupted by a signal, and any other error aborts. random_hex hex-encodes such
 * bytes.
 */
#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/codec.hpp"

namespace kelvaris::crypto {

void random_bytes(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        // With flags 0 this blocks until the kernel pool is initialised, and large requests may
        // come back short, which the loop absorbs.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("random: the system random generator failed\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    random_bytes(bytes);
    return codec::hex_encode(bytes);
}

}  // namespace kelvaris::crypto
