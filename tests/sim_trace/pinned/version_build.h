/* A fixed version record for runs compared byte for byte: the record built from git names the
   commit and the branch, whose lengths move every later device time. */
#pragma once

#define VERSION_BUILD_GIT_HASH "00000000"
#define VERSION_BUILD_GIT_BRANCH "golden"
#define VERSION_BUILD_DATE "2000-01-01"
#define VERSION_BUILD_VERSION "0000000"
#define VERSION_BUILD_FIRMWARE_ORIGIN "Official"
#define VERSION_BUILD_GIT_ORIGIN "unknown"
