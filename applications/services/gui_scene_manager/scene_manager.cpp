#include "scene_manager_i.h"

#include <core/check.h>
#include <core/memmgr.h>

namespace {

void stack_push(SceneIdStack* stack, uint32_t id) {
    if (stack->count == stack->capacity) {
        stack->capacity = stack->capacity ? stack->capacity * 2 : 4;
        stack->ids = (uint32_t*)realloc(stack->ids, stack->capacity * sizeof(uint32_t));
    }
    stack->ids[stack->count++] = id;
}

bool stack_empty(const SceneIdStack* stack) {
    return stack->count == 0;
}

uint32_t stack_top(const SceneIdStack* stack) {
    return stack->ids[stack->count - 1];
}

const Scene* scene_of(const SceneManager* manager, uint32_t id) {
    return manager->scenes[id];
}

void exit_current(SceneManager* manager) {
    if (!stack_empty(&manager->scene_id_stack))
        scene_of(manager, stack_top(&manager->scene_id_stack))->exit_callback(manager->context);
}

void enter_current(SceneManager* manager) {
    scene_of(manager, stack_top(&manager->scene_id_stack))->enter_callback(manager->context);
}

} // namespace

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    vela_check(scenes);
    vela_check(scene_count > 0);
    SceneManager* manager = (SceneManager*)malloc(sizeof(SceneManager));
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = (SceneData**)malloc(scene_count * sizeof(SceneData*));
    for (uint32_t i = 0; i < scene_count; i++) {
        const size_t size = scenes[i]->data_size;
        manager->scene_data[i] = size ? malloc(size) : NULL; // the heap zero-fills new blocks
    }
    manager->scene_id_stack = SceneIdStack{NULL, 0, 0};
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    vela_check(manager);
    exit_current(manager);
    free(manager->scene_id_stack.ids);
    for (uint32_t i = 0; i < manager->scene_count; i++)
        free(manager->scene_data[i]);
    free(manager->scene_data);
    free(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

void scene_manager_next_scenes(
    SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count) {
    vela_check(manager);
    vela_check(scene_ids);
    vela_check(scene_ids_count > 0);
    exit_current(manager);
    for (size_t i = 0; i < scene_ids_count; i++) {
        vela_check(scene_ids[i] < manager->scene_count);
        stack_push(&manager->scene_id_stack, scene_ids[i]);
    }
    enter_current(manager);
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    vela_check(manager);
    vela_check(scene_id < manager->scene_count);
    SceneIdStack* stack = &manager->scene_id_stack;
    if (stack_empty(stack))
        return false;
    exit_current(manager);
    stack->ids[stack->count - 1] = scene_id;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    vela_check(manager);
    if (stack_empty(&manager->scene_id_stack))
        return false;
    const SceneManagerEvent event = {SceneManagerEventTypeCustom, custom_event};
    return scene_of(manager, stack_top(&manager->scene_id_stack))
        ->event_callback(&event, manager->context);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    vela_check(manager);
    if (stack_empty(&manager->scene_id_stack))
        return SCENE_MANAGER_NO_SCENE;
    return stack_top(&manager->scene_id_stack);
}

const Scene* scene_manager_get_current_scene(const SceneManager* manager) {
    vela_check(manager);
    if (stack_empty(&manager->scene_id_stack))
        return NULL;
    return scene_of(manager, stack_top(&manager->scene_id_stack));
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    vela_check(manager);
    vela_check(scene_manager_get_current_scene_id(manager) == scene_id);
    return manager->scene_data[scene_id];
}
