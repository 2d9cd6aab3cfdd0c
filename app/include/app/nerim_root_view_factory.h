#pragma once

#include <app/nerim_app_services.h>

namespace nerim {

// The root view the program's window shows; empty until the host screens provide one, and the
// window shows its empty surface meanwhile.
NerimRootViewFactory nerimRootViewFactory();

} // namespace nerim
