/*
 * Makes a private temporary folder that lives as long as its object, and creates SSH keys inside
 * such a folder by running ssh-keygen.
 */
#include <cstdlib>
#include <stdexcept>

#include <support/run_command.h>
#include <support/scratch_folder.h>

namespace nerim::test {

ScratchFolder::ScratchFolder(std::string_view prefix) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset and an empty variable both fall back to the system's temporary folder.
    const std::filesystem::path base = runtime != nullptr && *runtime != '\0'
                                           ? std::filesystem::path(runtime)
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // The Xs are replaced in place, so pattern then holds the real name. On failure path_ is left
    // alone.
    if (::mkdtemp(pattern.data()) != nullptr) { // mkdtemp makes it 0700
        path_ = pattern;
    }
}

ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        // A test may have taken the owner's rights away from the folder itself.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        // The error_code overload reports a failed removal without throwing filesystem_error out
        // of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
}

std::filesystem::path sshKeygen(const ScratchFolder& folder, const std::string& name,
                                const std::vector<std::string>& extra, const std::string& comment) {
    auto path = folder / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", comment};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-f");
    argv.push_back(path.string());
    const auto result = runCommand(argv);
    // The output includes stderr, so the exception carries ssh-keygen's own message.
    if (result.exitCode != 0) {
        throw std::runtime_error("ssh-keygen failed: " + result.output);
    }
    return path;
}

} // namespace nerim::test
