// The pipelines of file.hpp and the naming rules of names.hpp for names inside an open folder.
// The path-based functions open the folder and call these; the folder steps call them with the
// folder the walk found, so a folder swapped for a link meanwhile never redirects a step.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "krvault/error.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

namespace krvault {

// The folder that holds `path`, resolved as the system resolves the path.
IoResult<Dir> open_parent(const std::filesystem::path& path);

// numbered_path and unique_path for names in an open folder; they return the name.
std::string numbered_name_in(const Dir& folder, std::string_view stem, std::string_view extension);
std::string unique_locked_name_in(const Dir& folder, std::string_view name);

Result<SourceFacts> check_source_in(const Dir& folder, const std::string& name);
Result<void> ensure_unchanged_in(const Dir& folder, const std::string& name, const SourceFacts& recorded);

// The temporary file gets a handle of its own on the folder.
Result<TempFile> create_temp_in(const Dir& folder, std::string_view base);
Result<void> link_no_replace_in(const Dir& from_folder, const std::string& from, const Dir& to_folder,
                                const std::string& to);
Result<void> commit_replacement_in(TempFile temp, const Dir& final_folder, const std::string& final_name,
                                   const Dir& source_folder, const std::string& source_name,
                                   const SourceFacts& recorded);

// lock_file and unlock_file; unlock_in returns the plain file's name.
Result<void> lock_in(const Key32& master_key, const Dir& source_folder, const std::string& source_name,
                     const Dir& destination_folder, const std::string& destination_name,
                     const ByteProgress& byte_progress);
Result<std::string> unlock_in(const Key32& master_key, const Dir& folder, const std::string& locked_name);

}  // namespace krvault
