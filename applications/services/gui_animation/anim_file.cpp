// Opening and validating a file, the section table and the sequencing of frames.
#include "anim_file_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <string.h>

bool anim_file_fail(const char* detail) {
    vela_log_print_format(VelaLogLevelDebug, ANIM_FILE_TAG, "%s", detail);
    vela_log_print_format(
        VelaLogLevelError, ANIM_FILE_TAG, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
    return false;
}

bool anim_file_read_at(AnimFile* anim, uint32_t offset, void* buffer, size_t size) {
    if (!anim->source->seek(anim->source_context, offset))
        return false;
    return size == 0 || anim->source->read(anim->source_context, buffer, size) == size;
}

namespace {

// Walks the records of the section chunk; visit returns true to stop. False for a table with
// more records than the header counts.
template <typename Visit> bool walk_sections(const AnimFile* anim, Visit visit) {
    const AnimFileHeader& h = anim->meta.header;
    const uint8_t* chunk = anim->meta.sections;
    uint32_t offset = 0;
    for (uint32_t index = 0; offset < h.sections_chunk_length &&
                             h.sections_chunk_length - offset > sizeof(AnimFileSection);
         index++) {
        if (index >= h.section_count)
            return false;
        AnimFileSection section;
        memcpy(&section, chunk + offset, sizeof(section));
        const char* name = (const char*)chunk + offset + sizeof(section);
        if (visit(section, name))
            return true;
        offset += ANIM_FILE_SECTION_FIXED_SIZE + (uint32_t)strlen(name);
    }
    return true;
}

bool check_header(const AnimFileHeader& h, uint64_t file_size) {
    if (memcmp(h.signature, ANIM_FILE_SIGNATURE, sizeof(h.signature)) != 0)
        return anim_file_fail("signature");
    if (h.color_format > AnimFileColorFormatBgra8888)
        return anim_file_fail("color format");
    if (h.flags != AnimFileFlagNone)
        return anim_file_fail("flags");
    if (h.section_count == 0 || h.frame_count == 0)
        return anim_file_fail("section or frame count 0");
    if (file_size !=
        (uint64_t)ANIM_FILE_HEADER_SIZE + h.sections_chunk_length + h.frames_chunk_length)
        return anim_file_fail("file size");
    if (h.sections_chunk_length == 0 || h.sections_chunk_length > ANIM_FILE_MAX_SECTIONS_CHUNK)
        return anim_file_fail("section chunk length");
    return true;
}

bool check_sections(AnimFile* anim) {
    const AnimFileHeader& h = anim->meta.header;
    if (anim->meta.sections[h.sections_chunk_length - 1] != 0)
        return anim_file_fail("section chunk not terminated");
    bool first = true, default_ok = false;
    if (!walk_sections(anim, [&](const AnimFileSection& s, const char* name) {
            default_ok = strcmp(name, ANIM_FILE_DEFAULT_SECTION) == 0 && s.start == 0 &&
                         s.end == h.frame_count - 1 &&
                         s.frame_offs == ANIM_FILE_HEADER_SIZE + h.sections_chunk_length;
            first = false;
            return true;
        }))
        return anim_file_fail("more sections than counted");
    if (first || !default_ok)
        return anim_file_fail("first section is not \"default\" over every frame");
    // Every other section must lie within the frames as well, so that no selection can walk
    // past the last frame.
    const uint32_t frames_begin = ANIM_FILE_HEADER_SIZE + h.sections_chunk_length;
    bool all_inside = true;
    if (!walk_sections(anim, [&](const AnimFileSection& s, const char*) {
            all_inside = all_inside && s.start <= s.end && s.end < h.frame_count &&
                         s.frame_offs >= frames_begin &&
                         s.frame_offs - frames_begin < h.frames_chunk_length;
            return false;
        }))
        return anim_file_fail("more sections than counted");
    if (!all_inside)
        return anim_file_fail("a section outside the frames");
    return true;
}

void activate(AnimFile* anim, const AnimFileRange& range) {
    anim->start.active = range;
    anim->start.is_pending = false;
    anim->seq.frame_idx = range.start;
    anim->seq.last_frame_idx = range.end;
    anim->seq.requested_frame_offset = range.start_offset;
    anim->seq.external_flags |= AnimFileFrameFlagSwitchToRequested;
}

uint32_t frame_size(const AnimFileFrameHeader& hdr) {
    return ANIM_FILE_FRAME_HEADER_SIZE + (hdr.mask_length + 7u) / 8u + hdr.pixel_length;
}

void free_buffers(AnimFile* anim) {
    free(anim->img.buffer_a.data);
    free(anim->img.buffer_b.data);
    free(anim->img.buffer_persistent.data);
    free(anim->mask.mask_buffer);
    free(anim->meta.sections);
}

} // namespace

AnimFile*
anim_file_alloc_source(const AnimFileSourceApi* api, void* context, AnimFileOption options) {
    vela_check(api && api->seek && api->read && api->size && api->close);
    vela_check(options < AnimFileOptionMAX);
    AnimFile* anim = (AnimFile*)malloc(sizeof(AnimFile));
    anim->source = api;
    anim->source_context = context;
    anim->options = options;
    AnimFileHeader& h = anim->meta.header;
    bool ok = anim_file_read_at(anim, 0, &h, sizeof(h)) ? check_header(h, api->size(context))
                                                        : anim_file_fail("header read");
    if (ok) {
        anim->meta.sections = (uint8_t*)malloc(h.sections_chunk_length);
        ok = anim_file_read_at(
                 anim, ANIM_FILE_HEADER_SIZE, anim->meta.sections, h.sections_chunk_length)
                 ? check_sections(anim)
                 : anim_file_fail("section chunk read");
    }
    if (!ok) {
        free_buffers(anim);
        api->close(context);
        free(anim);
        return NULL;
    }
    anim->meta.info = AnimFileInfo{h.width, h.height, h.fps, h.frame_count};
    anim->meta.color_format = (AnimFileColorFormat)h.color_format;
    anim_file_set_section(anim, AnimFilePlayFlagNone, ANIM_FILE_DEFAULT_SECTION);
    if (h.max_mask_length)
        anim->mask.mask_buffer = (uint8_t*)malloc((h.max_mask_length + 7u) / 8u);
    return anim;
}

void anim_file_free(AnimFile* anim) {
    vela_check(anim);
    free_buffers(anim);
    anim->source->close(anim->source_context);
    free(anim);
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    vela_check(anim);
    return anim->meta.info;
}

void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer) {
    vela_check(anim);
    vela_check(buffer);
    const AnimFileInfo& info = anim->meta.info;
    const bool intermediate = anim->options == AnimFileOptionIntermediateInternalBuffer;
    vela_check(intermediate || (width == info.width && height == info.height));
    AnimFileImg& img = anim->img;
    img.buffer_cutout =
        AnimFileBuffer{(uint8_t*)buffer, width * height * 4, 0, AnimFileBufferContentUninitialized};
    img.cutout_w = (int)width;
    img.cutout_h = (int)height;
    if (!img.buffer_a.data) {
        const size_t work = (info.width + 2) * (info.height + 2) * 4;
        img.buffer_a =
            AnimFileBuffer{(uint8_t*)malloc(work), work, 0, AnimFileBufferContentUninitialized};
        img.buffer_b =
            AnimFileBuffer{(uint8_t*)malloc(work), work, 0, AnimFileBufferContentUninitialized};
        if (intermediate) {
            const size_t frame = info.width * info.height * 4;
            img.buffer_persistent = AnimFileBuffer{
                (uint8_t*)malloc(frame ? frame : 4), frame, 0, AnimFileBufferContentUninitialized};
        }
    }
}

void anim_file_set_offset(AnimFile* anim, int x, int y) {
    vela_check(anim);
    anim->img.cutout_x = x;
    anim->img.cutout_y = y;
}

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    vela_check(anim);
    vela_check(name);
    bool found = false;
    AnimFileRange range = {};
    walk_sections(anim, [&](const AnimFileSection& s, const char* record_name) {
        if (strcmp(record_name, name) == 0) {
            range = AnimFileRange{s.start, s.end, s.frame_offs, (uint32_t)flags};
            found = true;
        }
        return false;
    });
    if (!found)
        return false;
    if ((flags & AnimFilePlayFlagFinishCurrent) && anim->seq.frame_idx != anim->start.active.end) {
        anim->start.pending = range;
        anim->start.is_pending = true;
    } else {
        activate(anim, range);
    }
    return true;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    vela_check(anim);
    vela_check(anim->img.buffer_cutout.data);
    AnimFileSeq& seq = anim->seq;
    if (seq.requested_frame_offset == seq.loaded_frame_offset) {
        if (seq.frame_idx == seq.last_frame_idx) {
            if (anim->start.is_pending) {
                activate(anim, anim->start.pending);
            } else if (anim->start.active.flags & AnimFilePlayFlagLoop) {
                activate(anim, anim->start.active);
                seq.external_flags &= ~(uint32_t)AnimFileFrameFlagSwitchToRequested;
                seq.external_flags |= AnimFileFrameFlagLooping;
            } else {
                AnimFileFrameInfo info = {
                    seq.external_flags | AnimFileFrameFlagFinished, seq.frame_idx};
                seq.external_flags = 0;
                return info;
            }
        } else {
            seq.frame_idx++;
            seq.requested_frame_offset += frame_size(seq.frame_hdr);
        }
    }
    if (!anim_file_render_frame(anim, seq.requested_frame_offset))
        return AnimFileFrameInfo{AnimFileFrameFlagError, seq.frame_idx};
    AnimFileFrameInfo info = {seq.external_flags, seq.frame_idx};
    if (seq.frame_idx == seq.last_frame_idx)
        info.flags |= AnimFileFrameFlagLast;
    seq.external_flags = 0;
    return info;
}
