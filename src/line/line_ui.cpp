/*
 * Routes the line layer's display calls to one replaceable interface, initially silent.
 */
#include "line/line_ui.h"

namespace wp {

namespace {
LineUi silentUi;
// Never null; not owned.
LineUi* currentUi = &silentUi;
}  // namespace

LineUi& Ui() { return *currentUi; }
void SetLineUi(LineUi* ui) { currentUi = ui ? ui : &silentUi; }

}  // namespace wp
