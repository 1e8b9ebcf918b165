// The hook behind transfer_step: one per process, empty unless a test sets it.
#include "transfer/transfer_faults.h"

#include <utility>

namespace {

TransferStepHook& step_hook() {
    static TransferStepHook hook;
    return hook;
}

} // namespace

void set_transfer_step_hook(TransferStepHook hook) {
    step_hook() = std::move(hook);
}

void transfer_step(const char* step) {
    if (const TransferStepHook& hook = step_hook())
        hook(step);
}
