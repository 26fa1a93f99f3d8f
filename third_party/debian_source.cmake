# vela_debian_source(package out_var): the unpacked Debian source package of a dependency that the
# firmware compiles itself, for both targets (scripts/debian_source.sh fetches it once into
# build/third_party, shared by every preset).
include_guard(GLOBAL)
function(vela_debian_source package out_var)
    set(dir ${VELA_ROOT}/build/third_party/${package})
    if(NOT IS_DIRECTORY ${dir})
        execute_process(COMMAND ${VELA_ROOT}/scripts/debian_source.sh ${package} ${dir}
            RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "could not fetch the Debian source package ${package} "
                "(scripts/debian_source.sh needs dpkg-dev and deb.debian.org)")
        endif()
    endif()
    set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
