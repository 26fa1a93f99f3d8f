// The card-image tool's operations over the file-system library (platform/fatfs) and the host
// disk layer of card_image.cpp.
#include "sdcard.h"

#include "card_image.h"
#include "host_dir.h"

#include <ff.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sdcard {

// Carries out the operations on a card image: partitioning and formatting a new one, copying files
// and folders in and out, listing and removing. An operation on an existing image turns its card
// path into a library path such as "1:/update", opens a Session, which keeps the image open and
// the volume mounted until it leaves scope, and then works through helpers that call the library's
// f_ functions and recurse into folders. Failures travel up as false with a message in error; what
// was already copied or removed by then stays so. Only one image can be open at a time, so create
// closes its own before it opens a Session.
const char* result_name(int r) {
    // Indexed by the numeric result, so the order has to follow the library's FRESULT values.
    static const char* const names[] = {
        "FR_OK",
        "FR_DISK_ERR",
        "FR_INT_ERR",
        "FR_NOT_READY",
        "FR_NO_FILE",
        "FR_NO_PATH",
        "FR_INVALID_NAME",
        "FR_DENIED",
        "FR_EXIST",
        "FR_INVALID_OBJECT",
        "FR_WRITE_PROTECTED",
        "FR_INVALID_DRIVE",
        "FR_NOT_ENABLED",
        "FR_NO_FILESYSTEM",
        "FR_MKFS_ABORTED",
        "FR_TIMEOUT",
        "FR_LOCKED",
        "FR_NOT_ENOUGH_CORE",
        "FR_TOO_MANY_OPEN_FILES",
        "FR_INVALID_PARAMETER"};
    // The cast makes a negative r a very large number, so one comparison covers both ends of the
    // table.
    return unsigned(r) < sizeof(names) / sizeof(names[0]) ? names[r] : "unknown result";
}

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr UINT kWorkBytes = 64 * 1024;

// True means failure, the reverse of the bool functions around it, and error is written only then.
// Callers therefore negate it or return false when it holds.
bool fs_failed(FRESULT r, const std::string& what, std::string& error) {
    if (r == FR_OK)
        return false;
    error = what + ": " + result_name(r);
    return true;
}

// Returns false in every case, so that a caller can return it or assign it to ok. It reads errno,
// so it has to be called before another system call can change that.
bool host_failed(const std::string& what, std::string& error) {
    error = what + ": " + std::strerror(errno);
    return false;
}

// Trailing slashes go first, so "demo_card/" gives "demo_card" rather than an empty name;
// "/update/a.bin" gives "a.bin".
std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A volume's root already ends in a slash: "1:/" and "a" give "1:/a", while "1:/a" and "b" give
// "1:/a/b".
std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "1:/" and "0:/" are the volumes' roots, which the library cannot stat.
bool is_root(const std::string& drive_path) {
    // Drive paths come from card_path_to_drive, which starts them with "0:/" or "1:/" and adds a
    // slash only between parts, so a length of 3 can only be the root.
    return drive_path.size() == 3;
}

// The image open with the volume of drive_path mounted, released on scope exit.
class Session {
  public:
    // read_only: a look that changes nothing, even on a volume not closed cleanly (which a
    // mount for writing mends first, as the device does)
    bool open(
        const std::string& image,
        const std::string& drive_path,
        std::string& error,
        bool read_only = false) {
        if (!image_open(image, error))
            return false;
        opened_ = true;
        drive_ = drive_path.substr(0, 2);
        // The 1 asks the library to mount at once instead of at the first access, so a volume that
        // cannot be used is reported here.
        BYTE opt = read_only ? FF_MOUNT_READONLY : 1;
        if (fs_failed(f_mount(&fs_, drive_.c_str(), opt), "mount " + drive_, error))
            return false;
        mounted_ = true;
        return true;
    }
    // Undoes open in reverse: the volume is unmounted while the image beneath it is still open.
    ~Session() {
        if (mounted_)
            f_mount(nullptr, drive_.c_str(), 0);
        if (opened_)
            image_close();
    }

  private:
    // The library holds this object's address while the volume is mounted, so a Session must not
    // be copied or moved; open_existing takes it by reference.
    FATFS fs_{};
    std::string drive_;
    bool opened_ = false;
    bool mounted_ = false;
};

// Directory state of the card: FILINFO is large, so one per level on the heap.
struct CardEntry {
    FILINFO info{};
};

// A path that is not on the card is a success with exists false, and is_dir and size are then left
// untouched, so callers test exists first. False is kept for real failures.
bool card_stat(
    const std::string& drive_path, bool& exists, bool& is_dir, uint64_t& size, std::string& error) {
    if (is_root(drive_path)) {
        exists = is_dir = true;
        size = 0;
        return true;
    }
    auto entry = std::make_unique<CardEntry>();
    FRESULT r = f_stat(drive_path.c_str(), &entry->info);
    // FR_NO_PATH means that a folder above the entry is missing. It counts as absent too, which
    // lets put go on and make those folders.
    if (r == FR_NO_FILE || r == FR_NO_PATH) {
        exists = false;
        return true;
    }
    if (fs_failed(r, "stat " + drive_path, error))
        return false;
    exists = true;
    is_dir = (entry->info.fattrib & AM_DIR) != 0;
    size = entry->info.fsize;
    return true;
}

/* ---- host to card ---- */

bool put_file(const std::string& host, const std::string& card, std::string& error) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link.
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return host_failed(host, error);
    FIL file{};
    // FA_CREATE_ALWAYS empties a card file that already exists, so putting a file over an older
    // one replaces its contents.
    bool ok =
        !fs_failed(f_open(&file, card.c_str(), FA_WRITE | FA_CREATE_ALWAYS), "open " + card, error);
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    while (ok) {
        ssize_t got = ::read(fd, buffer.get(), kChunk);
        if (got < 0) {
            ok = host_failed(host, error);
            break;
        }
        if (got == 0)
            break;
        UINT written = 0;
        FRESULT r = f_write(&file, buffer.get(), UINT(got), &written);
        if (r == FR_DENIED) {
            // the file is open for writing: nothing at all fits
            error = "write " + card + ": the volume is full";
            ok = false;
        } else if (fs_failed(r, "write " + card, error))
            ok = false;
        else if (written != UINT(got)) {
            // When space runs out partway, f_write still returns FR_OK and shows it only by a
            // written count below the one asked for.
            error = "write " + card + ": the volume is full";
            ok = false;
        }
    }
    ::close(fd);
    // f_close writes out cached data and the directory entry, so its result decides whether the
    // copy succeeded. After an earlier failure the file is closed below with the result dropped,
    // which keeps the first message in error.
    FRESULT closed = ok ? f_close(&file) : FR_OK;
    if (!ok) {
        f_close(&file);
        return false;
    }
    return !fs_failed(closed, "close " + card, error);
}

// A folder that is already there counts as made, so putting a tree over an existing one merges the
// two.
bool card_mkdir(const std::string& card, std::string& error) {
    FRESULT r = f_mkdir(card.c_str());
    return r == FR_EXIST || !fs_failed(r, "mkdir " + card, error);
}

// The folders above a card path that are missing: made, as mkdir -p does.
bool card_parents(const std::string& card, std::string& error) {
    // The search starts at index 3, behind "1:/", so the root is not made, and the last part has
    // no slash after it, so it is left to the caller. "1:/a/b/c.bin" makes "1:/a" and then
    // "1:/a/b".
    for (size_t slash = card.find('/', 3); slash != std::string::npos;
         slash = card.find('/', slash + 1)) {
        if (!card_mkdir(card.substr(0, slash), error))
            return false;
    }
    return true;
}

// Copies the contents of host_dir into card_dir, which has to exist already: each subfolder is
// made before the call for what is in it. A link or special file is skipped with a note on stderr
// and does not fail the copy, while the first real error ends it.
bool put_tree(const std::string& host_dir, const std::string& card_dir, std::string& error) {
    std::vector<HostEntry> entries;
    if (!host_entries(host_dir, entries, error))
        return false;
    for (const HostEntry& e : entries) {
        std::string host = join(host_dir, e.name), card = join(card_dir, e.name);
        bool ok = true;
        if (e.kind == HostEntry::Folder)
            ok = card_mkdir(card, error) && put_tree(host, card, error);
        else if (e.kind == HostEntry::File)
            ok = put_file(host, card, error);
        else
            std::fprintf(stderr, "vela-sdcard: skipped %s (not a file or folder)\n", host.c_str());
        if (!ok)
            return false;
    }
    return true;
}

/* ---- card to host ---- */

bool get_file(const std::string& card, const std::string& host, std::string& error) {
    FIL file{};
    // The card file is opened first, so that a failure here leaves an existing host file as it
    // was, since the host open below empties it.
    if (fs_failed(f_open(&file, card.c_str(), FA_READ), "open " + card, error))
        return false;
    // never through a link, so the file lands where it is named
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        f_close(&file);
        return host_failed(host, error);
    }
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool ok = true;
    for (;;) {
        UINT got = 0;
        if (fs_failed(f_read(&file, buffer.get(), UINT(kChunk), &got), "read " + card, error)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (::write(fd, buffer.get(), got) != ssize_t(got)) {
            ok = host_failed(host, error);
            break;
        }
    }
    f_close(&file);
    // Some file systems report a failed write only at close, so this result counts too. Testing ok
    // keeps an earlier message from being replaced.
    if (::close(fd) != 0 && ok)
        ok = host_failed(host, error);
    return ok;
}

// A folder to write into: created, or an existing real folder (not a link to one).
bool host_folder(const std::string& host, std::string& error) {
    // Creating first and looking only after EEXIST needs no separate test for existence. lstat
    // then judges the entry itself, so a link to a folder is refused.
    if (::mkdir(host.c_str(), 0755) == 0)
        return true;
    if (errno != EEXIST)
        return host_failed(host, error);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return host_failed(host, error);
    if (!S_ISDIR(st.st_mode)) {
        error = host + ": exists and is not a folder";
        return false;
    }
    return true;
}

// host_dir has to exist already, as host_folder sees to before each call. Every level keeps its
// own DIR open while the levels below it run, so depth costs memory.
bool get_tree(const std::string& card_dir, const std::string& host_dir, std::string& error) {
    DIR dir{};
    if (fs_failed(f_opendir(&dir, card_dir.c_str()), "opendir " + card_dir, error))
        return false;
    auto entry = std::make_unique<CardEntry>();
    bool ok = true;
    while (ok) {
        if (fs_failed(f_readdir(&dir, &entry->info), "readdir " + card_dir, error)) {
            ok = false;
            break;
        }
        std::string name = entry->info.fname;
        // The library marks the end of a folder with an empty name, not with an error.
        if (name.empty())
            break;
        // The name was read from the image and is about to become part of a host path. Joined as
        // it is, ".." or a name with a slash would lead out of host_dir.
        if (!plain_entry_name(name)) {
            error = card_dir + ": refused the entry name \"" + name + "\"";
            ok = false;
            break;
        }
        std::string card = join(card_dir, name), host = join(host_dir, name);
        if (entry->info.fattrib & AM_DIR)
            ok = host_folder(host, error) && get_tree(card, host, error);
        else
            ok = get_file(card, host, error);
    }
    f_closedir(&dir);
    return ok;
}

/* ---- removal ---- */

bool remove_tree(const std::string& card_dir, std::string& error) {
    // Empties card_dir but leaves the folder itself to the caller, since f_unlink refuses a folder
    // that still holds entries. With a and b inside, the first pass removes a, the second removes
    // b, and the third reads an empty name and returns true.
    auto entry = std::make_unique<CardEntry>();
    for (;;) {
        // entries are removed as they are found, so the listing starts over each time
        DIR dir{};
        if (fs_failed(f_opendir(&dir, card_dir.c_str()), "opendir " + card_dir, error))
            return false;
        FRESULT r = f_readdir(&dir, &entry->info);
        // Closed before the unlink below, so the folder is not being read while it changes.
        f_closedir(&dir);
        if (fs_failed(r, "readdir " + card_dir, error))
            return false;
        std::string name = entry->info.fname;
        if (name.empty())
            return true;
        std::string card = join(card_dir, name);
        if ((entry->info.fattrib & AM_DIR) && !remove_tree(card, error))
            return false;
        if (fs_failed(f_unlink(card.c_str()), "remove " + card, error))
            return false;
    }
}

// Mounts the volume of drive_path and finds what it names: a folder or a file of size bytes. A
// path the card does not hold is an error naming card_path.
bool open_existing(
    const std::string& image,
    const std::string& card_path,
    const std::string& drive_path,
    Session& session,
    bool& is_dir,
    uint64_t& size,
    std::string& error,
    bool read_only) {
    if (!session.open(image, drive_path, error, read_only))
        return false;
    bool exists = false;
    if (!card_stat(drive_path, exists, is_dir, size, error))
        return false;
    if (!exists) {
        error = card_path + ": no such file or folder on the card";
        return false;
    }
    return true;
}

} // namespace

// Works on the text alone, without touching the image. "/ext/a/../b//c" collects a, drops it at
// "..", skips the empty part and ends with b and c, giving "1:/b/c"; "/ext" alone gives "1:/".
bool card_path_to_drive(const std::string& card_path, std::string& drive_path, std::string& error) {
    std::string volume = card_path.substr(0, 4);
    // The character after the volume name has to be a slash, otherwise "/extra" would pass as
    // "/ext".
    if ((volume != "/ext" && volume != "/bkp") || (card_path.size() > 4 && card_path[4] != '/')) {
        error = "card path " + card_path + ": not below /ext or /bkp";
        return false;
    }
    std::vector<std::string> parts;
    size_t pos = 4;
    // pos stands on a slash at the start of each round, and the part runs from behind it to the
    // next slash or the end of the path.
    while (pos < card_path.size()) {
        size_t next = card_path.find('/', pos + 1);
        if (next == std::string::npos)
            next = card_path.size();
        std::string part = card_path.substr(pos + 1, next - pos - 1);
        pos = next;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // With nothing left to drop, ".." would climb above the volume, so the path is refused
            // rather than held at the root.
            if (parts.empty()) {
                error = "card path " + card_path + ": leaves its volume";
                return false;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Partition 1 is the library's drive 0 and partition 2 its drive 1.
    drive_path = volume == "/bkp" ? "0:/" : "1:/";
    for (size_t i = 0; i < parts.size(); ++i)
        drive_path += (i ? "/" : "") + parts[i];
    return true;
}

bool plain_entry_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

bool create(
    const std::string& image, uint64_t size_mib, const std::string& from_dir, std::string& error) {
    // One MiB is 2048 sectors of 512 bytes. The upper limit comes from the 32-bit sector numbers
    // of an MBR: 2097151 MiB is 4294965248 sectors and passes, while 2097152 MiB is exactly 2 to
    // the 32nd and is refused.
    uint64_t sectors = size_mib * 2048;
    if (sectors <= kBkpSectors + 0x1000 || sectors > 0xFFFFFFFFull) {
        error = "size " + std::to_string(size_mib) +
                " MiB: the card must be larger than 258 MiB and below 2 TiB";
        return false;
    }
    if (!from_dir.empty()) {
        // Looked at before image_create, which replaces an existing image, so a mistyped folder
        // does not cost the old card.
        struct stat st;
        if (::stat(from_dir.c_str(), &st) != 0)
            return host_failed(from_dir, error);
        if (!S_ISDIR(st.st_mode)) {
            error = from_dir + ": not a folder";
            return false;
        }
    }
    if (!image_create(image, sectors, error))
        return false;
    std::unique_ptr<char[]> work(new char[kWorkBytes]);
    // Partition sizes in sectors: the backup volume has a fixed size and the external volume is
    // given the rest. The zeros leave the other two entries unused.
    LBA_t table[4] = {LBA_t(kBkpSectors), LBA_t(sectors - kBkpSectors), 0, 0};
    bool ok = !fs_failed(f_fdisk(0, table, work.get()), "f_fdisk", error);
    for (const char* drive : {"0:", "1:"}) {
        MKFS_PARM options{};
        options.fmt = FM_EXFAT;
        // After a failure the remaining formatting is passed over, so error keeps the message of
        // the step that failed.
        if (ok)
            ok = !fs_failed(
                f_mkfs(drive, &options, work.get(), kWorkBytes),
                std::string("f_mkfs ") + drive,
                error);
    }
    // Reached after a failure as well, and needed before the copy, because the Session below opens
    // the image again.
    image_close();
    if (ok && !from_dir.empty()) {
        Session session;
        ok = session.open(image, "1:/", error) && put_tree(from_dir, "1:/", error);
    }
    return ok;
}

bool put(
    const std::string& image,
    const std::string& host_path,
    const std::string& card_path,
    std::string& error) {
    std::string target;
    if (!card_path_to_drive(card_path, target, error))
        return false;
    struct stat st;
    // lstat looks at the entry itself, so a link is refused even if it leads to a file. This comes
    // before the image is opened, so a bad host path leaves the card untouched.
    if (::lstat(host_path.c_str(), &st) != 0)
        return host_failed(host_path, error);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        error = host_path + ": not a file or folder";
        return false;
    }
    Session session;
    if (!session.open(image, target, error))
        return false;
    // With "/ext/update" as an existing folder, host "out/" goes to "1:/update/out". If nothing is
    // there, the folders above are made and the target keeps the name given. is_dir means
    // something only when exists is true.
    bool exists = false, is_dir = false;
    uint64_t size = 0;
    if (!card_stat(target, exists, is_dir, size, error))
        return false;
    // into an existing folder under the host name, as cp does
    if (exists && is_dir)
        target = join(target, base_name(host_path));
    else if (!exists && !card_parents(target, error))
        return false;
    if (S_ISREG(st.st_mode))
        return put_file(host_path, target, error);
    return card_mkdir(target, error) && put_tree(host_path, target, error);
}

bool get(
    const std::string& image,
    const std::string& card_path,
    const std::string& host_path,
    std::string& error) {
    std::string source;
    if (!card_path_to_drive(card_path, source, error))
        return false;
    Session session;
    bool is_dir = false;
    uint64_t size = 0;
    // Opened read-only, so that copying off a card leaves it unchanged even when the volume was
    // not closed cleanly.
    if (!open_existing(image, card_path, source, session, is_dir, size, error, true))
        return false;
    std::string target = host_path;
    struct stat st;
    bool host_is_dir = ::lstat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Fetching "/ext/update" into an existing folder out writes to out/update. A volume's root has
    // no name to add, so its contents go straight into out. substr(2) cuts off the "1:" before the
    // name is taken.
    if (host_is_dir && !is_root(source))
        target = join(host_path, base_name(source.substr(2)));
    if (!is_dir)
        return get_file(source, target, error);
    return host_folder(target, error) && get_tree(source, target, error);
}

bool ls(
    const std::string& image,
    const std::string& card_path,
    std::vector<std::string>& lines,
    std::string& error) {
    std::string path;
    if (!card_path_to_drive(card_path, path, error))
        return false;
    Session session;
    bool is_dir = false;
    uint64_t size = 0;
    if (!open_existing(image, card_path, path, session, is_dir, size, error, true))
        return false;
    if (!is_dir) {
        // A path that names a file lists just that file, in the same form as a folder's lines
        // below.
        lines.push_back(std::to_string(size) + " " + base_name(path.substr(2)));
        return true;
    }
    DIR dir{};
    if (fs_failed(f_opendir(&dir, path.c_str()), "opendir " + path, error))
        return false;
    auto entry = std::make_unique<CardEntry>();
    bool ok = true;
    // Entries come in the order the library returns them, unsorted and without descending into
    // subfolders. Lines added before a failed read stay with the caller.
    for (;;) {
        if (fs_failed(f_readdir(&dir, &entry->info), "readdir " + path, error)) {
            ok = false;
            break;
        }
        std::string name = entry->info.fname;
        if (name.empty())
            break;
        if (entry->info.fattrib & AM_DIR)
            lines.push_back("<DIR> " + name + "/");
        else
            lines.push_back(std::to_string(uint64_t(entry->info.fsize)) + " " + name);
    }
    f_closedir(&dir);
    return ok;
}

bool rm(const std::string& image, const std::string& card_path, std::string& error) {
    std::string path;
    if (!card_path_to_drive(card_path, path, error))
        return false;
    // Refused from the path alone, before the image is opened, so nothing on the volume has been
    // removed by then.
    if (is_root(path)) {
        error = card_path + ": a volume's root cannot be removed";
        return false;
    }
    Session session;
    bool is_dir = false;
    uint64_t size = 0;
    if (!open_existing(image, card_path, path, session, is_dir, size, error, false))
        return false;
    // The folder has to be emptied first, as f_unlink takes only files and empty folders. If that
    // stops partway, the entries already removed are gone and the folder stays with the rest.
    if (is_dir && !remove_tree(path, error))
        return false;
    return !fs_failed(f_unlink(path.c_str()), "remove " + path, error);
}

} // namespace sdcard
