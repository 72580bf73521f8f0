// A network test's own time limit for every wait (net/netsys.h), put back
// to the normal limit when the test's scope ends, whatever way it ends.
//
//     ScopedTimeLimit limit(1000);  // a silent peer fails within a second
#ifndef VANTOR_TESTS_NET_TIME_LIMIT_H
#define VANTOR_TESTS_NET_TIME_LIMIT_H

#include "net/netsys.h"

class ScopedTimeLimit {
public:
    explicit ScopedTimeLimit(int milliseconds) { NetSys_SetTimeLimitForTest(milliseconds); }
    ~ScopedTimeLimit() { NetSys_SetTimeLimitForTest(0); }
    ScopedTimeLimit(const ScopedTimeLimit&) = delete;
    ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;
};

#endif
