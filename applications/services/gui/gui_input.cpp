// Input dispatch: each event walks the layers System, Top, Main, Bottom; within a layer every
// widget child of its roots (front, then back) hears it, then, if none consumed it, the layer's
// callbacks. The first layer that consumed it ends the walk; an event nobody takes is dropped.
#include "gui_i.h"

#include <core/check.h>
#include <core/memmgr.h>

namespace {

bool feed_widgets(const GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (uint8_t id = 0; id < GuiDisplayIdMax; id++) {
        lv_obj_t* root = layer->root_objs[id];
        for (uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, (int32_t)i);
            if (lv_obj_has_class(child, &widget_lvgl_class) &&
                widget_input(reinterpret_cast<Widget*>(child), event))
                consumed = true;
        }
    }
    return consumed;
}

bool feed_callbacks(const GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for (const GuiInputItem* item = layer->input_list; item; item = item->next)
        if (item->callback(event, item->context))
            consumed = true;
    return consumed;
}

void dispatch(Gui* gui, const InputEvent* event) {
    for (uint8_t l = 0; l < GuiLayerIdMax; l++) {
        const GuiLayer* layer = &gui->layers[l];
        if (feed_widgets(layer, event) || feed_callbacks(layer, event))
            return;
    }
}

} // namespace

void gui_input_handle(VelaEventLoopObject* object, void* context) {
    vela_check(context);
    Gui* gui = static_cast<Gui*>(context);
    vela_check(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while (vela_message_queue_get(gui->input_queue, &event, 0) == VelaStatusOk)
        dispatch(gui, &event);
    lv_unlock();
}

extern "C" {

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vela_check(layer);
    vela_check(callback);
    auto* item = static_cast<GuiInputItem*>(malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->next = nullptr;
    GuiInputItem** link = &layer->input_list;
    while (*link)
        link = &(*link)->next;
    *link = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vela_check(layer);
    for (GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        if ((*link)->callback == callback) {
            GuiInputItem* item = *link;
            *link = item->next;
            free(item);
            return;
        }
    }
}

} // extern "C"
