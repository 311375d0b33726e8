#include "platform.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<Backend*> overrideBackend{nullptr};
}

Backend& backend()
{
    Backend* b = overrideBackend.load(std::memory_order_acquire);
    return b ? *b : nativeBackend();
}

Backend* setBackend(Backend* replacement)
{
    return overrideBackend.exchange(replacement, std::memory_order_acq_rel);
}

} // namespace platform
