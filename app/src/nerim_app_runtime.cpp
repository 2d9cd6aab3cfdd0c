/*
 * Members are built in declaration order, so the application receives references to finished
 * objects.
 */
#include <app/nerim_app_runtime.h>

namespace nerim {

NerimAppRuntime::NerimAppRuntime(const std::filesystem::path& defaultsFile, NerimAppOptions options)
    : defaults_(defaultsFile),
      app_(NerimAppContexts{gui_, core_, blocking_, defaults_}, std::move(options)) {}

} // namespace nerim
