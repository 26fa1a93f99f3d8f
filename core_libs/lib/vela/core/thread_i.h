/* The thread object's layout, private to the core. The kernel's control block comes first, so
 * a VelaThread* and its kernel task handle are the same address. */
#pragma once

#include <core/thread.h>
#include <core/vela_string.h>

#include <FreeRTOS.h>
#include <task.h>

typedef uint32_t VelaWait;

typedef struct {
    void (*write_callback)(const char* data, size_t size, void* context);
    VelaString* buffer;
    void* context;
} VelaThreadStdout;

typedef struct {
    size_t (*read_callback)(char* data, size_t size, VelaWait timeout, void* context);
    VelaString* unread_buffer;
    void* context;
} VelaThreadStdin;

struct VelaThread {
    StaticTask_t container;
    StackType_t* stack_buffer;
    volatile uint8_t state; /* VelaThreadState: a plain byte, polled by join */
    int32_t ret;
    VelaThreadCallback callback;
    void* context;
    VelaThreadStateCallback state_callback;
    void* state_context;
    VelaThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    uint8_t priority; /* VelaThreadPriority */
    size_t stack_size;
    size_t heap_size;
    VelaThreadStdout output;
    VelaThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

/* Task-local storage slot holding a task's VelaThread*. */
#define VELA_THREAD_TLS_INDEX 1
/* Kernel notification index carrying the thread flags. */
#define VELA_THREAD_FLAGS_INDEX 1
/* 65535 words of 4 bytes. */
#define VELA_THREAD_STACK_SIZE_MAX 262140U
