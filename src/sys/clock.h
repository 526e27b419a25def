// The local clock: the date and time now, and its text form. Callers use localNow and
// formatTime.
#pragma once

#include <ctime>
#include <string>

namespace tarnwick::sys {

// The local date and time now, in the environment's time zone.
std::tm localNow();

// strftime of a local time.
std::string formatTime(const std::tm& time, const char* pattern);

}  // namespace tarnwick::sys
