// The GUI service's start-up, its two toolkit displays and their frame hand-over, the layer
// roots and the lock.
#include "gui_i.h"
#include "gui_theme.h"

#include <back_display.h>
#include <front_display.h>
#include <gui_image_decoder.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <power.h>

namespace {

// Brings the toolkit up and drives it from one event loop. gui_alloc creates the loop, the
// toolkit, both displays and then the layer roots, and publishes the record last; gui_srv then
// runs the loop. Each tick lets the toolkit run its timers and redraw, which ends in a flush
// callback that passes the display's single buffer to its display service. The tick needs no lock
// call, as the toolkit's timer handler takes the lock itself, while clients on other threads use
// gui_lock.
void timer_tick(void*) {
    lv_timer_periodic_handler();
}

// The pointer set in display_init leads into the Gui struct itself, so that struct must stay in
// place as long as the displays exist.
GuiDisplay* gui_display_of(lv_display_t* display) {
    return static_cast<GuiDisplay*>(lv_display_get_user_data(display));
}

void front_flush(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* d = gui_display_of(display);
    // In direct mode with one full-size buffer the toolkit passes the start of that buffer,
    // whatever area changed. The area is therefore ignored and the whole frame handed over.
    vela_check(px_map == d->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(d->driver), d->draw_buffer);
    // From here the toolkit may render into the same buffer again, so front_display_draw must be
    // done with it by the time it returns.
    lv_display_flush_ready(display);
}

void back_flush(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* d = gui_display_of(display);
    vela_check(px_map == d->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(d->driver), d->draw_buffer);
    lv_display_flush_ready(display);
}

// The theme has styled the object already; a widget's class adds its own look per display.
void on_object_created(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_target(e);
    if (lv_obj_has_class(obj, &widget_lvgl_class))
        widget_style(reinterpret_cast<Widget*>(obj), (uint8_t)(uintptr_t)lv_event_get_user_data(e));
}

// Passed as a temporary: display_init uses the values during the call and keeps no pointer to the
// struct.
struct DisplaySetup {
    GuiDisplayId id;
    int32_t width;
    int32_t height;
    lv_color_format_t format;
    const char* record;
    lv_display_flush_cb_t flush;
    lv_theme_t* (*theme)(lv_display_t*);
};

void display_init(Gui* gui, const DisplaySetup& s) {
    GuiDisplay* d = &gui->displays[s.id];
    // One full frame: the front needs 72 x 16 x 3 = 3456 bytes.
    uint32_t size = (uint32_t)s.width * (uint32_t)s.height * lv_color_format_get_size(s.format);
    d->draw_buffer = static_cast<uint8_t*>(malloc(size));
    d->lv_display = lv_display_create(s.width, s.height);
    d->driver = vela_record_open(s.record);
    lv_display_set_user_data(d->lv_display, d);
    lv_display_set_flush_cb(d->lv_display, s.flush);
    // Set before the buffers, because the toolkit works out their line stride from the colour
    // format.
    lv_display_set_color_format(d->lv_display, s.format);
    lv_display_set_buffers(
        d->lv_display, d->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(d->lv_display, s.theme(d->lv_display));
    // The display id itself travels as the event's user data, so nothing has to be kept alive for
    // it.
    lv_display_add_event_cb(
        d->lv_display, on_object_created, LV_EVENT_CREATE, (void*)(uintptr_t)s.id);
}

// Needs the display to exist already. For the back display's Main layer each call creates a new
// object, so it is to be called once per layer and display.
lv_obj_t* root_of(Gui* gui, GuiLayerId layer, GuiDisplayId id) {
    lv_display_t* display = gui->displays[id].lv_display;
    switch (layer) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(display);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(display);
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(display);
        if (id == GuiDisplayIdFront)
            return screen;
        // The back display's right-most columns stay outside the Main layer.
        lv_obj_t* main = lv_obj_create(screen);
        lv_obj_set_size(
            main,
            lv_display_get_horizontal_resolution(display) - GUI_BACK_MAIN_RIGHT_MARGIN,
            lv_display_get_vertical_resolution(display));
        return main;
    }
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(display);
    default:
        vela_crash("Gui: no root for this layer");
    }
}

void layers_init(Gui* gui) {
    for (uint8_t layer = 0; layer < GuiLayerIdMax; layer++) {
        for (uint8_t id = 0; id < GuiDisplayIdMax; id++) {
            vela_check(gui->layers[layer].root_objs[id] == nullptr);
            lv_obj_t* root = root_of(gui, layer, id);
            // Toolkit objects scroll by default; without this, a widget reaching past the edge
            // could make a whole layer scroll.
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            gui->layers[layer].root_objs[id] = root;
        }
        gui->layers[layer].input_list = nullptr;
    }
}

} // namespace

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(malloc(sizeof(Gui)));
    gui->power = static_cast<Power*>(vela_record_open(RECORD_POWER));

    gui->event_loop = vela_event_loop_alloc();
    gui->input_queue = vela_message_queue_alloc(GUI_INPUT_QUEUE_LENGTH, sizeof(InputEvent));
    // Subscribed this early without harm: the handlers run only once gui_srv enters the loop,
    // after everything below is done.
    vela_event_loop_subscribe_message_queue(
        gui->event_loop, gui->input_queue, VelaEventLoopEventIn, gui_input_handle, gui);
    vela_event_loop_tick_set(gui->event_loop, GUI_TIMER_TICKS, timer_tick, gui);

    // Has to precede every other toolkit call, including the drive registration.
    lv_init();
    lv_bin_decoder_init();
    gui_fs_register();
    lv_tick_set_cb(vela_get_tick);
    lv_delay_set_cb(vela_delay_ms);
    lv_log_register_print_cb(gui_log_print);

    display_init(
        gui,
        {GuiDisplayIdFront,
         GUI_FRONT_WIDTH,
         GUI_FRONT_HEIGHT,
         LV_COLOR_FORMAT_RGB888,
         RECORD_FRONT_DISPLAY,
         front_flush,
         lv_theme_front_alloc});
    display_init(
        gui,
        {GuiDisplayIdBack,
         (int32_t)back_display_get_width(),
         (int32_t)back_display_get_height(),
         LV_COLOR_FORMAT_L8,
         RECORD_BACK_DISPLAY,
         back_flush,
         lv_theme_back_alloc});

    // Comes after both displays, since root_of takes each root from an existing display.
    layers_init(gui);
    vela_thread_set_current_priority(VelaThreadPriorityHigh);
    // Published last, so a client that opens the record finds all layer roots in place.
    vela_record_create(RECORD_GUI, gui);
    return gui;
}

extern "C" {

int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    vela_event_loop_run(gui->event_loop);
    return 0;
}

// Input callbacks must not call this: gui_input_handle already holds the same lock while it
// dispatches events.
void gui_lock(Gui* gui) {
    vela_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vela_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    vela_check(gui);
    vela_check(layer < GuiLayerIdMax);
    // Points into the Gui struct; the caller must not free it.
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    vela_check(layer);
    vela_check(display < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display]);
}

} // extern "C"
