// Poisoning memory for AddressSanitizer in the tests that build freed or
// dead records on purpose; no-ops in other builds.
#ifndef QX_ASAN_H
#define QX_ASAN_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QX_ASAN 1
#endif
#ifdef QX_ASAN
#include <sanitizer/asan_interface.h>
#define QX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QX_POISON(p, n) ((void)(p), (void)(n))
#define QX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#endif
