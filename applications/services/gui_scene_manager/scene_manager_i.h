// The scene manager's record (scene_manager.h).
#pragma once

#include "scene_manager.h"

/* Scene ids used as a stack: the last element is the current scene. */
typedef struct {
    uint32_t* ids;
    size_t count;
    size_t capacity;
} SceneIdStack;

struct SceneManager {
    const SceneArray* scenes; /* not owned */
    SceneData** scene_data;   /* scene_count entries; null where data_size is 0 */
    uint32_t scene_count;
    SceneIdStack scene_id_stack;
    void* context;
};
