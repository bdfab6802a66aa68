// For the end-to-end runs: checks that files the vault worked on kept their content. Given the
// vault key and a manifest of SHA-256 hashes, each file must be there plain with its hash, or
// locked beside it (name + ".krv") decrypting to it.
//
//   vault_check KEY_FILE MANIFEST     KEY_FILE: the keyring's base64 vault key
//                                     MANIFEST: lines "<sha256 hex> <path>"
//
// Prints "plain N locked M" and exits 0 when every file checks out; otherwise names the first
// that does not and exits 1.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "crypto/hash.hpp"
#include "crypto/secret.hpp"
#include "krvault/random_access.hpp"

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool plain_has(const std::string& path, const std::string& want) {
    struct stat facts {};
    if (lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return hex(kelvaris::crypto::sha256(bytes)) == want;
}

bool locked_has(const kelvaris::crypto::Key32& key, const std::string& path, const std::string& want) {
    auto file = krvault::open_random_access(key, path);
    if (!file) return false;
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t chunk = 0; chunk < file->chunk_count(); ++chunk) {
        auto plain = krvault::read_chunk(*file, chunk);
        if (!plain) return false;
        bytes.insert(bytes.end(), plain->data(), plain->data() + plain->size());
    }
    return hex(kelvaris::crypto::sha256(bytes)) == want;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vault_check KEY_FILE MANIFEST\n", stderr);
        return 2;
    }
    std::ifstream key_in(argv[1]);
    std::string key_text;
    std::getline(key_in, key_text);
    const auto raw = kelvaris::codec::base64_decode(key_text);
    if (!raw || raw->size() != 32) {
        std::fputs("vault_check: the key file holds no 32-byte base64 key\n", stderr);
        return 2;
    }
    kelvaris::crypto::Key32 key;
    std::copy(raw->begin(), raw->end(), key.data());

    std::ifstream manifest(argv[2]);
    std::string line;
    std::uint64_t plain = 0;
    std::uint64_t locked = 0;
    while (std::getline(manifest, line)) {
        if (line.size() < 66) continue;
        const std::string want = line.substr(0, 64);
        const std::string path = line.substr(65);
        if (plain_has(path, want)) {
            ++plain;
        } else if (locked_has(key, path + ".krv", want)) {
            ++locked;
        } else {
            std::fprintf(stderr, "vault_check: %s is neither plain with its content nor locked to it\n",
                         path.c_str());
            return 1;
        }
    }
    std::printf("plain %llu locked %llu\n", static_cast<unsigned long long>(plain),
                static_cast<unsigned long long>(locked));
    return 0;
}
