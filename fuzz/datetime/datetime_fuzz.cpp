// Calendar conversion over any timestamp from 1970 to 9999 and any date field values: a timestamp
// survives the trip to a date and back, and a date the validator accepts survives the trip to a
// timestamp and back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    uint64_t raw;
    std::memcpy(&raw, data, sizeof raw);
    const int64_t last = 253402300799; // 9999-12-31 23:59:59
    int64_t timestamp = static_cast<int64_t>(raw % static_cast<uint64_t>(last + 1));
    DateTime dt = datetime_timestamp_to_datetime(timestamp);
    if (!datetime_validate_datetime(&dt) || datetime_datetime_to_timestamp(&dt) != timestamp)
        std::abort();
    if (size < 15)
        return 0;
    DateTime in{};
    in.date.year = static_cast<uint16_t>(1970 + (data[8] | data[9] << 8) % 8030);
    in.date.month = data[10];
    in.date.dayofmonth = data[11];
    in.time.hour = data[12];
    in.time.minute = data[13];
    in.time.second = data[14];
    if (!datetime_validate_datetime(&in))
        return 0;
    DateTime back = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&in));
    if (back.date.year != in.date.year || back.date.month != in.date.month ||
        back.date.dayofmonth != in.date.dayofmonth || back.time.hour != in.time.hour ||
        back.time.minute != in.time.minute || back.time.second != in.time.second)
        std::abort();
    return 0;
}
