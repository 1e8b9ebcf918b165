#pragma once
// Named moments between the steps of a backup, restore, CSV export and CSV import. A test sets a
// hook that runs at each of them and may throw (to fail the run there) or end the process (to
// stand for a crash there); without a hook the moments cost nothing.

#include <functional>

// What runs at each step: it receives the step's name, such as "restore.store-moved-aside".
using TransferStepHook = std::function<void(const char* step)>;

// Replaces the hook; an empty function removes it. For tests.
void set_transfer_step_hook(TransferStepHook hook);

// Marks that the run has reached the named step: calls the hook when one is set.
void transfer_step(const char* step);
