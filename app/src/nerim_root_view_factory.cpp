#include <app/nerim_root_view_factory.h>

namespace nerim {

NerimRootViewFactory nerimRootViewFactory() {
    return {};
}

} // namespace nerim
