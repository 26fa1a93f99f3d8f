/* Publish/subscribe hub: a publisher calls every subscriber's callback synchronously, on the
 * publisher's own thread, most recent subscriber first, with a pointer that is only valid during
 * the call. Any thread, never an interrupt (the hub's mutex refuses interrupts: crash).
 * Callbacks run with the hub's mutex held, so a callback must not subscribe, unsubscribe or
 * publish on the same hub (crash). A null hub or callback, and unsubscribing a handle that is not
 * subscribed to the hub, crash. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaPubSub VelaPubSub;
typedef struct VelaPubSubSubscription VelaPubSubSubscription;

typedef void (*VelaPubSubCallback)(const void* message, void* context);

VelaPubSub* vela_pubsub_alloc(void);
/* No subscriptions left. */
void vela_pubsub_free(VelaPubSub* pubsub);
/* The returned handle identifies the subscription for vela_pubsub_unsubscribe. */
VelaPubSubSubscription*
vela_pubsub_subscribe(VelaPubSub* pubsub, VelaPubSubCallback callback, void* context);
void vela_pubsub_unsubscribe(VelaPubSub* pubsub, VelaPubSubSubscription* subscription);
void vela_pubsub_publish(VelaPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
