/*
 * Maps integer keys to pointers in a B+ tree: values live in the leaves, inner nodes hold
 * separators that steer the search, and the leaves are chained left to right for ordered visits.
 * Inserting and removing recurse down to a leaf and repair nodes on the way back up, by splitting
 * full ones or refilling those below the minimum. Only the public functions replace the root, so
 * the tree grows and shrinks at the top and all leaves stay at the same depth. Stored values must
 * be non-null, because null is the answer for an absent key.
 */
#include "event_loop_tree.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Small nodes: a loop rarely has more than a handful of subscriptions, and a node must stay
// cheap on the heap. Every node but the root holds at least half of the maximum.
constexpr uint8_t kMaxKeys = 8;
// Half of 8 is 4, which both operations respect: splitting 9 entries leaves 4 and 5, and merging a
// node of 3 with one of 4 gives 7, or 8 in an inner node that also takes in the separator.
constexpr uint8_t kMinKeys = kMaxKeys / 2;

} // namespace

struct VelaEventLoopTreeNode {
    bool leaf;
    uint8_t count;
    uintptr_t keys[kMaxKeys];
    // leaf tells which member is in use and must be tested first. An inner node with count keys
    // has count + 1 children.
    union {
        void* values[kMaxKeys]; // leaf: values[i] belongs to keys[i]
        VelaEventLoopTreeNode*
            children[kMaxKeys + 1]; // inner: children[i] holds [keys[i-1], keys[i])
    };
    // Stays null in inner nodes; splitting and merging leaves keep the chain intact.
    VelaEventLoopTreeNode* next; // leaf: the leaf to the right
};

typedef VelaEventLoopTreeNode Node;

namespace {

Node* node_alloc(bool leaf) {
    Node* node = static_cast<Node*>(calloc(1, sizeof(Node)));
    node->leaf = leaf;
    return node;
}

// First position whose key is not below key.
uint8_t lower_bound(const Node* node, uintptr_t key) {
    uint8_t i = 0;
    while (i < node->count && node->keys[i] < key)
        i++;
    return i;
}

// The child of an inner node whose range holds key.
uint8_t child_index(const Node* node, uintptr_t key) {
    uint8_t i = 0;
    // An equal key goes right, unlike in lower_bound, because a separator belongs to the range on
    // its right. With keys 10 and 20, key 20 gives child 2 here but position 1 there.
    while (i < node->count && node->keys[i] <= key)
        i++;
    return i;
}

// Result of an insertion one level down; right is null when no split happened, and separator is
// then unset.
struct Split {
    Node* right;
    uintptr_t separator;
};

// Inserts into the subtree of node. A full node is split and the new right half reported to the
// caller with the smallest key it covers. Returns false when the key is present (nothing changed).
bool insert_into(Node* node, uintptr_t key, void* value, Split* split) {
    split->right = nullptr;
    if (node->leaf) {
        const uint8_t pos = lower_bound(node, key);
        if (pos < node->count && node->keys[pos] == key)
            return false;
        if (node->count < kMaxKeys) {
            memmove(
                &node->keys[pos + 1], &node->keys[pos], (node->count - pos) * sizeof(uintptr_t));
            memmove(
                &node->values[pos + 1], &node->values[pos], (node->count - pos) * sizeof(void*));
            node->keys[pos] = key;
            node->values[pos] = value;
            node->count++;
            return true;
        }
        // The full leaf and the new entry are laid out in order in temporary arrays, then divided.
        // Inserting 45 into 10, 20 up to 80 leaves 10 to 40 on the left and 45 to 80 on the right,
        // with 45 reported as separator and also kept in the right leaf.
        uintptr_t keys[kMaxKeys + 1];
        void* values[kMaxKeys + 1];
        for (uint8_t i = 0, j = 0; i <= kMaxKeys; i++) {
            if (i == pos) {
                keys[i] = key;
                values[i] = value;
            } else {
                keys[i] = node->keys[j];
                values[i] = node->values[j];
                j++;
            }
        }
        Node* right = node_alloc(true);
        const uint8_t left_count = (kMaxKeys + 1) / 2;
        node->count = left_count;
        right->count = kMaxKeys + 1 - left_count;
        memcpy(node->keys, keys, left_count * sizeof(uintptr_t));
        memcpy(node->values, values, left_count * sizeof(void*));
        memcpy(right->keys, &keys[left_count], right->count * sizeof(uintptr_t));
        memcpy(right->values, &values[left_count], right->count * sizeof(void*));
        // The new leaf takes over the old successor before node->next is redirected; the other
        // order would lose the rest of the chain.
        right->next = node->next;
        node->next = right;
        split->right = right;
        split->separator = right->keys[0];
        return true;
    }

    // A duplicate is detected in the leaf before anything is written, so returning false needs no
    // undo at the levels above.
    const uint8_t i = child_index(node, key);
    Split below;
    if (!insert_into(node->children[i], key, value, &below))
        return false;
    if (!below.right)
        return true;

    if (node->count < kMaxKeys) {
        // Child i keeps the left half of the split, so the separator goes in at key i and the new
        // node directly after it at child i + 1.
        memmove(&node->keys[i + 1], &node->keys[i], (node->count - i) * sizeof(uintptr_t));
        memmove(&node->children[i + 2], &node->children[i + 1], (node->count - i) * sizeof(Node*));
        node->keys[i] = below.separator;
        node->children[i + 1] = below.right;
        node->count++;
        return true;
    }

    uintptr_t keys[kMaxKeys + 1];
    Node* children[kMaxKeys + 2];
    for (uint8_t k = 0, j = 0; k <= kMaxKeys; k++)
        keys[k] = (k == i) ? below.separator : node->keys[j++];
    for (uint8_t k = 0, j = 0; k <= kMaxKeys + 1; k++)
        children[k] = (k == i + 1) ? below.right : node->children[j++];

    // The middle key moves up; each half keeps the children on its side of it.
    const uint8_t mid = (kMaxKeys + 1) / 2;
    Node* right = node_alloc(false);
    node->count = mid;
    right->count = kMaxKeys - mid;
    memcpy(node->keys, keys, mid * sizeof(uintptr_t));
    memcpy(node->children, children, (mid + 1) * sizeof(Node*));
    memcpy(right->keys, &keys[mid + 1], right->count * sizeof(uintptr_t));
    memcpy(right->children, &children[mid + 1], (right->count + 1) * sizeof(Node*));
    split->right = right;
    // Unlike in a leaf split, this key stays in neither half. Of 9 keys, index 4 moves up, indexes
    // 0 to 3 stay left with 5 children and 5 to 8 go right with the other 5.
    split->separator = keys[mid];
    return true;
}

// Moves the last entry of the left sibling to the front of child i. The sibling must hold more
// than the minimum, or it would fall short itself.
void borrow_from_left(Node* parent, uint8_t i) {
    Node* child = parent->children[i];
    Node* left = parent->children[i - 1];
    if (child->leaf) {
        memmove(&child->keys[1], &child->keys[0], child->count * sizeof(uintptr_t));
        memmove(&child->values[1], &child->values[0], child->count * sizeof(void*));
        child->keys[0] = left->keys[left->count - 1];
        child->values[0] = left->values[left->count - 1];
        // The separator must equal the lower bound of the right-hand leaf, which is now the
        // borrowed key.
        parent->keys[i - 1] = child->keys[0];
    } else {
        memmove(&child->keys[1], &child->keys[0], child->count * sizeof(uintptr_t));
        memmove(&child->children[1], &child->children[0], (child->count + 1) * sizeof(Node*));
        // Inner nodes rotate through the parent: the old separator comes down to stand between the
        // moved child and the former first child, and the sibling's last key goes up. Copying the
        // sibling's key straight across would put a wrong bound between those children.
        child->keys[0] = parent->keys[i - 1];
        child->children[0] = left->children[left->count];
        parent->keys[i - 1] = left->keys[left->count - 1];
    }
    left->count--;
    child->count++;
}

// Mirror of borrow_from_left: the first entry of the right sibling is appended to child i.
void borrow_from_right(Node* parent, uint8_t i) {
    Node* child = parent->children[i];
    Node* right = parent->children[i + 1];
    if (child->leaf) {
        child->keys[child->count] = right->keys[0];
        child->values[child->count] = right->values[0];
        memmove(&right->keys[0], &right->keys[1], (right->count - 1) * sizeof(uintptr_t));
        memmove(&right->values[0], &right->values[1], (right->count - 1) * sizeof(void*));
        // Read after the shift, so this is the sibling's new smallest key.
        parent->keys[i] = right->keys[0];
    } else {
        child->keys[child->count] = parent->keys[i];
        child->children[child->count + 1] = right->children[0];
        // Read before the shift, because here the first key itself moves up and leaves the
        // sibling.
        parent->keys[i] = right->keys[0];
        memmove(&right->keys[0], &right->keys[1], (right->count - 1) * sizeof(uintptr_t));
        memmove(&right->children[0], &right->children[1], right->count * sizeof(Node*));
    }
    child->count++;
    right->count--;
}

// Merges children j and j + 1 of parent into child j and drops the separator between them.
void merge(Node* parent, uint8_t j) {
    Node* left = parent->children[j];
    Node* right = parent->children[j + 1];
    if (left->leaf) {
        memcpy(&left->keys[left->count], right->keys, right->count * sizeof(uintptr_t));
        memcpy(&left->values[left->count], right->values, right->count * sizeof(void*));
        left->count += right->count;
        // The right leaf is about to be freed, so the chain must skip it first.
        left->next = right->next;
    } else {
        // The separator comes down between the two groups of children, since an inner node needs
        // one key between neighbours. A leaf merge just drops it, as leaf keys are complete
        // without it.
        left->keys[left->count] = parent->keys[j];
        memcpy(&left->keys[left->count + 1], right->keys, right->count * sizeof(uintptr_t));
        memcpy(
            &left->children[left->count + 1], right->children, (right->count + 1) * sizeof(Node*));
        left->count += 1 + right->count;
    }
    free(right);
    memmove(&parent->keys[j], &parent->keys[j + 1], (parent->count - j - 1) * sizeof(uintptr_t));
    memmove(
        &parent->children[j + 1],
        &parent->children[j + 2],
        (parent->count - j - 1) * sizeof(Node*));
    // This can leave the parent below the minimum, which its own caller then repairs, or leave the
    // root without keys, which vela_event_loop_tree_remove handles.
    parent->count--;
}

// Child i of parent fell below the minimum: take an entry from a sibling that can spare one,
// else merge with a sibling (a non-root inner node always has one).
void rebalance(Node* parent, uint8_t i) {
    // At the edges one sibling is missing. Borrowing is tried first because it leaves the parent's
    // count unchanged, so the repair ends here.
    Node* left = (i > 0) ? parent->children[i - 1] : nullptr;
    Node* right = (i < parent->count) ? parent->children[i + 1] : nullptr;
    if (left && left->count > kMinKeys) {
        borrow_from_left(parent, i);
    } else if (right && right->count > kMinKeys) {
        borrow_from_right(parent, i);
    } else if (left) {
        merge(parent, i - 1);
    } else {
        // Reached when there is no left sibling, so i is 0 and child 1 is absorbed into child 0.
        merge(parent, i);
    }
}

void* remove_from(Node* node, uintptr_t key) {
    if (node->leaf) {
        const uint8_t pos = lower_bound(node, key);
        if (pos == node->count || node->keys[pos] != key)
            return nullptr;
        void* value = node->values[pos];
        memmove(
            &node->keys[pos], &node->keys[pos + 1], (node->count - pos - 1) * sizeof(uintptr_t));
        memmove(
            &node->values[pos], &node->values[pos + 1], (node->count - pos - 1) * sizeof(void*));
        // Separators above may still equal the removed key. They remain correct bounds, so a later
        // search simply ends in this leaf without a match.
        node->count--;
        return value;
    }
    const uint8_t i = child_index(node, key);
    void* value = remove_from(node->children[i], key);
    // A null value means nothing was removed, so no count changed. The root has no parent to
    // repair it and may fall below the minimum.
    if (value && node->children[i]->count < kMinKeys)
        rebalance(node, i);
    return value;
}

// Frees the children before the node that points to them. The stored values are not freed and stay
// with the caller.
void clear_node(Node* node) {
    if (!node->leaf) {
        for (uint8_t i = 0; i <= node->count; i++)
            clear_node(node->children[i]);
    }
    free(node);
}

// Carried through the left-to-right walk to check the leaf chain and count the entries.
struct ValidateState {
    const Node* previous_leaf;
    size_t entries;
};

// Returns the height of the subtree, 1 for a leaf, or -1 when a rule is broken. Keys must lie in
// [lo, hi); a null bound means that side is open, as on the outer edges of the tree.
int validate_node(
    const Node* node,
    bool is_root,
    const uintptr_t* lo,
    const uintptr_t* hi,
    ValidateState* state) {
    if (node->count > kMaxKeys || node->count == 0 || (!is_root && node->count < kMinKeys))
        return -1;
    for (uint8_t i = 0; i < node->count; i++) {
        if (i > 0 && node->keys[i - 1] >= node->keys[i])
            return -1;
        if (lo && node->keys[i] < *lo)
            return -1;
        if (hi && node->keys[i] >= *hi)
            return -1;
    }
    if (node->leaf) {
        // Leaves are reached in key order, so the one visited before must link to this one.
        if (state->previous_leaf && state->previous_leaf->next != node)
            return -1;
        state->previous_leaf = node;
        state->entries += node->count;
        return 1;
    }
    int height = -1;
    for (uint8_t i = 0; i <= node->count; i++) {
        // The outermost children inherit the bounds of this node; the others are bounded by the
        // neighbouring separators.
        const uintptr_t* child_lo = (i == 0) ? lo : &node->keys[i - 1];
        const uintptr_t* child_hi = (i == node->count) ? hi : &node->keys[i];
        const int child_height = validate_node(node->children[i], false, child_lo, child_hi, state);
        // All children must have equal height; height is -1 until the first child sets it.
        if (child_height < 0 || (height >= 0 && child_height != height))
            return -1;
        height = child_height;
    }
    return height + 1;
}

} // namespace

bool vela_event_loop_tree_insert(VelaEventLoopTree* tree, uintptr_t key, void* value) {
    if (!tree->root)
        tree->root = node_alloc(true);
    Split split;
    if (!insert_into(tree->root, key, value, &split))
        return false;
    // The old root was split, so a new one with a single separator is placed above both halves.
    // This is where the tree gains a level.
    if (split.right) {
        Node* root = node_alloc(false);
        root->count = 1;
        root->keys[0] = split.separator;
        root->children[0] = tree->root;
        root->children[1] = split.right;
        tree->root = root;
    }
    tree->size++;
    return true;
}

void* vela_event_loop_tree_get(const VelaEventLoopTree* tree, uintptr_t key) {
    const Node* node = tree->root;
    if (!node)
        return nullptr;
    while (!node->leaf)
        node = node->children[child_index(node, key)];
    // The descent ends in the one leaf whose range covers the key, so a miss here means the key is
    // absent.
    const uint8_t pos = lower_bound(node, key);
    return (pos < node->count && node->keys[pos] == key) ? node->values[pos] : nullptr;
}

void* vela_event_loop_tree_remove(VelaEventLoopTree* tree, uintptr_t key) {
    Node* root = tree->root;
    if (!root)
        return nullptr;
    void* value = remove_from(root, key);
    if (!value)
        return nullptr;
    tree->size--;
    // An empty leaf root leaves an empty tree. An inner root reaches 0 keys when its last two
    // children were merged, and that remaining child becomes the root, one level lower.
    if (root->count == 0) {
        tree->root = root->leaf ? nullptr : root->children[0];
        free(root);
    }
    return value;
}

size_t vela_event_loop_tree_size(const VelaEventLoopTree* tree) {
    return tree->size;
}

void vela_event_loop_tree_clear(VelaEventLoopTree* tree) {
    if (tree->root)
        clear_node(tree->root);
    // With a null root and size 0 the tree is empty again and can be reused, as the next insertion
    // allocates a new root.
    tree->root = nullptr;
    tree->size = 0;
}

void vela_event_loop_tree_for_each(
    const VelaEventLoopTree* tree, VelaEventLoopTreeVisitor visitor, void* context) {
    const Node* node = tree->root;
    if (!node)
        return;
    // Goes down to the leftmost leaf; following the chain from there visits the keys in ascending
    // order.
    while (!node->leaf)
        node = node->children[0];
    for (; node; node = node->next) {
        // The node is read again after each visitor call, so the visitor must not insert or remove
        // entries.
        for (uint8_t i = 0; i < node->count; i++)
            visitor(node->keys[i], node->values[i], context);
    }
}

// Returns the height, 0 for an empty tree, or -1 if the structure or the stored size is
// inconsistent.
int vela_event_loop_tree_validate(const VelaEventLoopTree* tree) {
    if (!tree->root)
        return tree->size == 0 ? 0 : -1;
    ValidateState state = {nullptr, 0};
    const int height = validate_node(tree->root, true, nullptr, nullptr, &state);
    if (height < 0 || state.entries != tree->size)
        return -1;
    // The last leaf visited must end the chain.
    if (state.previous_leaf && state.previous_leaf->next)
        return -1;
    return height;
}
