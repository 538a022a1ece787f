/*
 * Turns byte counts into short text and paces how often a count appears; the meter takes the time
 * from its caller and remembers only the first byte and the last showing.
 */
#include "progress.h"

#include <cstdio>

std::string ByteCount(size_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // 999,950 bytes would print as "1000.0 kB": the unit changes where the rounded figure would.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    // 1,200,000 bytes enter as 1200.0 kB and leave after one step as 1.2 MB.
    value /= 1000;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

bool ProgressMeter::Due(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    first_ = now;
    return false;
  }
  if (now - first_ <= delay_) return false;
  if (ever_shown_ && now - shown_ < interval_) return false;
  ever_shown_ = true;
  shown_ = now;
  return true;
}
