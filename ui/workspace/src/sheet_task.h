#pragma once

#include <ui/workspace/nerim_sheet_context.h>

namespace nerim::sheet {

// Starts `action` as a task of its own on the GUI executor. The task holds its own copy of
// the action, so it runs to its end even when the sheet that started it is gone; nothing keeps
// or cancels it, and a failure ends it silently (the models report their own failures).
void startTask(GuiExecutor gui, NerimSheetAction action);

} // namespace nerim::sheet
