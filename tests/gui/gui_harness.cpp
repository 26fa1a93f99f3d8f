/*
 * Stands in for both panels and boots the GUI service against them. The two draw functions copy
 * each buffer they are handed into a global recorder, and the tests read those recorders back
 * through front_frames and back_frames. boot_gui publishes the recorders as records before it
 * starts the service, then hands the opened Gui to the body on the simulated device. The heap
 * figure is stored before the body runs, so the body may already ask for it.
 */
#include "gui_harness.h"

#include <back_display.h>
#include <front_display.h>

#include <core/kernel.h>
#include <core/memmgr_heap.h>
#include <core/record.h>
#include <core/thread.h>
#include <firmware_applications.h>
#include <font_registry.h>

struct FrontDisplaySrv {
    std::vector<gui_test::Frame> frames;
};
struct BackDisplaySrv {
    std::vector<gui_test::Frame> frames;
};

namespace {
FrontDisplaySrv g_front;
BackDisplaySrv g_back;
size_t g_heap_taken = 0;
} // namespace

extern "C" void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    srv->frames.emplace_back(frame_buffer, frame_buffer + gui_test::kFrontFrameBytes);
}

extern "C" void back_display_draw(BackDisplaySrv* srv, const uint8_t* data) {
    srv->frames.emplace_back(data, data + gui_test::kBackFrameBytes);
}

extern "C" uint32_t back_display_get_width(void) {
    return gui_test::kBackWidth;
}

extern "C" uint32_t back_display_get_height(void) {
    return gui_test::kBackHeight;
}

// This suite brings its own services; the image's tables stay empty.
const KestrelInternalApplication KESTREL_SERVICES[1] = {};
const size_t KESTREL_SERVICES_COUNT = 0;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;

namespace gui_test {

const std::vector<Frame>& front_frames() {
    return g_front.frames;
}

const std::vector<Frame>& back_frames() {
    return g_back.frames;
}

vela_test::Result boot_gui(std::function<void(Gui*)> body, const storage_test::BootSpec& spec) {
    return storage_test::boot_storage(spec, [body](Storage*) {
        vela_record_create("front_display", &g_front);
        vela_record_create("back_display", &g_back);
        // the themes take their fonts from the registry, as the image's start-up hook makes it
        font_registry_startup(nullptr);
        static const KestrelInternalApplication gui_row = {
            gui_srv, "Gui", "gui", 8192, KestrelInternalApplicationFlagDefault};
        // Measured after the display records and fonts are set up, so their memory is not charged
        // to the GUI.
        const size_t free_before = xPortGetFreeHeapSize();
        run_service(&gui_row);
        Gui* gui = static_cast<Gui*>(vela_record_open(RECORD_GUI));
        g_heap_taken = free_before - xPortGetFreeHeapSize();
        body(gui);
        vela_record_close(RECORD_GUI);
    });
}

size_t heap_taken_by_start() {
    return g_heap_taken;
}

void wait_for_frames(Gui* gui) {
    (void)gui;
    // Counts are taken on entry, so frames recorded earlier do not satisfy the wait. Both displays
    // must add one: a new front frame alone keeps the loop going.
    const size_t front = g_front.frames.size(), back = g_back.frames.size();
    for (int i = 0; i < 1000; i++) {
        if (g_front.frames.size() > front && g_back.frames.size() > back)
            return;
        vela_delay_ms(1);
    }
    ADD_FAILURE() << "no new frame within 1 s of device time";
}

} // namespace gui_test
