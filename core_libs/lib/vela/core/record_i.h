/* Inside the record registry: the table and its entries. */
#pragma once

#include <core/event_flag.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VelaRecordFlagReady = 1,    /* data published */
    VelaRecordFlagReleased = 2, /* last pending holder gone */
};

typedef struct {
    VelaThreadId owner; /* creator; null until created */
    VelaEventFlag* flags;
    void* data;             /* null until created */
    uint16_t holders_count; /* successful opens not yet closed */
    uint16_t pending_count; /* holders that must close before a removal; closes use these first */
    uint16_t waiting_count; /* threads inside an open of this name */
} VelaRecordData;

typedef struct {
    char* key;             /* copied by the map */
    VelaRecordData* value; /* own allocation: stays put when the map grows */
} VelaRecordEntry;

typedef struct {
    VelaMutex* mutex;
    VelaRecordEntry* records; /* stb_ds string hash map */
} VelaRecord;

#ifdef __cplusplus
}
#endif
