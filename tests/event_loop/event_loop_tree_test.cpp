// The event loop's subscription index (a B+ tree): compared with std::map through long runs of
// inserts and removals, with the tree's structure checked after every step, and every node given
// back to the heap at the end.
#include "sync_test_support.h"

#include <core/event_loop_tree.h>
#include <core/memmgr_heap.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using sync_test::expect_body_done;
using sync_test::settled_free_heap;
using vela_test::boot_with_body;

// Turns a key into a pointer that is compared but never dereferenced. XOR is one-to-one, so two
// keys cannot share a value, and the keys used here stay below 0x10000, so the result is never
// null: key 16 gives 0x5A5A0010. Checker needs that, because null stands for "absent" in its
// comparisons.
void* value_of(uintptr_t key) {
    return reinterpret_cast<void*>(key ^ 0x5A5A0000u);
}

// Applies every operation to the tree and to the map, and notes a difference as text instead of
// asserting on the spot. The tests declare it outside the booted body so that they can examine the
// results after the body ends.
struct Checker {
    VelaEventLoopTree tree = {};
    std::map<uintptr_t, void*> model;
    // Empty as long as tree and model agree. The test loops stop once it is not, so the first
    // entry is the one to read.
    std::vector<std::string> problems;
    int max_height = 0;

    // For a key already present, emplace keeps the old value and returns false, so the tree has to
    // refuse the duplicate too.
    void insert(uintptr_t key) {
        const bool added = vela_event_loop_tree_insert(&tree, key, value_of(key));
        const bool expected = model.emplace(key, value_of(key)).second;
        if (added != expected)
            problems.push_back("insert " + std::to_string(key));
        after("insert", key);
    }
    // The expected value is taken before the erase, which invalidates the iterator. An absent key
    // must give null.
    void remove(uintptr_t key) {
        void* removed = vela_event_loop_tree_remove(&tree, key);
        auto it = model.find(key);
        void* expected = it == model.end() ? nullptr : it->second;
        if (it != model.end())
            model.erase(it);
        if (removed != expected)
            problems.push_back("remove " + std::to_string(key));
        after("remove", key);
    }
    void after(const char* what, uintptr_t key) {
        // A negative result means a broken structure, otherwise it is the height. A negative one
        // cannot lower max_height, which starts at 0.
        const int height = vela_event_loop_tree_validate(&tree);
        if (height < 0)
            problems.push_back(
                std::string("structure broken after ") + what + " " + std::to_string(key));
        max_height = std::max(max_height, height);
        if (vela_event_loop_tree_size(&tree) != model.size()) {
            problems.push_back(
                std::string("size differs after ") + what + " " + std::to_string(key));
        }
    }
    void compare_contents(uintptr_t last_key) {
        // Stored keys are multiples of 8 or 16, so steps of 4 also ask for keys between them,
        // below the first and above the last. With keys 16 and 32, asking for 20 must give null.
        for (uintptr_t key = 0; key <= last_key + 8; key += 4) {
            auto it = model.find(key);
            void* expected = it == model.end() ? nullptr : it->second;
            if (vela_event_loop_tree_get(&tree, key) != expected) {
                problems.push_back("get " + std::to_string(key));
            }
        }
        std::vector<std::pair<uintptr_t, void*>> seen;
        // The lambda captures nothing, so it can serve as a plain function pointer; the vector
        // reaches it through the context argument.
        vela_event_loop_tree_for_each(
            &tree,
            [](uintptr_t key, void* value, void* context) {
                static_cast<std::vector<std::pair<uintptr_t, void*>>*>(context)->emplace_back(
                    key, value);
            },
            &seen);
        // The map iterates in ascending key order, so this comparison checks the order of the walk
        // as well as its contents.
        std::vector<std::pair<uintptr_t, void*>> expected(model.begin(), model.end());
        if (seen != expected)
            problems.push_back("in-order walk differs from the model");
    }
};

TEST(EventLoopTree, AgreesWithAnOrderedMapThroughRandomInsertsAndRemovals) {
    Checker c;
    size_t heap_before = 0, heap_after = 0;
    auto r = boot_with_body([&] {
        heap_before = settled_free_heap();
        // A fixed seed repeats the same sequence in every run, so a failing step can be
        // reproduced.
        uint32_t seed = 20261222u;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFFu;
        };
        // First mostly inserts (the tree grows several levels), then mostly removals (it
        // shrinks again through borrowing and merging).
        for (int step = 0; step < 6000 && c.problems.empty(); step++) {
            // Gives multiples of 8 from 8 to 5600. With 700 possible keys and 6000 steps,
            // duplicates and removals of absent keys come up often.
            const uintptr_t key = (next() % 700 + 1) * 8;
            const bool insert = (step < 3000) ? (next() % 4 != 0) : (next() % 4 == 0);
            if (insert) {
                c.insert(key);
            } else {
                c.remove(key);
            }
            if (step == 2999)
                c.compare_contents(701 * 8);
        }
        c.compare_contents(701 * 8);
        vela_event_loop_tree_clear(&c.tree);
        // The model is emptied before after() runs, which then expects size 0 and a structure that
        // still validates.
        c.model.clear();
        c.after("clear", 0);
        heap_after = xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_TRUE(c.problems.empty()) << c.problems.front();
    EXPECT_GE(c.max_height, 3) << "the run never split the tree deeply";
    EXPECT_EQ(heap_after, heap_before) << "nodes were not all released";
}

struct OrderCase {
    const char* name;
    bool ascending_insert;
    bool ascending_remove;
};

// Test names and failure messages show the case by its name.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopTreeOrder : public ::testing::TestWithParam<OrderCase> {};

// Sorted insertion always splits the same edge of the tree; removing in either order then
// empties it through every borrow and merge case, down to an empty root.
TEST_P(EventLoopTreeOrder, FillsAndEmptiesCompletely) {
    const OrderCase param = GetParam();
    Checker c;
    size_t heap_before = 0, heap_after = 0;
    bool root_gone = false;
    auto r = boot_with_body([&] {
        heap_before = settled_free_heap();
        constexpr uintptr_t kCount = 1000;
        for (uintptr_t i = 0; i < kCount && c.problems.empty(); i++) {
            // Ascending gives 16, 32 up to 16000; descending starts at 16000 and ends at 16.
            c.insert((param.ascending_insert ? i + 1 : kCount - i) * 16);
        }
        c.insert(16); // present already: refused, nothing changes
        c.compare_contents(kCount * 16);
        for (uintptr_t i = 0; i < kCount && c.problems.empty(); i++) {
            c.remove((param.ascending_remove ? i + 1 : kCount - i) * 16);
        }
        c.remove(16); // absent now
        // There is no clear call in this test: the removals alone must free the last node and
        // reset the root.
        root_gone = c.tree.root == nullptr;
        heap_after = xPortGetFreeHeapSize();
    });
    expect_body_done(r);
    EXPECT_TRUE(c.problems.empty()) << c.problems.front();
    EXPECT_GE(c.max_height, 4);
    EXPECT_TRUE(root_gone);
    EXPECT_EQ(heap_after, heap_before);
}

INSTANTIATE_TEST_SUITE_P(
    Orders,
    EventLoopTreeOrder,
    ::testing::Values(
        OrderCase{"UpUp", true, true},
        OrderCase{"UpDown", true, false},
        OrderCase{"DownUp", false, true},
        OrderCase{"DownDown", false, false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace
