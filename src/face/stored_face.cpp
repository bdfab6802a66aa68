#include "core/data_files.hpp"
#include "face/face.hpp"

namespace kelvaris::face {

StoredFace load_face_templates(core::Core& core) {
    // A copy, wiped when it goes; no file work under the key's lock.
    const std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) return {};
    return read_templates_file(core.data_dir / core::kFaceTemplatesFileName, key->span());
}

Expected<void, std::error_code> save_face_templates(core::Core& core, const crypto::Key32& key,
                                                    std::string_view text) {
    return write_templates_file(core.data_dir / core::kFaceTemplatesFileName, key.span(), text);
}

}  // namespace kelvaris::face
