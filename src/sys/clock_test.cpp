// The local clock: the environment's time zone, and the text forms the tool writes.
#include "sys/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tarnwick::sys {
namespace {

// Sets TZ for the scope and gives the previous value back after.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
            hadOne_ = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (hadOne_) {
            ::setenv("TZ", previous_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::string previous_;
    bool hadOne_ = false;
};

TEST(Clock, LocalNowIsTheWallClockOfTheEnvironmentsTimeZone) {
    struct Case {
        const char* zone;
        long offset;  // seconds east of UTC
    } cases[] = {{"UTC0", 0}, {"XYZ-5:30", 5 * 3600 + 30 * 60}, {"ABC10", -10 * 3600}};
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        std::time_t before = std::time(nullptr);
        std::tm local = localNow();
        std::time_t after = std::time(nullptr);
        // The local fields read as if they were UTC are the moment shifted by the offset.
        std::time_t shifted = ::timegm(&local);
        EXPECT_GE(shifted, before + c.offset) << c.zone;
        EXPECT_LE(shifted, after + c.offset) << c.zone;
    }
}

TEST(Clock, FormatTimeWritesThePattern) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    EXPECT_EQ(formatTime(time, "%Y/%m/%d %H:%M:%S "), "2024/03/05 07:08:09 ");
    EXPECT_EQ(formatTime(time, "%Y-%m-%d"), "2024-03-05");
    EXPECT_EQ(formatTime(time, ""), "");
}

}  // namespace
}  // namespace tarnwick::sys
