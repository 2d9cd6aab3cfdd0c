/*
 * Walks the libraries loaded in the process, collects those whose path marks them as Mesa or LLVM,
 * and reopens each with a flag that forbids unloading.
 */
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include <support/gl_drivers.h>

namespace nerim::test {

void keepGlDriversLoaded() {
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (path.find("/dri/") != std::string::npos ||
                path.find("libgallium") != std::string::npos ||
                path.find("libGLX_mesa") != std::string::npos ||
                path.find("libLLVM") != std::string::npos) {
                static_cast<std::vector<std::string>*>(data)->push_back(path);
            }
            // Zero lets the walk go on; any other value would end it at this library.
            return 0;
        },
        &paths);
    // RTLD_NOLOAD only finds a library that is already loaded, so nothing new comes in.
    for (const std::string& path : paths) {
        // The reference is kept on purpose: the library stays for the process's life.
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace nerim::test
