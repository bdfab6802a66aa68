// The program's modules include each other downwards only, and a feature reaches another through
// its faces: "<feature>/<feature>.hpp" and, for command files and the command table,
// "<feature>/commands.hpp". Read from the source tree, so a new file is held to the rule without
// a change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = KELVARIS_SOURCE_DIR;

// What each module below the features may include besides itself. Features may include all of
// these; the composition root (app) may include everything.
const std::map<std::string, std::set<std::string>> kBelowFeatures = {
    {"base", {}},
    {"crypto", {"base"}},
    {"krvault", {"base", "crypto"}},
    {"platform", {"base", "crypto", "krvault"}},
    {"shell", {"base", "crypto", "platform"}},
    {"core", {"base", "crypto", "krvault", "platform", "shell"}},
    {"commands", {"base", "crypto", "krvault", "platform", "shell", "core"}},
};

struct Include {
    std::string file;    // relative to the source tree
    std::string module;  // the folder the including file is in, under src/ or krvault
    std::string target;  // what the line names, e.g. "face/enrolment.hpp"
};

std::string first_part(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// The program's own includes ("folder/…") of every source file under src/ and of krvault.
std::vector<Include> program_includes() {
    std::vector<Include> found;
    auto read_tree = [&](const fs::path& root, const std::string& fixed_module) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
            const std::string relative = fs::relative(entry.path(), kSourceDir).generic_string();
            const std::string module = fixed_module.empty()
                                           ? first_part(fs::relative(entry.path(), root).generic_string())
                                           : fixed_module;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                constexpr std::string_view kStart = "#include \"";
                if (!line.starts_with(kStart)) continue;
                const auto end = line.find('"', kStart.size());
                const std::string target = line.substr(kStart.size(), end - kStart.size());
                if (target.find('/') == std::string::npos) continue;  // a file beside it
                found.push_back({relative, module, target});
            }
        }
    };
    read_tree(kSourceDir / "src", "");
    // The library itself; its tests stand on the test support like every test.
    read_tree(kSourceDir / "krvault" / "include", "krvault");
    read_tree(kSourceDir / "krvault" / "src", "krvault");
    return found;
}

std::set<std::string> features() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSourceDir / "src")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !kBelowFeatures.count(name) && name != "app") names.insert(name);
    }
    return names;
}

bool is_command_file(const std::string& file) {
    const std::string name = fs::path(file).filename().string();
    return name == "commands.cpp" || name.ends_with("_commands.cpp") || name == "command_table.cpp";
}

TEST(IncludeRule, TheTreeHasTheModulesTheRuleNames) {
    const auto names = features();
    for (const char* feature : {"face", "protect", "settings", "setup", "unlock"})
        EXPECT_TRUE(names.count(feature)) << feature;
    EXPECT_FALSE(program_includes().empty());
}

TEST(IncludeRule, ModulesBelowTheFeaturesIncludeOnlyWhatIsBelowThem) {
    for (const auto& include : program_includes()) {
        const auto allowed = kBelowFeatures.find(include.module);
        if (allowed == kBelowFeatures.end()) continue;
        const std::string target = first_part(include.target);
        EXPECT_TRUE(target == include.module || allowed->second.count(target))
            << include.file << " includes " << include.target;
    }
}

TEST(IncludeRule, AFeatureReachesAnotherOnlyThroughItsFaces) {
    const auto names = features();
    for (const auto& include : program_includes()) {
        const std::string target = first_part(include.target);
        if (!names.count(target) || target == include.module) continue;
        if (!names.count(include.module) && include.module != "app") continue;
        const std::string face = target + "/" + target + ".hpp";
        const std::string commands = target + "/commands.hpp";
        EXPECT_TRUE(include.target == face || (include.target == commands && is_command_file(include.file)))
            << include.file << " includes " << include.target << ": another feature's inner header";
    }
}

// The other features call the vault (the lock sequence, key acceptance, setup, the program); it
// calls none of them, so none of their locks can be taken under its mutex.
TEST(IncludeRule, TheVaultStandsOnTheModulesBelowTheFeaturesAlone) {
    const auto& below = kBelowFeatures.at("commands");
    for (const auto& include : program_includes()) {
        if (include.module != "vault") continue;
        const std::string target = first_part(include.target);
        EXPECT_TRUE(target == "vault" || target == "commands" || below.count(target))
            << include.file << " includes " << include.target;
    }
}

TEST(IncludeRule, NoFeatureFaceIncludesTheDispatcher) {
    for (const auto& include : program_includes()) {
        const std::string name = fs::path(include.file).filename().string();
        if (name != include.module + ".hpp") continue;
        EXPECT_NE(first_part(include.target), "commands") << include.file << " includes " << include.target;
    }
}

}  // namespace
