/*
 * Holds the build's identity as one constant record and reads its fields for callers. The
 * accessors take the record as an argument, so they can read another one as well; given null, they
 * fall back to the constants that fill this build's record, apart from the branch number, which is
 * fixed.
 */
#include "version.h"

#include "version_build.h"

namespace {
// Used both in the record and in the null fallbacks, so the two agree.
constexpr uint8_t kTarget = 22;
constexpr bool kBuildIsDirty = false;
} // namespace

extern "C" {

// The persistent record stores this object's address for the other images.
const Version version = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    VERSION_BUILD_GIT_HASH,
    VERSION_BUILD_GIT_BRANCH,
    VERSION_BUILD_DATE,
    VERSION_BUILD_VERSION,
    kTarget,
    kBuildIsDirty,
    VERSION_BUILD_FIRMWARE_ORIGIN,
    VERSION_BUILD_GIT_ORIGIN,
};

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return v ? v->git_hash : VERSION_BUILD_GIT_HASH;
}

const char* version_get_gitbranch(const Version* v) {
    return v ? v->git_branch : VERSION_BUILD_GIT_BRANCH;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return v ? v->build_date : VERSION_BUILD_DATE;
}

const char* version_get_version(const Version* v) {
    return v ? v->version : VERSION_BUILD_VERSION;
}

uint8_t version_get_target(const Version* v) {
    return v ? v->target : kTarget;
}

bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : kBuildIsDirty;
}

} // extern "C"
