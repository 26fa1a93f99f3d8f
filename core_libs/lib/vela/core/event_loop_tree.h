/* Ordered map from an address to a pointer, as a B+ tree: the event loop's index of its
 * subscriptions (private to the event loop). Not thread-safe: one owner thread uses it, never
 * inside a critical section when inserting or removing (nodes come from the heap). Null values
 * are not stored (null means absent). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelaEventLoopTreeNode VelaEventLoopTreeNode;

/* All zero is an empty tree. */
typedef struct {
    VelaEventLoopTreeNode* root;
    size_t size;
} VelaEventLoopTree;

/* False, and nothing changed, when key is present already. value must be non-null. */
bool vela_event_loop_tree_insert(VelaEventLoopTree* tree, uintptr_t key, void* value);
/* The value of key, or null. */
void* vela_event_loop_tree_get(const VelaEventLoopTree* tree, uintptr_t key);
/* Removes key; returns its value, or null when absent. */
void* vela_event_loop_tree_remove(VelaEventLoopTree* tree, uintptr_t key);
size_t vela_event_loop_tree_size(const VelaEventLoopTree* tree);
/* Releases every node (not the values); the tree is empty afterwards. */
void vela_event_loop_tree_clear(VelaEventLoopTree* tree);

typedef void (*VelaEventLoopTreeVisitor)(uintptr_t key, void* value, void* context);
/* Calls visitor for every entry in ascending key order (along the leaf chain). */
void vela_event_loop_tree_for_each(
    const VelaEventLoopTree* tree, VelaEventLoopTreeVisitor visitor, void* context);
/* Checks the structure (sorted keys, separators, fill of nodes, equal leaf depth, leaf chain,
 * size); returns the height (0 for an empty tree) or -1 when broken. */
int vela_event_loop_tree_validate(const VelaEventLoopTree* tree);

#ifdef __cplusplus
}
#endif
