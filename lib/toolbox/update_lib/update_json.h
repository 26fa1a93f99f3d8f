/* The JSON library's allocations go to the firmware heap: call before any cJSON use. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void update_json_init(void);

#ifdef __cplusplus
}
#endif
