// Whether this build runs under ThreadSanitizer, which slows every frame
// several times over: tests that time real frames against the real clock
// mean nothing there and step aside.
#ifndef VANTOR_TESTS_THREAD_SANITIZER_H
#define VANTOR_TESTS_THREAD_SANITIZER_H

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

#define SKIP_UNDER_THREAD_SANITIZER()                                                     \
    do {                                                                                  \
        if (kUnderThreadSanitizer) GTEST_SKIP() << "timed against the real clock";        \
    } while (0)

#endif
