# The firmware's layers and the arrows between them (README "Layout").
#
# A firmware library's layer is that of the folder its CMakeLists.txt lives in. It sees the
# headers of the libraries it names in DEPS (and what those name in turn), nothing else; a DEPS
# that points to a higher layer is refused at configure time unless it is one of the arrows below.

include_guard(GLOBAL)

# Top to bottom; the first folder pattern (relative to the root) that matches a folder wins.
set(VELA_LAYER_NAMES applications libraries core hardware platform registers)
set(VELA_LAYER_FOLDERS_applications "^applications/" "^boards/[^/]+/images(/|$)")
set(VELA_LAYER_FOLDERS_libraries "^lib/" "^core_libs/lib/(version|datetime|print)(/|$)")
set(VELA_LAYER_FOLDERS_core "^core_libs/lib/vela(/|$)")
set(VELA_LAYER_FOLDERS_hardware "^targets/" "^boards/")
set(VELA_LAYER_FOLDERS_registers "^platform/stm32u5(/|$)" "^sim/")
set(VELA_LAYER_FOLDERS_platform "^platform/" "^third_party/")
set(VELA_LAYER_MATCH_ORDER applications libraries core hardware registers platform)

# Arrows up that the system needs, "FROM>TO", each a layer or a library:
set(VELA_LAYER_ARROWS_UP
    # checks, crash, logging, threads and synchronisation are the core's; the hardware layer
    # uses them as every module does, and main starts the core and its start-up
    "hardware>vela_core" "vela_target_src>vela_kestrel"
    # the persistent record points at the version record, the identity reads its target
    "vela_hal_nvm>vela_version" "vela_hal_version>vela_version"
    # the clock reads and sets calendar date-times
    "vela_hal_rtc>vela_datetime"
    # the audio bring-up holds the amplifier silent through its driver
    "vela_hal_audio>vela_driver_ns4168"
    # start-up prints the version record and runs the service tables
    "vela_kestrel>vela_version" "vela_kestrel>vela_firmware_applications"
    # streams, tar archives, a file's CRC and the update files work on the card's files through
    # the storage service's client API (storage.h)
    "libraries>vela_storage")

# vela_layer_of(dir out): the layer name of a source folder, empty outside the firmware.
function(vela_layer_of dir out)
    file(RELATIVE_PATH rel ${VELA_ROOT} ${dir})
    set(${out} "" PARENT_SCOPE)
    foreach(layer ${VELA_LAYER_MATCH_ORDER})
        foreach(pattern ${VELA_LAYER_FOLDERS_${layer}})
            if(rel MATCHES "${pattern}")
                set(${out} ${layer} PARENT_SCOPE)
                return()
            endif()
        endforeach()
    endforeach()
endfunction()

# Height of a layer: 0 at the top.
function(vela_layer_rank layer out)
    list(FIND VELA_LAYER_NAMES ${layer} rank)
    set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Refuses every link between firmware libraries that points up without an arrow above. Runs once
# all libraries exist (a DEPS may name one defined later).
function(vela_check_layers)
    get_property(libs GLOBAL PROPERTY VELA_FIRMWARE_ALL_LIBS)
    foreach(lib ${libs})
        get_target_property(from ${lib} VELA_LAYER)
        vela_layer_rank(${from} from_rank)
        get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${lib} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(private_links ${lib} LINK_LIBRARIES)
            list(APPEND links ${private_links})
        endif()
        list(REMOVE_DUPLICATES links)
        foreach(dep ${links})
            if(NOT TARGET ${dep})
                continue()
            endif()
            get_target_property(to ${dep} VELA_LAYER)
            if(NOT to)
                continue()
            endif()
            vela_layer_rank(${to} to_rank)
            if(to_rank LESS from_rank AND NOT "${from}>${to}" IN_LIST VELA_LAYER_ARROWS_UP
                AND NOT "${lib}>${to}" IN_LIST VELA_LAYER_ARROWS_UP
                AND NOT "${from}>${dep}" IN_LIST VELA_LAYER_ARROWS_UP
                AND NOT "${lib}>${dep}" IN_LIST VELA_LAYER_ARROWS_UP)
                message(SEND_ERROR "${lib} (layer ${from}) depends on ${dep} (layer ${to}), above "
                    "it: the layers allow no such arrow (cmake/vela_layers.cmake)")
            endif()
        endforeach()
    endforeach()
endfunction()
