/*
 * Looks its message up once, at construction, through the localization it is given.
 */
#include <core/text/nerim_localization.h>
#include <ui/model/nerim_timed_out_error.h>

namespace nerim {

NerimTimedOutError::NerimTimedOutError(const NerimLocalization& localization)
    : text_(localization.text("请求超时。")) {}

} // namespace nerim
