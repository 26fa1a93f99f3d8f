// One boot per process: a test that needs several boots runs each in a child process.
//
// in_child(fn) forks, runs fn in the child and returns fn's result (0..255), or -1 when the
// fork failed or the child died otherwise. Output buffered before the fork is flushed first, so
// a child never prints its parent's pending output again.
//
// in_child_value(fn) runs fn in a child process and hands back the value it returns, copied
// through a pipe (T is plain data: no pointers into the child's heap); T{} when the child died
// before handing it over.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

namespace vela_test {

int in_child(const std::function<int()>& fn);

// fill(out) runs in the child; size bytes at out come back. False when they did not.
bool in_child_copy(const std::function<void(void* out)>& fill, void* out, size_t size);

template <class T> T in_child_value(const std::function<T()>& fn) {
    static_assert(std::is_trivially_copyable_v<T>, "the value crosses a pipe");
    T value{};
    if (!in_child_copy([&fn](void* out) { *static_cast<T*>(out) = fn(); }, &value, sizeof value))
        return T{};
    return value;
}

} // namespace vela_test
