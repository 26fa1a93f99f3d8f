// The font registry over the storage service: built-in paths, the default for a missing file,
// reference counts, eviction of the least recently used unreferenced font above eight, reloads,
// and the crash for a font it never handed out. The fonts are files the converter made, put on
// the card; the toolkit reads them through a drive 'C' driver over the storage service.
#include "font_conv.h"
#include "storage_harness.h"

#include <font_registry_i.h>

#include <core/log.h>
#include <core/record.h>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop

#include <stdlib.h>

using namespace storage_test;

namespace {

const char* const baked5 = "/ext/apps_assets/shared/fonts/mira_regular_5.font";
const char* const baked9 = "/ext/apps_assets/shared/fonts/mira_regular_9.font";
// Set by card_with_fonts() on the host before the boot, so a test may compare against it only
// after it has built its card.
size_t font_file_size = 0;

// A card with /ext/fonts/f1.font .. f10.font, each the same small converted font.
std::string card_with_fonts() {
    // The helper returns a string, so it can't use ASSERT, which needs a void function. A missing
    // converter is recorded as a failure and the steps below still run and fail in turn.
    EXPECT_TRUE(font_conv::ready()) << "node or the npm package lv_font_conv is missing "
                                       "(scripts/setup.sh installs it in "
                                    << font_conv::oracle_dir() << ")";
    std::string image = make_card(300);
    std::string dir = temp_path("fonts");
    EXPECT_EQ(run({"mkdir", "-p", dir}), 0);
    std::string one = dir + "/f1.font";
    // Two glyphs at one bit per pixel keep the file small; 'A' has to stay in the set because a
    // test asks the loaded font for it.
    EXPECT_TRUE(font_conv::run(
        "--font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --size 10 --bpp 1 --symbols AB "
        "--format bin",
        one));
    font_file_size = font_conv::read_file(one).size();
    // Guards the later size comparison, which would otherwise pass on 0 == 0 if the converter
    // wrote nothing.
    EXPECT_GT(font_file_size, 0u);
    // The copies are byte for byte the same, so only the path tells one cached font from another.
    for (int i = 2; i <= 10; i++)
        EXPECT_EQ(run({"cp", one, dir + "/f" + std::to_string(i) + ".font"}), 0);
    EXPECT_EQ(sdcard({"put", image, dir, "/ext/fonts"}), 0);
    return image;
}

std::string font(int i) {
    return "/ext/fonts/f" + std::to_string(i) + ".font";
}

// The system's driver as the GUI has it: storage files, the seek rule for END.
lv_fs_drv_t drive;
// The driver callbacks are lambdas without captures, as plain function pointers require, so they
// reach the storage through this variable.
Storage* drive_storage = nullptr;

void register_storage_drive(Storage* storage) {
    drive_storage = storage;
    // Fills the driver with defaults, so it has to come before the fields are set.
    lv_fs_drv_init(&drive);
    drive.letter = 'C';
    drive.cache_size = 5120;
    // The toolkit strips the drive letter first: "C:/ext/fonts/f1.font" arrives here as
    // "/ext/fonts/f1.font". A null return is how it learns that the open failed.
    drive.open_cb = [](lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) -> void* {
        File* f = storage_file_alloc(drive_storage);
        // Any mode other than plain read, write-only included, opens for both reading and writing.
        FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
        if (!storage_file_open(f, path, access, FSOM_OPEN_EXISTING)) {
            // A failed open never reaches close_cb, so the handle has to be freed here.
            storage_file_free(f);
            return nullptr;
        }
        return f;
    };
    drive.close_cb = [](lv_fs_drv_t*, void* f) {
        // The result is kept before the handle goes, and the handle is freed even when the close
        // fails.
        bool ok = storage_file_close(static_cast<File*>(f));
        storage_file_free(static_cast<File*>(f));
        return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
    };
    drive.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        *br = uint32_t(storage_file_read(static_cast<File*>(f), buf, btr));
        // A short or failed read still returns OK; the caller sees it only as a byte count below
        // btr.
        return LV_FS_RES_OK;
    };
    drive.seek_cb = [](lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
        File* f = static_cast<File*>(fp);
        uint32_t size = uint32_t(storage_file_size(f));
        // For END, pos counts back from the end: in a file of 1000 bytes, 100 goes to 900. A pos
        // beyond the size, such as 1200, goes to 0 instead of wrapping round in unsigned
        // arithmetic.
        uint32_t to = whence == LV_FS_SEEK_SET   ? pos
                      : whence == LV_FS_SEEK_CUR ? uint32_t(storage_file_tell(f)) + pos
                      : pos > size               ? 0
                                                 : size - pos;
        return storage_file_seek(f, to, true) ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
    };
    drive.tell_cb = [](lv_fs_drv_t*, void* f, uint32_t* pos) {
        *pos = uint32_t(storage_file_tell(static_cast<File*>(f)));
        return LV_FS_RES_OK;
    };
    // The toolkit keeps the pointer and not a copy, which is why the driver is a namespace-level
    // object and not a local.
    lv_fs_drv_register(&drive);
}

// The registry as the start-up hook makes it, with the toolkit started and the trace on.
FontRegistry* start(Storage* storage) {
    // Must precede the registration, since it sets up the toolkit's list of drivers.
    lv_init();
    register_storage_drive(storage);
    vela_log_set_level(VelaLogLevelTrace);
    // Startup comes before the open so that the record exists to be opened.
    EXPECT_EQ(font_registry_startup(nullptr), 0);
    return static_cast<FontRegistry*>(vela_record_open(RECORD_FONT_REGISTRY));
}

const FontRegistryLoadedFont* entry(FontRegistry* r, const std::string& path) {
    // Keys are compared as whole strings, and a missing key gives -1. The pointer returned goes
    // into the map's array, which a later insert or eviction may move, so callers should read it
    // at once.
    ptrdiff_t i = shgeti(r->loaded_fonts, path.c_str());
    return i < 0 ? nullptr : &r->loaded_fonts[i].value;
}

size_t count(const std::string& log, const std::string& text) {
    size_t n = 0;
    // Counts messages, not occurrences: a message holding the text twice adds one.
    for (const std::string& m : vela_test::messages(log))
        if (m.find(text) != std::string::npos)
            n++;
    return n;
}

vela_test::Result run_on(const std::string& image, std::function<void(Storage*)> body) {
    auto r = boot_storage({image}, std::move(body));
    // For tests whose body must run to its end; the crash tests call boot_storage directly because
    // theirs must not.
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return r;
}

TEST(FontRegistry, ABuiltInPathTwiceIsTheBuiltInFontAndNoEntry) {
    const lv_font_t *a = nullptr, *b = nullptr;
    // Starts at a value the test rejects, so a body that stops early can't pass as an empty map.
    size_t entries = 99;
    auto r = run_on(card_with_fonts(), [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        a = font_registry_load_font(reg, baked9);
        b = font_registry_load_font(reg, baked9);
        font_registry_unload_font(reg, a);
        font_registry_unload_font(reg, b);
        font_registry_unload_font(reg, b); // never counted, so never too many
        // Also gives 0 for a map still null because nothing was ever inserted.
        entries = shlenu(reg->loaded_fonts);
    });
    EXPECT_EQ(a, &lv_font_mira_regular_9);
    EXPECT_EQ(b, &lv_font_mira_regular_9);
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(count(r.log, std::string("Font \"") + baked9 + "\": baked"), 2u);
}

TEST(FontRegistry, AMissingFontIsTheDefaultWithAWarningEachTime) {
    const lv_font_t *a = nullptr, *b = nullptr;
    size_t entries = 99;
    auto r = run_on(card_with_fonts(), [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        a = font_registry_load_font(reg, "/ext/fonts/none.font");
        b = font_registry_load_font(reg, "/ext/fonts/none.font");
        entries = shlenu(reg->loaded_fonts);
        font_registry_unload_font(reg, a); // the default is built in: ignored
    });
    EXPECT_EQ(a, &lv_font_mira_regular_5);
    EXPECT_EQ(b, &lv_font_mira_regular_5);
    EXPECT_EQ(entries, 0u);
    // Two warnings for two loads show that a failure is not remembered.
    EXPECT_EQ(count(r.log, "Font \"/ext/fonts/none.font\" failed to load, using default"), 2u);
    EXPECT_TRUE(has_message(r.log, "Font \"/ext/fonts/none.font\" failed to load, using default"));
}

TEST(FontRegistry, LoadsAreCountedAndReuseTheFont) {
    const lv_font_t *a = nullptr, *b = nullptr, *c = nullptr;
    size_t refs_after_two = 0, refs_after_unload = 0, size = 0;
    lv_font_glyph_dsc_t g{};
    bool has_a = false;
    auto r = run_on(card_with_fonts(), [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        a = font_registry_load_font(reg, font(1).c_str());
        // The drive prefix makes a different string, so the same file gets a second entry and font
        // object, and f1's own count is left alone.
        b = font_registry_load_font(reg, ("C:" + font(1)).c_str()); // another key
        c = font_registry_load_font(reg, font(1).c_str());
        refs_after_two = entry(reg, font(1))->references;
        size = entry(reg, font(1))->estimated_memory_size;
        // c and a are the same pointer, so this gives back one of two references and a remains
        // valid for the glyph lookup below.
        font_registry_unload_font(reg, c);
        refs_after_unload = entry(reg, font(1))->references;
        has_a = lv_font_get_glyph_dsc(a, &g, 'A', 0);
    });
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    EXPECT_NE(a, &lv_font_mira_regular_5);
    EXPECT_TRUE(has_a);
    EXPECT_EQ(refs_after_two, 2u);
    EXPECT_EQ(refs_after_unload, 1u);
    EXPECT_EQ(size, font_file_size);
    EXPECT_TRUE(has_message(r.log, "Font \"" + font(1) + "\": references=1 (newly loaded)"));
    EXPECT_TRUE(has_message(r.log, "Font \"" + font(1) + "\": references=2 (+1)"));
    EXPECT_TRUE(has_message(r.log, "Font \"" + font(1) + "\": references=1 (-1)"));
}

// Eight unreferenced fonts f1..f8 (f1 used again last, so f2 is the least recently used); a
// ninth load makes nine and evicts exactly f2. Loading f2 again reads its file anew.
TEST(FontRegistry, TheLeastRecentlyUsedUnreferencedFontGoesAboveEight) {
    size_t cached_before = 0, cached_after = 0, f2_refs = 0, final_count = 0;
    bool f2_gone = false, others_kept = true, f2_back = false;
    auto r = run_on(card_with_fonts(), [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        for (int i = 1; i <= 8; i++)
            font_registry_unload_font(reg, font_registry_load_font(reg, font(i).c_str()));
        // f1 comes from the cache here, which makes it the most recently used and leaves f2 the
        // oldest.
        font_registry_unload_font(reg, font_registry_load_font(reg, font(1).c_str()));
        cached_before = shlenu(reg->loaded_fonts);
        const lv_font_t* f9 = font_registry_load_font(reg, font(9).c_str());
        cached_after = shlenu(reg->loaded_fonts);
        f2_gone = entry(reg, font(2)) == nullptr;
        for (int i : {1, 3, 4, 5, 6, 7, 8, 9})
            others_kept = others_kept && entry(reg, font(i)) != nullptr;
        font_registry_unload_font(reg, f9); // eight again: nothing goes
        const lv_font_t* f2 = font_registry_load_font(reg, font(2).c_str());
        // A failed reload would hand out the default font, so this tells a real reload from a
        // fallback.
        f2_back = f2 != &lv_font_mira_regular_5;
        f2_refs = entry(reg, font(2))->references;
        final_count = shlenu(reg->loaded_fonts);
    });
    EXPECT_EQ(cached_before, 8u);
    EXPECT_EQ(cached_after, 8u);
    EXPECT_TRUE(f2_gone);
    EXPECT_TRUE(others_kept);
    EXPECT_EQ(count(r.log, "evicting from cache"), 2u); // f2, then the LRU (f3) for f2's return
    EXPECT_TRUE(has_message(r.log, "Font \"" + font(2) + "\": evicting from cache"));
    EXPECT_TRUE(has_message(r.log, "Font \"" + font(3) + "\": evicting from cache"));
    EXPECT_TRUE(f2_back);
    EXPECT_EQ(f2_refs, 1u);
    // One message from the first round and one after the eviction; a cache hit would have logged
    // "(+1)" instead.
    EXPECT_EQ(count(r.log, "Font \"" + font(2) + "\": references=1 (newly loaded)"), 2u);
    EXPECT_EQ(final_count, 8u);
}

// Nine fonts all in use: none goes. The first to be given back is then the only candidate.
TEST(FontRegistry, NineFontsInUseEvictNothing) {
    size_t with_nine = 0, after_unload = 0;
    bool f4_gone = false;
    auto r = run_on(card_with_fonts(), [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        const lv_font_t* f[10] = {};
        for (int i = 1; i <= 9; i++)
            f[i] = font_registry_load_font(reg, font(i).c_str());
        // Eight is no hard limit: fonts in use stay, so the map can grow past it.
        with_nine = shlenu(reg->loaded_fonts);
        // The result is dropped and its reference is never given back, so f10 stays in use as the
        // tenth entry.
        font_registry_load_font(reg, font(10).c_str());
        // The unload itself triggers the eviction: f4 falls to no references and goes, taking ten
        // entries to nine. That is still above eight, but the rest are all in use.
        font_registry_unload_font(reg, f[4]);
        after_unload = shlenu(reg->loaded_fonts);
        f4_gone = entry(reg, font(4)) == nullptr;
    });
    EXPECT_EQ(with_nine, 9u);
    EXPECT_EQ(after_unload, 9u);
    EXPECT_TRUE(f4_gone);
    EXPECT_EQ(count(r.log, "evicting from cache"), 1u);
}

TEST(FontRegistry, UnloadingAFontItNeverHandedOutCrashes) {
    auto r = boot_storage({card_with_fonts()}, [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        // Gives the registry one entry, so the unload below has to fail on a pointer mismatch and
        // not on an empty map.
        font_registry_load_font(reg, font(1).c_str());
        // Created through the toolkit directly, so no registry entry holds this pointer, although
        // the bytes equal f1's.
        lv_font_t* foreign = lv_binfont_create(font(2).c_str());
        font_registry_unload_font(reg, foreign);
    });
    EXPECT_TRUE(
        vela_test::crashed_with(r, "Font provided to `unload` is not loaded in this FontRegistry"));
}

TEST(FontRegistry, NullArgumentsAreFailedChecks) {
    auto r = boot_storage({card_with_fonts()}, [&](Storage* storage) {
        FontRegistry* reg = start(storage);
        font_registry_load_font(reg, nullptr);
    });
    // A null path has to stop at the argument check, unlike a missing file, which ends in the
    // default font.
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "Test", "vela_check(font_path)"));
}

} // namespace
