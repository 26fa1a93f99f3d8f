// One boot per process: a test that needs several boots runs each in a child process.
//
// in_child(fn) forks, runs fn in the child and returns fn's result (0..255), or -1 when the
// fork failed or the child died otherwise. Output buffered before the fork is flushed first, so
// a child never prints its parent's pending output again.
#pragma once

#include <functional>

namespace vela_test {

int in_child(const std::function<int()>& fn);

} // namespace vela_test
