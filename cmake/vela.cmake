# Build helpers shared by every module.
#
# Firmware libraries (vela_firmware_library) are built with the firmware flags and, on the host
# target, get their C-library allocation, formatting, memory and string entry points renamed
# (objcopy), so that every firmware allocation lands on the core heap, every firmware printf on
# the platform's formatter and every memcpy or strlen on a wrapper that charges its device time
# (sim/core/src/libc_charge.cpp), while the simulator, tools and tests keep the host C library.

include_guard(GLOBAL)

set(VELA_ROOT ${CMAKE_SOURCE_DIR})

# Warnings as errors everywhere; firmware additionally without exceptions and RTTI.
set(VELA_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
set(VELA_FW_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

if(VELA_SANITIZE OR VELA_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VELA_FUZZ)
    # Coverage for the fuzzing engine in every object; only fuzz targets link the engine itself.
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_custom_target(vela_fuzz_targets)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vela_fuzz.cmake)

# Allocator poisoning follows the sanitizer (platform/poison/<asan|plain>).
if(VELA_SANITIZE OR VELA_FUZZ)
    set(VELA_POISON asan)
else()
    set(VELA_POISON plain)
endif()

if(VELA_TARGET STREQUAL "host")
    add_compile_definitions(VELA_TARGET_HOST=1)
else()
    add_compile_definitions(VELA_TARGET_DEVICE=1)
endif()

# Symbols that firmware code takes from its own runtime instead of the host C library.
set(VELA_FW_RENAMED_SYMBOLS
    main malloc free calloc realloc strdup abort __assert_fail
    memcpy memmove memset memcmp strcmp strncmp strlen strnlen strchr strrchr strstr
    printf sprintf snprintf vsnprintf vsprintf vprintf puts putchar
    _Znwm _Znam _ZdlPv _ZdaPv _ZdlPvm _ZdaPvm _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t
    _ZdlPvRKSt9nothrow_t _ZdaPvRKSt9nothrow_t
    _ZnwmSt11align_val_t _ZnamSt11align_val_t
    _ZnwmSt11align_val_tRKSt9nothrow_t _ZnamSt11align_val_tRKSt9nothrow_t
    _ZdlPvSt11align_val_t _ZdaPvSt11align_val_t _ZdlPvmSt11align_val_t _ZdaPvmSt11align_val_t
    _ZdlPvSt11align_val_tRKSt9nothrow_t _ZdaPvSt11align_val_tRKSt9nothrow_t)

include(${CMAKE_CURRENT_LIST_DIR}/vela_layers.cmake)

# What every firmware library shares: nothing but, on the device, the stb folder below. Its include
# paths are those of the libraries it names in DEPS (cmake/vela_layers.cmake).
add_library(vela_fw_common INTERFACE)

# Every firmware header, for what stands outside the layers and may look at all of them: tests,
# fuzz targets, host tools, benchmarks and the emulated board's images (filled at the end).
add_library(vela_fw_base INTERFACE)

# The cross compiler does not search the host's /usr/include; of it the firmware needs only the
# header-only stb library, offered on the device through a folder that holds nothing else.
if(NOT VELA_TARGET STREQUAL "host")
    find_path(VELA_STB_DIR stb/stb_ds.h PATHS /usr/include /usr/local/include
        NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(VELA_DEVICE_INCLUDE ${CMAKE_BINARY_DIR}/device_include)
    file(MAKE_DIRECTORY ${VELA_DEVICE_INCLUDE})
    file(CREATE_LINK ${VELA_STB_DIR}/stb ${VELA_DEVICE_INCLUDE}/stb SYMBOLIC)
    target_include_directories(vela_fw_common SYSTEM INTERFACE ${VELA_DEVICE_INCLUDE})
endif()

if(VELA_TARGET STREQUAL "host")
    add_library(vela_fw_block_stub STATIC ${VELA_ROOT}/sim/core/src/block_stub.cpp
        ${VELA_ROOT}/sim/core/src/access_points.cpp ${VELA_ROOT}/sim/core/src/libc_charge.cpp)
endif()

if(VELA_TARGET STREQUAL "host" AND NOT VELA_FUZZ)
    # The compiler plugin that gives each basic-block callback its block's cost
    # (sim/core/weights). It runs inside the compiler: built without the sanitizers, and against
    # the plugin headers of the very compiler that builds the firmware. (The fuzz build has no
    # cost instrumentation, so it needs none.)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=plugin
        OUTPUT_VARIABLE VELA_GCC_PLUGIN_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "^[0-9]+" VELA_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT EXISTS ${VELA_GCC_PLUGIN_DIR}/include/gcc-plugin.h)
        message(FATAL_ERROR "the host build needs the GCC plugin headers of ${CMAKE_CXX_COMPILER} "
            "(Debian: gcc-${VELA_GCC_MAJOR}-plugin-dev; scripts/setup.sh installs it)")
    endif()
    add_library(vela_block_weights MODULE ${VELA_ROOT}/sim/core/weights/block_weights.cpp)
    target_include_directories(vela_block_weights SYSTEM PRIVATE ${VELA_GCC_PLUGIN_DIR}/include)
    set_target_properties(vela_block_weights PROPERTIES PREFIX "" CXX_STANDARD 17
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugin
        COMPILE_OPTIONS "-fno-rtti;-fno-exceptions;-O2;-Wall;-Werror" LINK_OPTIONS "")
    set(VELA_BLOCK_WEIGHTS ${CMAKE_BINARY_DIR}/plugin/vela_block_weights.so)
endif()

# What simulator code sees: its own headers and the register definitions (for bit names).
add_library(vela_sim_base INTERFACE)
target_include_directories(vela_sim_base INTERFACE
    ${VELA_ROOT}/sim/core/include
    ${VELA_ROOT}/sim
    ${VELA_ROOT}/platform/stm32u5/include
    ${VELA_ROOT}/platform/stm32u5/host)

function(vela_add_subdirectories dir)
    file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
    list(SORT children)
    foreach(child ${children})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
            add_subdirectory(${dir}/${child})
        endif()
    endforeach()
endfunction()

# Records a firmware library (or header-only module) with the layer of the folder that defines it.
# Firmware built by tests and benchmarks stands outside the layers and sees every header.
function(vela_firmware_module name)
    vela_layer_of(${CMAKE_CURRENT_SOURCE_DIR} layer)
    if(NOT layer)
        get_target_property(type ${name} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            target_link_libraries(${name} INTERFACE vela_fw_base)
        else()
            target_link_libraries(${name} PUBLIC vela_fw_base)
        endif()
        return()
    endif()
    set_target_properties(${name} PROPERTIES VELA_LAYER ${layer})
    set_property(GLOBAL APPEND PROPERTY VELA_FIRMWARE_ALL_LIBS ${name})
endfunction()

# vela_firmware_headers(name INCLUDE dirs... [DEPS targets...])
# A module of headers only (register blocks, an interface another module implements).
function(vela_firmware_headers name)
    cmake_parse_arguments(ARG "" "" "INCLUDE;DEPS" ${ARGN})
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
    target_link_libraries(${name} INTERFACE vela_fw_common ${ARG_DEPS})
    vela_firmware_module(${name})
endfunction()

# vela_include_root(target name dir): target's users include dir's headers as <name/...>, through
# a folder of the build tree that holds only that name (the folder above dir holds other modules).
function(vela_include_root target name dir)
    set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# vela_firmware_library(name SOURCES ... [INCLUDE dirs...] [DEPS targets...]
#                       [PRIVATE_DEPS targets...] [NOT_IN_IMAGE])
# A firmware module: same sources on both targets. INCLUDE dirs become public include paths; DEPS
# are the modules it uses, whose public include paths it gets and passes on to its users;
# PRIVATE_DEPS those only its sources use (its public headers include none of theirs).
# NOT_IN_IMAGE: linked only where named (the service tables, which tests replace with their own).
function(vela_firmware_library name)
    cmake_parse_arguments(ARG "NOT_IN_IMAGE" "" "SOURCES;INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    vela_firmware_module(${name})
    target_link_libraries(${name} PUBLIC vela_fw_common)
    target_compile_options(${name} PRIVATE ${VELA_WARNINGS}
        $<$<COMPILE_LANGUAGE:CXX>:${VELA_FW_CXX_FLAGS}>)
    if(VELA_TARGET STREQUAL "host")
        # The compiler must not turn firmware calls into host builtins behind the renaming.
        target_compile_options(${name} PRIVATE -fno-builtin-malloc -fno-builtin-calloc
            -fno-builtin-realloc -fno-builtin-free -fno-builtin-printf -fno-builtin-sprintf
            -fno-builtin-snprintf -fno-builtin-vsnprintf -fno-builtin-puts -fno-builtin-putchar)
    endif()
    # Fuzz targets run firmware code without the simulated CPU: no cost instrumentation there.
    if(VELA_TARGET STREQUAL "host" AND NOT VELA_FUZZ)
        # Computation costs device time: the compiler calls the simulator at the start of every
        # basic block, and the simulated CPU charges each one (sim/core/src/cost_model.h).
        # No vectorising: the Cortex-M33 has no vector unit, and the block count should follow
        # scalar code as the device runs it.
        # Each block is charged its own cost, weighed by the compiler plugin from the block's
        # statements before any sanitizer adds code to it (sim/core/weights).
        target_compile_options(${name} PRIVATE -fsanitize-coverage=trace-pc -fno-tree-vectorize
            -fplugin=${VELA_BLOCK_WEIGHTS})
        add_dependencies(${name} vela_block_weights)
        set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${name} APPEND
            PROPERTY OBJECT_DEPENDS ${VELA_BLOCK_WEIGHTS})
        if(NOT VELA_SANITIZE)
            # Interrupts land between loads and stores too: the compiler calls the simulator
            # before every firmware memory access (the thread-sanitizer instrumentation, without
            # its runtime: sim/core/src/access_points.cpp defines the entry points). Not in the
            # sanitizer build, which cannot combine it with the address sanitizer; there
            # interrupts land between basic blocks only.
            target_compile_options(${name} PRIVATE -fsanitize=thread
                --param=tsan-instrument-func-entry-exit=0)
        endif()
        if(VELA_SANITIZE)
            # The blocks of unoptimised code are several times as many for the same work: the
            # sanitizer build compiles firmware as the default build does, so that both charge
            # the same device time.
            target_compile_options(${name} PRIVATE -O2)
        endif()
        target_link_libraries(${name} PUBLIC vela_fw_block_stub)
    endif()
    if(VELA_TARGET STREQUAL "host")
        set(redefs "")
        foreach(sym ${VELA_FW_RENAMED_SYMBOLS})
            list(APPEND redefs --redefine-sym ${sym}=vela_fw_${sym})
        endforeach()
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} ${redefs} $<TARGET_FILE:${name}>
            VERBATIM)
    endif()
    if(ARG_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    endif()
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
    if(ARG_PRIVATE_DEPS)
        target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
    if(NOT ARG_NOT_IN_IMAGE)
        set_property(GLOBAL APPEND PROPERTY VELA_FIRMWARE_LIBS ${name})
    endif()
endfunction()

# vela_sim_library(name SOURCES ... [INCLUDE dirs...] [DEPS targets...])
# Host-only code of the simulated device (models, supervisor): full C++, host C library.
function(vela_sim_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC vela_sim_base)
    target_compile_options(${name} PRIVATE ${VELA_WARNINGS})
    if(ARG_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    endif()
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
    set_property(GLOBAL APPEND PROPERTY VELA_SIM_LIBS ${name})
endfunction()

# vela_link_firmware(target [TABLE lib])
# Links the whole firmware image and the simulated device into a host executable. The service
# and hook tables come from TABLE (default: the product's tables); pass TABLE NONE when the
# executable defines its own KESTREL_SERVICES / KESTREL_ON_SYSTEM_START.
function(vela_link_firmware target)
    cmake_parse_arguments(ARG "" "TABLE" "" ${ARGN})
    if(NOT ARG_TABLE)
        set(ARG_TABLE vela_service_tables)
    endif()
    set_property(GLOBAL APPEND PROPERTY VELA_FIRMWARE_EXECUTABLES ${target})
    if(NOT ARG_TABLE STREQUAL "NONE")
        target_link_libraries(${target} PRIVATE ${ARG_TABLE})
        # The table library comes before the image on the line: have it taken all the same.
        target_link_options(${target} PRIVATE -Wl,--undefined=KESTREL_SERVICES)
    endif()
    target_link_libraries(${target} PRIVATE vela_image)
endfunction()

# vela_add_gtest(name SOURCES ... [LIBS ...] [FIRMWARE] [TABLE lib|NONE])
# A GoogleTest executable; every test runs in its own process (a fresh boot each).
function(vela_add_gtest name)
    # LABELS: ctest labels (a label the presets leave out keeps slow suites out of the quick
    # run); TIMEOUT: seconds per test (default 120)
    cmake_parse_arguments(ARG "FIRMWARE" "TABLE;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    find_package(GTest REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VELA_WARNINGS})
    target_link_libraries(${name} PRIVATE vela_fw_base vela_sim_base)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    if(ARG_FIRMWARE)
        if(ARG_TABLE)
            vela_link_firmware(${name} TABLE ${ARG_TABLE})
        else()
            vela_link_firmware(${name})
        endif()
    endif()
    include(GoogleTest)
    # Test files (card images, tool output) go to a folder of the build tree's own: names made
    # from the test's name alone would otherwise meet those of the same test in another tree.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(labels)
    if(ARG_LABELS)
        set(labels LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp
        ${labels})
endfunction()

# Called once at the end of the top-level list: the image is every firmware library (and, on the
# host, the simulator) in one link group, as their references go both ways.
function(vela_finish_firmware)
    vela_check_layers()
    get_property(all GLOBAL PROPERTY VELA_FIRMWARE_ALL_LIBS)
    foreach(lib ${all})
        target_include_directories(vela_fw_base INTERFACE
            $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
        target_include_directories(vela_fw_base SYSTEM INTERFACE
            $<TARGET_PROPERTY:${lib},INTERFACE_SYSTEM_INCLUDE_DIRECTORIES>)
    endforeach()
    target_link_libraries(vela_fw_base INTERFACE vela_fw_common)
    get_property(fw GLOBAL PROPERTY VELA_FIRMWARE_LIBS)
    get_property(simlibs GLOBAL PROPERTY VELA_SIM_LIBS)
    add_library(vela_image INTERFACE)
    target_link_libraries(vela_image INTERFACE "$<LINK_GROUP:RESCAN,${fw};${simlibs}>")
    if(VELA_TARGET STREQUAL "host")
        # The simulator reaches the firmware only through its reset handler: pull it in.
        target_link_options(vela_image INTERFACE "LINKER:--undefined=Reset_Handler")
    endif()
endfunction()
