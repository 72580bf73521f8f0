// Run time is counted in frames of 1/60 second; these are its larger units.
#ifndef VANTOR_COMMON_FRAMES_H
#define VANTOR_COMMON_FRAMES_H

#include <cstdint>

constexpr uint32_t kFramesPerSecond = 60u;
constexpr uint32_t kFramesPerMinute = 60u * kFramesPerSecond;  // 3,600
constexpr uint32_t kFramesPerHour = 60u * kFramesPerMinute;    // 216,000
constexpr uint32_t kFramesPerDay = 24u * kFramesPerHour;       // 5,184,000

#endif
