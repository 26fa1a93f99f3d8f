/* The scene manager: an application's screens as a stack of scenes from a fixed table. It calls
 * each scene's enter, exit and event handlers at the right moments, owns one zero-filled data
 * block per scene (kept between visits, for the manager's whole life) and forwards custom events
 * to the scene on top. It draws nothing and takes no lock: one thread at a time may use a manager,
 * and handlers that touch the GUI take the GUI lock themselves.
 * Misuse crashes through vela_check: a null manager, table or id list, a zero count, a scene id
 * at or above the table's count (after the earlier ids of a list were pushed), and the data block
 * of a scene that is not the current one. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What scene_manager_get_current_scene_id answers with an empty stack. */
#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFU

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventTypeValue;
typedef uint8_t SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/* Returns whether the scene consumed the event. */
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /* 0: the scene has no data block */
} Scene;

/* The application's table, indexed by scene id: a SceneArray* points at its first row. */
typedef const Scene* const SceneArray;

/* A scene's private data block: data_size bytes, zero-filled at allocation. */
typedef void SceneData;

typedef struct SceneManager SceneManager;

/* Allocates the data blocks and an empty stack; calls no handler. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
/* Exits the current scene, if any, then frees the data blocks and the manager. */
void scene_manager_free(SceneManager* manager);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
/* Exits the current scene, pushes the ids in list order and enters only the new top. */
void scene_manager_next_scenes(
    SceneManager* manager, const uint32_t* scene_ids, size_t scene_ids_count);
/* False with an empty stack (nothing called); otherwise exits the top, replaces it by scene_id
 * and enters it. The depth stays. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

/* The current scene's answer to a custom event; false with an empty stack. */
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);

/* SCENE_MANAGER_NO_SCENE with an empty stack. */
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
/* Null with an empty stack. */
const Scene* scene_manager_get_current_scene(const SceneManager* manager);
/* The data block of the current scene (null when its data_size is 0). */
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
