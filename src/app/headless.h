// The headless mode: the whole job of the send or the wait button without a window. What a
// user would see goes to standard error.
#pragma once

#include "app/command_line.h"

namespace wp {

// Runs the job (AppInit already done); returns the exit code.
int RunHeadless(const CommandLine& cl);

}  // namespace wp
