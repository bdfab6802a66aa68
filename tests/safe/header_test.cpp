// The header "safe.json": its exact written form, the forms the reader takes, and one table of
// bad headers, each with the outcome the reading and then the unlock give it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "core/atomic_file.hpp"
#include "keys_support.hpp"
#include "safe/contexts.hpp"
#include "safe/keys.hpp"
#include "support/bytes.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

// Sets every field to a fixed value, so the written-text check and the round trip cover all seven
// keys of the written header; the strings in OtherFormsTheReaderTakes spell these same values, so
// a change here must be made there too.
core::Header sample_header() {
    core::Header header;
    header.id = "0123456789abcdef01234567";
    header.created_at = 1765843200123;
    header.kdf = {262144, 4, 1};
    header.salt = "AAECAwQFBgcICQoLDA0ODw==";
    header.wrapped_sk = std::string(96, 'A');
    header.device_check = "EBESExQVFhcYGRobHB0eHw==";
    return header;
}

// Opens in binary mode and truncates, so the file holds exactly these bytes with no newline
// translation; the size rows depend on that byte count being exact.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Every name in the folder with its content (or its kind), to see that nothing was written.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Maps each entry to a short description: the link target for a symlink, "folder" for a
    // directory, or the byte count of a regular file. Comparing two snapshots therefore catches a
    // new, removed, resized or retyped entry, but not a rewrite of the same size.
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // symlink_status does not follow links, so a planted link is described by the target text
        // it holds and is never walked into.
        const auto status = entry.symlink_status();
        std::string what = fs::is_symlink(status)     ? "link " + fs::read_symlink(entry.path()).string()
                           : fs::is_directory(status) ? "folder"
                           : fs::is_regular_file(status)
                               ? std::to_string(fs::file_size(entry.path())) + " bytes"
                               : "other";
        // Keys are relative, so two snapshots of the same TempDir compare equal wherever the
        // folder lives.
        seen[fs::relative(entry.path(), folder).string()] = what;
    }
    return seen;
}

// The expected text fixes the key order, two-space indentation with the nested KDF settings at
// four spaces, and no newline after the closing brace, so any byte-level change in the writer
// breaks this test.
TEST(SafeHeader, WrittenPrettyWithTwoSpacesAndReadBack) {
    kelvaris::testing::TempDir dir;
    const core::Header header = sample_header();
    ASSERT_TRUE(write_safe_header(dir.path(), header));
    const auto text = core::read_whole_file(dir / "safe.json");
    // The read result has two layers, and both must hold a value before the text is taken with the
    // double dereference below.
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text,
              "{\n"
              "  \"version\": 1,\n"
              "  \"id\": \"0123456789abcdef01234567\",\n"
              "  \"createdAt\": 1765843200123,\n"
              "  \"kdf\": {\n"
              "    \"m_kib\": 262144,\n"
              "    \"t\": 4,\n"
              "    \"p\": 1\n"
              "  },\n"
              "  \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
              "  \"wrappedSk\": \"" +
                  std::string(96, 'A') +
                  "\",\n"
                  "  \"deviceCheck\": \"EBESExQVFhcYGRobHB0eHw==\"\n"
                  "}");
    const auto read = read_safe_header(dir.path());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, header);
    // Masking with perms::all drops the type and special bits, so only owner read and write may
    // remain; a header that the group or others can read fails here.
    EXPECT_EQ(fs::status(dir / "safe.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Written again, it replaces the old one whole.
    core::Header next = header;
    // Only createdAt changes, which shows that the second read comes from the new file and not
    // from the first.
    next.created_at = 7;
    ASSERT_TRUE(write_safe_header(dir.path(), next));
    EXPECT_EQ(read_safe_header(dir.path()).value(), next);
    // Only safe.json may remain in the folder, so any helper file the writer creates for the
    // replacement must be gone once it returns.
    EXPECT_EQ(snapshot(dir.path()).size(), 1u) << "no temporary file is left";
}

TEST(SafeHeader, OtherFormsTheReaderTakes) {
    const core::Header header = sample_header();
    const std::string wrapped(96, 'A');
    const std::string forms[] = {
        // Compact, as written by hand.
        "{\"version\":1,\"id\":\"0123456789abcdef01234567\",\"createdAt\":1765843200123,\"kdf\":{\"m_kib\":"
        "262144,"
        "\"t\":4,\"p\":1},\"salt\":\"AAECAwQFBgcICQoLDA0ODw==\",\"wrappedSk\":\"" +
            wrapped + "\",\"deviceCheck\":\"EBESExQVFhcYGRobHB0eHw==\"}",
        // Keys in another order, an unknown key skipped, white space after the record.
        "{\"deviceCheck\":\"EBESExQVFhcYGRobHB0eHw==\",\"wrappedSk\":\"" + wrapped +
            "\",\"later\":[1,{\"x\":2}],\"salt\":\"AAECAwQFBgcICQoLDA0ODw==\",\"kdf\":{\"p\":1,\"t\":4,\"m_"
            "kib\":262144},"
            "\"createdAt\":1765843200123,\"id\":\"0123456789abcdef01234567\",\"version\":1}\n\t ",
        // The array forms, of the header and of its KDF settings.
        "[1,\"0123456789abcdef01234567\",1765843200123,[262144,4,1],\"AAECAwQFBgcICQoLDA0ODw==\",\"" +
            wrapped + "\",\"EBESExQVFhcYGRobHB0eHw==\"]",
        "[1,\"0123456789abcdef01234567\",1765843200123,{\"m_kib\":262144,\"t\":4,\"p\":1},"
        "\"AAECAwQFBgcICQoLDA0ODw==\",\"" +
            wrapped + "\",\"EBESExQVFhcYGRobHB0eHw==\"]",
    };
    for (const auto& form : forms) {
        // parse_header takes the text directly, without a folder, so these forms test the reading
        // rules apart from any file access.
        const auto read = parse_header(form);
        ASSERT_TRUE(read) << read.error().text() << "\n" << form;
        EXPECT_EQ(*read, header) << form;
        // Reading the writer's output back closes the loop: whichever form came in, what the
        // writer produces reads as the same header.
        EXPECT_EQ(parse_header(header_json(*read)).value(), header);
    }
}

// One table of bad headers and what becomes of each: the reading's refusal, or once read, what
// the unlock with the right answers and the device check make of it. Nothing is ever written.
TEST(SafeHeader, BadHeaders) {
    // The good header is built from these secrets, this device key and this safe key, so the good
    // row unlocks with them.
    const SafeSecrets secrets = testing::make_secrets();
    const DeviceKey device = testing::make_device_key(1);
    const crypto::Key32 safe_key = kelvaris::testing::make_key(9);
    const core::Header good = testing::make_header(secrets, device, safe_key);
    const std::string good_text = header_json(good);
    auto store = std::make_shared<kelvaris::testing::FakeCredentialStore>();
    // check_device is given this store, so the device part of every outcome depends on the device
    // key stored here in Base64 under kDeviceKeyEntry.
    store->put(kDeviceKeyEntry, testing::base64(device.span()));

    // Edits the first occurrence of a fragment in the good text. It aborts when the fragment is
    // absent, so a row cannot quietly plant the good header if the writer's spacing or values
    // change.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good_text;
        const auto at = text.find(from);
        if (at == std::string::npos) std::abort();
        text.replace(at, from.size(), to);
        return text;
    };
    // Edits a copy of the good header and writes it out, so the text stays well-formed JSON and
    // only the changed field differs.
    const auto with_header = [&](auto change) {
        core::Header header = good;
        change(header);
        return header_json(header);
    };
    // Decodes the good wrapped key, then either grows it with bytes of value 1 or cuts its tail to
    // the given size, and encodes it again. The field stays valid Base64 and only its decoded
    // length is off.
    const auto wrapped_of = [&](std::size_t size) {
        auto bytes = codec::base64_decode(good.wrapped_sk).value();
        bytes.resize(size, 1);
        return with_header([&](core::Header& h) { h.wrapped_sk = testing::base64(bytes); });
    };
    // Every refusal from reading starts with this prefix. Some rows show it in the unlock part
    // instead, because those field faults surface only when unlocking.
    const std::string unreadable = "The Safe's data could not be read: ";
    const std::string out_of_range = unreadable + "the Safe's KDF settings are out of range";
    // This is the outcome for a header that reads, unlocks with the right answers and matches the
    // stored device key. The 4 MiB row expects it too, so exactly 4 MiB is accepted while one byte
    // more is refused.
    const std::string opens = "read; unlock: opened; device: matches";

    // Each row plants something at the header's path. Its outcome is one string joining the read,
    // unlock and device results, so a row states its whole result in a single comparison.
    struct Case {
        const char* what;
        std::function<void(const fs::path& name)> plant;
        std::string outcome;
    };
    // Returns a planter that owns its copy of the content, since the planter runs after the
    // table's temporary strings are gone.
    const auto text = [&](std::string content) {
        return [content = std::move(content)](const fs::path& name) { write_file(name, content); };
    };
    const Case cases[] = {
        {"the good header", text(good_text), opens},
        {"version 0", text(replaced("\"version\": 1", "\"version\": 0")),
         unreadable + "safe.json version 0 is from a newer Kelvaris"},
        {"version 2", text(replaced("\"version\": 1", "\"version\": 2")),
         unreadable + "safe.json version 2 is from a newer Kelvaris"},
        {"version 2 before the KDF settings",
         text("{\"version\":2,\"kdf\":{\"m_kib\":1048577,\"t\":99,\"p\":5},\"more\":\"to come\"}"),
         unreadable + "safe.json version 2 is from a newer Kelvaris"},
        {"version as text", text(replaced("\"version\": 1", "\"version\": \"1\"")),
         unreadable + "safe.json: \"version\" is not a whole number from 0 to 4294967295"},
        {"m_kib 1048577", text(with_header([](core::Header& h) { h.kdf.m_kib = 1048577; })), out_of_range},
        {"m_kib 2^32", text(replaced("\"m_kib\": 8", "\"m_kib\": 4294967296")),
         unreadable + "safe.json: \"m_kib\" is not a whole number from 0 to 4294967295"},
        {"p 5", text(with_header([](core::Header& h) { h.kdf = {64, 1, 5}; })), out_of_range},
        {"t 0", text(with_header([](core::Header& h) { h.kdf.t = 0; })), out_of_range},
        {"t negative", text(replaced("\"t\": 1", "\"t\": -1")),
         unreadable + "safe.json: \"t\" is not a whole number from 0 to 4294967295"},
        {"t as a fraction", text(replaced("\"t\": 1", "\"t\": 1.0")),
         unreadable + "safe.json: \"t\" is not a whole number from 0 to 4294967295"},
        {"a key twice", text(replaced("\"id\":", "\"id\": \"x\",\n  \"id\":")),
         unreadable + "safe.json: duplicate key \"id\""},
        {"a KDF key twice", text(replaced("\"t\": 1", "\"t\": 1, \"t\": 1")),
         unreadable + "safe.json: duplicate key \"t\""},
        {"a field missing", text(replaced("\"salt\"", "\"Salt\"")), unreadable + "safe.json: missing field \"salt\""},
        {"a KDF field missing", text(replaced("\"p\"", "\"q\"")), unreadable + "safe.json: missing field \"p\""},
        {"id not a text", text(replaced("\"0123456789abcdef01234567\"", "12")),
         unreadable + "safe.json: \"id\" is not a text"},
        {"an array of six", text("[1,\"id\",0,[8,1,1],\"\",\"\"]"),
         unreadable + "safe.json: the header array has 6 values, not 7"},
        {"KDF as a number", text(replaced("\"kdf\": {", "\"kdf\": 5, \"x\": {")),
         unreadable + "safe.json: \"kdf\" is not a JSON object"},
        {"a text", text("\"safe\""), unreadable + "safe.json: the header is not a JSON object"},
        {"empty", text(""), unreadable + "safe.json: unexpected end of JSON text"},
        {"cut short", text(good_text.substr(0, good_text.size() - 1)),
         unreadable + "safe.json: unexpected end of JSON text"},
        {"not JSON", text("{version: 1}"), unreadable + "safe.json: invalid JSON at byte 2"},
        {"salt not Base64", text(with_header([](core::Header& h) { h.salt = "AAAA"; })),
         "read; unlock: " + unreadable + "safe.json: salt; device: matches"},
        {"wrapped key not Base64", text(with_header([](core::Header& h) { h.wrapped_sk += "="; })),
         "read; unlock: " + unreadable + "safe.json: wrapped key; device: matches"},
        {"wrapped key of 71 bytes", text(wrapped_of(71)),
         "read; unlock: One or more answers are wrong.; device: matches"},
        {"wrapped key of 73 bytes", text(wrapped_of(73)),
         "read; unlock: One or more answers are wrong.; device: matches"},
        {"device check not Base64", text(with_header([](core::Header& h) { h.device_check = "%%%%"; })),
         "read; unlock: opened; device: none"},
        {"4 MiB + 1 byte", text(good_text + std::string((4u << 20) + 1 - good_text.size(), ' ')),
         unreadable + "safe.json: larger than 4 MiB"},
        {"4 MiB", text(good_text + std::string((4u << 20) - good_text.size(), ' ')), opens},
        {"missing", [](const fs::path&) {}, unreadable + "safe.json: No such file or directory"},
        {"a folder", [](const fs::path& name) { fs::create_directory(name); },
         unreadable + "safe.json: Is a directory"},
        {"a link to a good header",
         [&](const fs::path& name) {
             // The target sits next to safe.json and reads as the good header, so the expected
             // refusal comes from the link itself and not from what it points to.
             write_file(name.parent_path() / "elsewhere.json", good_text);
             // The relative target resolves against the link's own folder.
             fs::create_symlink("elsewhere.json", name);
         },
         unreadable + "safe.json: Too many levels of symbolic links"},
        {"a FIFO", [](const fs::path& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
         unreadable + "safe.json: not a regular file"},
    };
    // Each row gets a fresh folder, so nothing planted or written by one row can change another's
    // outcome.
    for (const auto& c : cases) {
        kelvaris::testing::TempDir dir;
        const fs::path name = dir / std::string(kHeaderFile);
        c.plant(name);
        // Taken after planting and before reading, so the comparison at the end shows that
        // reading, unlocking and the device check leave every entry unchanged.
        const auto before = snapshot(dir.path());
        std::string outcome;
        const auto read = read_safe_header(dir.path());
        if (!read) {
            outcome = read.error().text();
        } else {
            // The unwrap gets the answers and only the first half of the device key.
            const auto opened = unwrap_safe_key(*read, secrets, first_half(device));
            const auto checked = check_device(*store, read->device_check);
            // An error from check_device and a false result both show as none, so the device part
            // tells only that no match was found, not which way the check failed.
            outcome = "read; unlock: " + (opened ? std::string("opened") : opened.error().text()) +
                      "; device: " + (checked && *checked ? "matches" : "none");
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(snapshot(dir.path()), before) << c.what;
        // Only the missing row expects no header; a folder, a link or a FIFO at that name still
        // counts as present, even though none of them reads.
        EXPECT_EQ(safe_json_exists(dir.path()), std::string(c.what) != "missing") << c.what;
    }
}

}  // namespace
}  // namespace kelvaris::safe
