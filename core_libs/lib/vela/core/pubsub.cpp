/*
 * Keeps a singly linked list of callbacks behind one mutex and calls them in turn for a published
 * message. Subscribe puts a node at the head and returns the address inside it as the handle,
 * which unsubscribe looks for in the list. The mutex stays held while callbacks run, so the list
 * cannot change during a publish. The hub must be empty before it is freed.
 */
#include <core/pubsub.h>

#include <core/check.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <stdlib.h>

struct VelaPubSubSubscription {
    VelaPubSubCallback callback;
    void* callback_context;
};

/* A list node; its address is the subscription's handle. */
typedef struct VelaPubSubItem {
    VelaPubSubSubscription subscription;
    struct VelaPubSubItem* next;
} VelaPubSubItem;

struct VelaPubSub {
    VelaPubSubItem* items;
    VelaMutex* mutex;
};

namespace {

// The hub's mutex is not recursive: taking it again from one of its own callbacks would block
// that thread for ever, so that misuse crashes instead.
void lock(VelaPubSub* pubsub) {
    // Another thread's ownership may change right after this read, but only the current thread can
    // make itself the owner, so a match here is reliable.
    const VelaThreadId owner = vela_mutex_get_owner(pubsub->mutex);
    vela_check(owner == NULL || owner != vela_thread_get_current_id());
    vela_check(vela_mutex_acquire(pubsub->mutex, VelaWaitForever) == VelaStatusOk);
}

void unlock(VelaPubSub* pubsub) {
    vela_check(vela_mutex_release(pubsub->mutex) == VelaStatusOk);
}

} // namespace

VelaPubSub* vela_pubsub_alloc(void) {
    VelaPubSub* pubsub = static_cast<VelaPubSub*>(calloc(1, sizeof(VelaPubSub)));
    pubsub->mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    return pubsub;
}

void vela_pubsub_free(VelaPubSub* pubsub) {
    vela_check(pubsub);
    // Read without the lock: the caller must make sure that no other thread still uses the hub.
    vela_check(pubsub->items == NULL);
    vela_mutex_free(pubsub->mutex);
    free(pubsub);
}

VelaPubSubSubscription*
vela_pubsub_subscribe(VelaPubSub* pubsub, VelaPubSubCallback callback, void* context) {
    vela_check(pubsub);
    vela_check(callback);
    lock(pubsub);
    VelaPubSubItem* item = static_cast<VelaPubSubItem*>(calloc(1, sizeof(VelaPubSubItem)));
    item->subscription.callback = callback;
    item->subscription.callback_context = context;
    // The node is filled in and linked under the lock, so a publish sees it complete or not at
    // all.
    item->next = pubsub->items;
    pubsub->items = item;
    unlock(pubsub);
    return &item->subscription;
}

void vela_pubsub_unsubscribe(VelaPubSub* pubsub, VelaPubSubSubscription* subscription) {
    vela_check(pubsub);
    vela_check(subscription);
    lock(pubsub);
    bool found = false;
    // Walks the links rather than the nodes, so the head needs no special case. In A, B, C,
    // removing B stops at A's next field and sets it to C; removing A stops at the items field and
    // sets it to B.
    for (VelaPubSubItem** link = &pubsub->items; *link; link = &(*link)->next) {
        if (&(*link)->subscription == subscription) {
            VelaPubSubItem* item = *link;
            *link = item->next;
            free(item);
            found = true;
            break;
        }
    }
    unlock(pubsub);
    // The handle is only compared, not dereferenced, so an unknown one reaches this check and
    // crashes here.
    vela_check(found);
}

void vela_pubsub_publish(VelaPubSub* pubsub, void* message) {
    vela_check(pubsub);
    lock(pubsub);
    // A slow callback holds up other publishers and subscribers of the hub. In return, once
    // unsubscribe has returned, its callback is no longer running and its context may be released.
    for (VelaPubSubItem* item = pubsub->items; item; item = item->next) {
        item->subscription.callback(message, item->subscription.callback_context);
    }
    unlock(pubsub);
}
