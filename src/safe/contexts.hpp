// The fixed texts that bind the Safe's keys and sealed files to their purpose, and the names of
// its files. They never change: every version must open the Safes the earlier ones made.
#pragma once

#include <string_view>

namespace kelvaris::safe {

// Prefixes and labels of the key hierarchy; their widths are part of the format.
inline constexpr std::string_view kKekPrefix = "Kelvaris safe v1 kek";                  // 20
inline constexpr std::string_view kWrapKeyLabel = "Kelvaris safe v1 wrap key";          // 25
inline constexpr std::string_view kDeviceCheckLabel = "Kelvaris safe v1 device check";  // 29
inline constexpr std::string_view kWrappedKeyPrefix = "Kelvaris safe v1 sk";            // 19
// Purposes of sealed files and blobs.
inline constexpr std::string_view kIndexContext = "Kelvaris safe v1 index";       // 22
inline constexpr std::string_view kGateContext = "Kelvaris safe v1 gate";         // 21
inline constexpr std::string_view kRotateContext = "Kelvaris safe v1 rotate";     // 23
inline constexpr std::string_view kKitTotpContext = "Kelvaris safe v1 kit totp";  // 25

static_assert(kKekPrefix.size() == 20 && kWrapKeyLabel.size() == 25 && kDeviceCheckLabel.size() == 29 &&
              kWrappedKeyPrefix.size() == 19 && kIndexContext.size() == 22 && kGateContext.size() == 21 &&
              kRotateContext.size() == 23 && kKitTotpContext.size() == 25);

// Files of the Safe folder.
inline constexpr std::string_view kHeaderFile = "safe.json";
inline constexpr std::string_view kIndexFile = "index.sealed";
inline constexpr std::string_view kIndexBackupFile = "index.sealed.bak";
inline constexpr std::string_view kIndexNextFile = "index.next.sealed";
inline constexpr std::string_view kIndexUnreadablePrefix = "index.sealed.unreadable-";
inline constexpr std::string_view kRotateFile = "rotate.sealed";
inline constexpr std::string_view kRotatePrevFile = "rotate.prev.sealed";
inline constexpr std::string_view kGateFile = "gate.sealed";
inline constexpr std::string_view kBlobsFolder = "blobs";
inline constexpr std::string_view kBlobSuffix = ".krv";

// Keyring entries.
inline constexpr std::string_view kDeviceKeyEntry = "safe-device";

}  // namespace kelvaris::safe
