// The platform's rectangle, in its own member order (left, top, right,
// bottom), used where the engine hands rectangles to the display: the
// frame's source area and where it lands on the screen.
#ifndef VANTOR_ENGINE_KTRECT_H
#define VANTOR_ENGINE_KTRECT_H

#include <cstdint>

struct KtRECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

inline bool operator==(const KtRECT& a, const KtRECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

#endif
