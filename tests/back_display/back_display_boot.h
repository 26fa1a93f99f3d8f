// Booting the simulated device with the back display service (and nothing else of the
// product's services) for the tests of this folder.
#pragma once

#include <back_display_i.h>
#include <vela_test.h>

#include <functional>
#include <map>
#include <string>

namespace back_display_test {

// The hardware bring-up, then body on the "Test" thread. With `service` the back display
// service is started first and body gets its record; without, body gets null and the panel is
// reached through the driver.
vela_test::Result boot(
    std::function<void(BackDisplaySrv*)> body,
    std::map<std::string, std::string> settings = {},
    bool service = true,
    std::string frames_dir = {});

} // namespace back_display_test
