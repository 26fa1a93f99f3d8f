# Fuzz targets of parsers of outside input.
#
# vela_add_fuzz(name SOURCES ... [LIBS ...] CORPUS dir)
# SOURCES define LLVMFuzzerTestOneInput. In the `fuzz` preset (clang, VELA_FUZZ) the target is a
# libFuzzer executable with AddressSanitizer and UndefinedBehaviorSanitizer, run by scripts/fuzz.sh.
# In every other host build it is linked with a replay driver instead and registered as the test
# fuzz_replay.<name>, which runs each file of the committed corpus once: the targets never rot, and
# every input that once found a fault stays a regression test.
# Firmware libraries in LIBS are linked with vela_host_runtime (host heap, crashes abort).

include_guard(GLOBAL)

function(vela_add_fuzz name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_CORPUS)
        message(FATAL_ERROR "vela_add_fuzz(${name}): CORPUS is required")
    endif()
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "vela_add_fuzz(${name}): no corpus folder ${corpus}")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VELA_WARNINGS})
    target_link_libraries(${name} PRIVATE vela_fw_base ${ARG_LIBS} vela_host_runtime)
    if(VELA_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(vela_fuzz_targets ${name})
        set_property(GLOBAL APPEND PROPERTY VELA_FUZZ_LIST "${name} $<TARGET_FILE:${name}> ${corpus}")
    else()
        target_link_libraries(${name} PRIVATE vela_fuzz_replay)
        add_test(NAME fuzz_replay.${name} COMMAND ${name} ${corpus})
        set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 120)
    endif()
endfunction()

# The list scripts/fuzz.sh reads: one line per target, "name executable corpus".
function(vela_finish_fuzz)
    if(VELA_FUZZ)
        get_property(list GLOBAL PROPERTY VELA_FUZZ_LIST)
        string(REPLACE ";" "\n" text "${list}")
        file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}\n")
    endif()
endfunction()
