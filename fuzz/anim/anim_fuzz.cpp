// Animation files of any bytes: opening, the section table, and every frame of the default and
// of a looping section rendered into an output buffer of the animation's size, and again through
// the intermediate buffer into a buffer of another size at an offset. No crash, no read or write
// outside a buffer (the sanitizers), and a bounded number of calls always ends.
#include <anim_file.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void play(const uint8_t* data, size_t size, AnimFileOption option) {
    AnimFile* anim = anim_file_alloc_memory(data, size, option);
    if (!anim)
        return;
    const AnimFileInfo info = anim_file_info(anim);
    size_t w = info.width, h = info.height;
    if (option == AnimFileOptionIntermediateInternalBuffer) {
        w = 5;
        h = 3;
        anim_file_set_offset(anim, -1, 1);
    }
    std::vector<uint8_t> buffer(w * h * 4 + 1, 0);
    anim_file_set_out_buf(anim, w, h, buffer.data());
    const size_t calls = info.frames < 40 ? info.frames + 3 : 43;
    for (size_t i = 0; i < calls; i++) {
        if (i == calls / 2)
            anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
        const AnimFileFrameInfo frame = anim_file_frame(anim);
        if (frame.index >= info.frames)
            std::abort();
    }
    anim_file_free(anim);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t empty = 0;
    if (size == 0)
        data = &empty; // libFuzzer may pass a null pointer with size 0
    play(data, size, AnimFileOptionNone);
    play(data, size, AnimFileOptionIntermediateInternalBuffer);
    return 0;
}
