# Writes version_build.h from git. Run at every build; the file is only rewritten when a value
# changed, so an unchanged tree rebuilds nothing. The date is the commit's, so the same commit
# always gives the same record.
# Inputs: SOURCE_DIR, INPUT, OUTPUT, VERSION_TEXT (may be empty), FIRMWARE_ORIGIN.

function(git_value out)
    execute_process(COMMAND git ${ARGN}
        WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR value STREQUAL "")
        set(value "unknown")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

git_value(VELA_GIT_HASH rev-parse --short=8 HEAD)
git_value(VELA_GIT_BRANCH rev-parse --abbrev-ref HEAD)
git_value(VELA_BUILD_DATE log -1 --format=%cd --date=format:%Y-%m-%d)
git_value(VELA_GIT_ORIGIN config --get remote.origin.url)
if(VERSION_TEXT)
    set(VELA_VERSION_TEXT "${VERSION_TEXT}")
else()
    git_value(VELA_VERSION_TEXT describe --tags --always)
endif()
if(VELA_BUILD_DATE STREQUAL "unknown")
    string(TIMESTAMP VELA_BUILD_DATE "%Y-%m-%d" UTC)
endif()
set(VELA_FIRMWARE_ORIGIN "${FIRMWARE_ORIGIN}")

configure_file(${INPUT} ${OUTPUT} @ONLY)
