#pragma once

// The search hands the module images to pool threads and gets their results back through Qt's
// thread pool and futures. Debian's Qt is not built with ThreadSanitizer, so those hand-offs are
// invisible to it; under ThreadSanitizer the search marks them itself. Elsewhere these do nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void HandOff(const void* token)
{
    __tsan_release(const_cast<void*>(token));
}
inline void TakeOver(const void* token)
{
    __tsan_acquire(const_cast<void*>(token));
}
#else
inline void HandOff(const void*) {}
inline void TakeOver(const void*) {}
#endif
