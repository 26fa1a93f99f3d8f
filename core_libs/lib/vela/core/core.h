/* The whole core runtime in one include. */
#pragma once

#include <core/common_defines.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/thread.h>
