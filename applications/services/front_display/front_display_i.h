/* Inside the front display service: its object and messages. */
#pragma once

#include "front_display.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <led_driver.h>
#include <power.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the requests and the state of the front display service. A client fills a
   FrontDisplayMessage, whose type tells which union member is meant, and the message travels
   through message_queue in FrontDisplaySrv. The service object also keeps its own copy of a frame,
   so a client's buffer is needed only while its request is pending. */
typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageTypeValue;
/* One byte carries the type, so its values must stay within 255. */
typedef uint8_t FrontDisplayMessageType;

typedef struct {
    VelaApiLock api_lock; /* or null */
    FrontDisplayMessageType type;
    /* The members share storage: only the one matching type may be read. */
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    Power* power;
    VelaEventLoop* event_loop;
    VelaEventLoopTimer* transition_timer;
    VelaMessageQueue* message_queue;
    VelaPubSubSubscription* power_subscription;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    bool power_off_pending;
    uint8_t last_frame[LED_DRIVER_FRAME_BYTES];
    uint8_t brightness_override;
    uint8_t brightness_current;
};

#define FRONT_DISPLAY_QUEUE_SLOTS 8
#define FRONT_DISPLAY_FADE_TICKS 16

#ifdef __cplusplus
}
#endif
