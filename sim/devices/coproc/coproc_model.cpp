/*
 * Plays a co-processor's serial bootloader towards the simulated host. A reset with the select
 * line held low starts it; from then on bytes enter at from_host(), which steps a state machine
 * through menu, baud rate change and image transfer, with packets handed to a KermitReceiver.
 * Answers leave through send(), timed at the present rate. What happened is recorded in one Run
 * per bootloader start, and received images are kept per slot, in memory and in the state
 * directory if there is one. A reset bumps a generation counter, which drops whatever was still
 * scheduled. install_coproc() must have built the model before the query functions are called.
 */
#include "devices/coproc/coproc_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "devices/coproc/kermit_receiver.h"
#include "models/gpio/gpio_model.h"
#include "models/usart/usart_model.h"

#include <sim/boot.h>
#include <sim/random.h>
#include <sim/settings.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace sim::coproc {

namespace {

constexpr Time kSelectHold = 150 * kMs; // assumed (sources: sim/core/src/cost_model.h)
constexpr uint32_t kStartRate = 115200;
// Counts repeats, not time: ten time-outs in a row repeat the receiver's answer and the eleventh
// ends the transfer. At the fallback of 2 s a silent host is given up after 22 s.
constexpr unsigned kKermitRetries = 10;

// say() finds the characters to garble by searching these texts for fixed substrings. Rewording a
// prompt therefore means checking kKeys there too, because a substring that is not found leaves
// the text intact.
const char* const kLeader = "\r\nEnter 'U' to start\r\n";
const char* const kMenuHead = "\r\n\r\nBOOTLOADER MENU\r\n"
                              "B  Burn NWP Firmware\r\n"
                              "4  Burn M4 Image\r\n"
                              "b  Change UART Baud Rate\r\n";
const char* const kMenuTail = "\r\nEnter Next Command\r\n";
const char* const kRates = "\r\nSelect Baud Rate\r\n"
                           "0 9600\r\n"
                           "1 38400\r\n"
                           "2 230400\r\n"
                           "3 460800\r\n"
                           "4 921600\r\n"
                           "5 115200\r\n";
const char* const kRefused = "\r\nBaud rate not supported\r\n";
const char* const kUpdated = "\r\nBaud Rate was updated successfully!\r\n";
const char* const kNwpSlot = "\r\nEnter Wireless Image No(0-f)";
const char* const kMcuSlot = "\r\nEnter M4 Image No(1-f)";
const char* const kSendNwp = "\r\nSend NWP firmware(*.rps) ";
const char* const kSendMcu = "\r\nSend MCU firmware(*.rps)";
const char* const kInstalling = "\r\nLoading...\r\n";
const char* const kSuccess = "\r\nUpgradation Successful\r\n";
const char* const kFailed = "\r\nUpgradation Failed\r\n";

// The keys follow the list in kRates, where 115200 comes last and not in numeric order. 0 stands
// for a key that is not on the list; from_host() then stays in the rate menu and records nothing.
uint32_t rate_of_key(char key) {
    switch (key) {
    case '0':
        return 9600;
    case '1':
        return 38400;
    case '2':
        return 230400;
    case '3':
        return 460800;
    case '4':
        return 921600;
    case '5':
        return 115200;
    default:
        return 0;
    }
}

const SettingsTable kSettings{
    setting_number_decl(
        "coproc.boot_ms",
        0,
        UINT32_MAX,
        "100",
        "the co-processor's bootloader asks for its leader N ms after it starts"),
    setting_number_decl(
        "coproc.reply_ms",
        0,
        UINT32_MAX,
        "2",
        "the bootloader answers each key, and pauses between the parts of its menu, after N ms"),
    setting_number_decl(
        "coproc.install_ms",
        0,
        UINT32_MAX,
        "2000",
        "the bootloader \"installs\" a received image for N ms before its verdict"),
    setting_number_decl(
        "coproc.maxlx", 3, 9024, "9024", "its Kermit receiver offers extended packets of N bytes"),
    setting_number_decl(
        "coproc.init_fields",
        13,
        UINT32_MAX,
        "22",
        "its Kermit receiver answers the Send-Init with N fields"),
    setting_number_decl(
        "coproc.block_check",
        1,
        3,
        "3",
        "the block check type its Kermit receiver answers the Send-Init with, and then uses (1: "
        "6-bit sum, 2: 12-bit sum, 3: CRC-16; a sender that proposes 1 gets 1)"),
    setting_number_decl(
        "coproc.fault_runs",
        0,
        UINT32_MAX,
        "0",
        "the co-processor faults apply to its first N bootloader starts only (0: every start)"),
    setting_flag_decl("coproc.silent", "the bootloader never says anything"),
    setting_names_decl(
        "coproc.garble",
        {"leader", "menu", "rates", "refused", "updated", "slot", "send", "installing", "verdict"},
        "",
        "that prompt comes with the first character of its awaited text wrong"),
    setting_number_decl(
        "coproc.noise_ppm",
        0,
        1000000,
        "0",
        "each byte on the co-processor's line, either way, has one bit flipped with a chance of "
        "N per million"),
    setting_number_decl("coproc.seed", 0, UINT32_MAX, "1", "the seed of the line noise's draws"),
    setting_number_decl(
        "coproc.nak_packet",
        0,
        UINT32_MAX,
        "0",
        "the K-th Kermit packet (from 1) is answered with a NAK once; 0: none"),
    setting_number_decl(
        "coproc.lose_ack",
        0,
        UINT32_MAX,
        "0",
        "the answer to the K-th Kermit packet (from 1) is lost once; the receiver's own time-out "
        "(the sender's offered one) repeats it; 0: none"),
    setting_flag_decl("coproc.install_fail", "the verdict is \"Upgradation Failed\""),
    setting_number_decl(
        "coproc.refuse_baud",
        0,
        UINT32_MAX,
        "0",
        "the bootloader refuses the key for that rate: it stays at its old rate and answers the "
        "next byte with \"Baud rate not supported\"; 0: none"),
};

unsigned int_setting(const char* key) {
    return unsigned(setting_number(key));
}

// A rate change runs Menu, Rates, NewLeader, Confirm and back to Menu; a transfer runs Menu, Slot,
// Receive, Install and back to Menu. Leader is entered only by a bootloader start. The state means
// nothing outside Mode::Bootloader, since from_host() drops bytes before looking at it.
enum class Bl { Leader, Menu, Rates, NewLeader, Confirm, Slot, Receive, Install };

// The defaults here repeat those of kSettings, but install_coproc() overwrites each member, so a
// default has to be changed in the table to have an effect.
struct Settings {
    Time boot = 100 * kMs;
    Time reply = 2 * kMs;
    Time install = 2000 * kMs;
    unsigned maxlx = 9024, init_fields = 22, block_check = 3;
    unsigned fault_runs = 0;
    bool silent = false, install_fail = false;
    std::string garble;
    unsigned noise_ppm = 0, seed = 1;
    unsigned nak_packet = 0, lose_ack = 0;
    uint32_t refuse_baud = 0;
};

class Coproc {
  public:
    // The callbacks registered here hold this, so the object must stay at its address; g_coproc
    // owns it on the heap for that reason. Both lines are driven high before the callbacks are
    // attached, which leaves the model in the application until the host pulls them low.
    explicit Coproc(Settings s) : s_(std::move(s)), rng_(s_.seed) {
        const board::BoardDevice& wiring = board::device("co-processor");
        reset_line_ = board::line(wiring, "RESET");
        select_line_ = board::line(wiring, "SELECT");
        gpio::drive(reset_line_.port, reset_line_.pin, true); // its own pull-ups
        gpio::drive(select_line_.port, select_line_.pin, true);
        gpio::on_change(reset_line_.port, reset_line_.pin, [this](char, unsigned, bool level) {
            level ? reset_released() : reset_asserted();
        });
        gpio::on_change(select_line_.port, select_line_.pin, [this](char, unsigned, bool level) {
            // Letting go once is final for this reset. With the release of reset at 0 ms, select
            // high at 100 ms and low again at 120 ms, the check at 150 ms finds the line low but
            // nothing pending, and the application keeps running.
            if (level && select_pending_ && now() < select_deadline_)
                select_pending_ = false; // let go too early: the application starts
        });
        usart_ = usart_model(wiring.bus);
        usart_->set_peer([this](const UsartModel::WireByte& b) { from_host(b); });
        mode_ = Mode::Application;
    }

    Mode mode() const { return mode_; }
    unsigned resets() const { return resets_; }
    const std::vector<Run>& runs() const { return runs_; }
    unsigned garbled() const { return garbled_; }
    // An image received in this boot wins over the file in the state directory. The file is read
    // only when the slot is not in memory, so it serves images left by an earlier boot; a slot
    // found in neither place gives an empty vector.
    std::vector<uint8_t> slot_image(char type, char slot) const {
        auto it = slots_.find(slot_name(type, slot));
        if (it != slots_.end())
            return it->second;
        std::vector<uint8_t> out;
        if (has_state_dir()) {
            std::ifstream in(
                boot_options().state_dir + "/" + slot_name(type, slot), std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

  private:
    // The name is both the key in slots_ and the file name: type 'B' with slot '3' gives
    // coproc_nwp_3.bin, type '4' with slot 'a' gives coproc_mcu_a.bin.
    static std::string slot_name(char type, char slot) {
        return std::string("coproc_") + (type == 'B' ? "nwp" : "mcu") + "_" + slot + ".bin";
    }
    // runs_ already holds the current start when this is asked, so with coproc.fault_runs=1 the
    // first start (size 1) is faulty and the second (size 2) is not.
    bool faulty() const { return s_.fault_runs == 0 || runs_.size() <= s_.fault_runs; }

    void reset_asserted() {
        ++generation_; // everything it had scheduled dies with it
        ++resets_;
        mode_ = Mode::Reset;
        select_pending_ = false;
        // Select is sampled at the falling edge of reset, so the host has to pull it low before
        // reset. reset_released() asks for it to be low a second time.
        select_low_at_reset_ = !gpio::level(select_line_.port, select_line_.pin);
        // Dropping the receiver here is harmless to its pending timer, because the generation was
        // bumped first and later() will not run the callback. Incoming bytes cannot reach it
        // either once the mode has left Bootloader.
        kermit_.reset();
    }

    void reset_released() {
        // A rising edge without a reset before it must not restart a running bootloader.
        if (mode_ != Mode::Reset)
            return;
        mode_ = Mode::Application;
        if (!select_low_at_reset_ || gpio::level(select_line_.port, select_line_.pin))
            return;
        // The application counts as running during the hold time; only the callback after 150 ms
        // changes the mode. Bytes the host sends before that are lost.
        select_pending_ = true;
        select_deadline_ = now() + kSelectHold;
        later(kSelectHold, [this] {
            if (select_pending_ && !gpio::level(select_line_.port, select_line_.pin))
                start_bootloader();
            select_pending_ = false;
        });
    }

    void start_bootloader() {
        mode_ = Mode::Bootloader;
        // The new Run has to exist before the first say(), since run() returns the last entry and
        // faulty() counts the entries.
        runs_.push_back({});
        runs_.back().started = now();
        runs_.back().rates.push_back(kStartRate);
        rate_ = kStartRate;
        refused_ = false;
        // The line starts out quiet, so the leader is timed from now and not from the end of bytes
        // queued before the reset.
        tx_free_ = 0;
        bl_ = Bl::Leader;
        say(kLeader, "leader", s_.boot);
    }

    Run& run() { return runs_.back(); }

    // Runs fn after dt unless the co-processor was reset meanwhile.
    void later(Time dt, std::function<void()> fn) {
        uint64_t gen = generation_;
        // The counter is copied when the call is scheduled and compared when it fires; a reset in
        // between makes them differ and fn is skipped.
        after(dt, [this, gen, fn] {
            if (gen == generation_)
                fn();
        });
    }

    bool noise_hit() {
        // No number is drawn while noise is off or the faults are over, so the sequence of draws
        // depends only on bytes that were exposed to noise.
        if (!s_.noise_ppm || !faulty())
            return false;
        return rng_.below(1000000) < s_.noise_ppm;
    }
    uint8_t noisy(uint8_t b) {
        // A hit flips exactly one bit, and the second draw picks which. At coproc.noise_ppm=1000
        // about one byte in a thousand is hit.
        if (noise_hit())
            b ^= uint8_t(1u << rng_.below(8));
        return b;
    }

    // Sends bytes at its present rate.
    void send(std::vector<uint8_t> bytes, Time delay) {
        if (bytes.empty() || (s_.silent && faulty()))
            return;
        // A byte takes ten bit times on the line (start, eight data, stop), about 87 us at 115200
        // baud. It is delivered at the end of its frame, hence the addition before at() is called.
        Time frame = Time(10ull * kSec / rate_);
        // A pause after whatever it is still sending (or after now, when it is quiet).
        Time t = std::max(now(), tx_free_) + delay;
        uint64_t gen = generation_;
        uint32_t rate = rate_;
        for (uint8_t b : bytes) {
            t += frame;
            uint8_t out = noisy(b);
            at(t, [this, gen, out, rate] {
                if (gen == generation_)
                    usart_->inject_byte(out, rate, now());
            });
        }
        // The next send() starts from here, which keeps consecutive prompts in order even when
        // they are queued in the same instant.
        tx_free_ = t;
    }
    void say(const std::string& text, const char* prompt, Time delay) {
        std::string t = text;
        if (faulty() && s_.garble == prompt) {
            // The part of the prompt the host waits for loses its first character.
            static const char* const kKeys[] = {
                "Enter 'U'",
                "Change UART",
                "Enter Next",
                "5 115200",
                "Baud Rate was",
                "Image No",
                "firmware(",
                "Upgradation"};
            for (const char* key : kKeys) {
                size_t i = t.find(key);
                // Flipping 0x20 changes the case of a letter, so "Enter 'U'" arrives as "enter
                // 'U'". The digit 5 has no case and becomes 6 instead.
                if (i != std::string::npos)
                    t[i] = t[i] == '5' ? '6' : char(t[i] ^ 0x20);
            }
        }
        send(std::vector<uint8_t>(t.begin(), t.end()), delay);
    }
    // Both parts are queued at once; the second delay counts from the end of the first part, which
    // gives the pause inside the menu.
    void menu(Time delay) {
        say(kMenuHead, "menu", delay);
        say(kMenuTail, "menu", s_.reply);
    }

    void from_host(const UsartModel::WireByte& wire) {
        if (mode_ != Mode::Bootloader)
            return;
        uint8_t b = uint8_t(wire.data);
        // A host within 3 % of the present rate is understood: at 115200 that is 111744 to 118656
        // baud. The 64-bit factors keep the products from overflowing.
        bool rate_ok = wire.baud * 100ull >= rate_ * 97ull && wire.baud * 100ull <= rate_ * 103ull;
        // This must come before the rate check, as the first 'U' may come at a rate that the check
        // would reject. Only the rate is taken here; the key itself still passes through the noise
        // below, and if it is damaged the state stays Leader and a further 'U' is measured again.
        if (bl_ == Bl::Leader && b == 'U') {
            // It measures the leader: whatever rate the host speaks, it follows.
            rate_ = wire.baud;
            // Replaces the start rate recorded by start_bootloader() instead of adding an entry,
            // so the first entry is the rate the host really used.
            run().rates.back() = rate_;
        } else if (!rate_ok) {
            ++garbled_;
            // Said once per refusal, on the first byte that does not fit the kept rate. The state
            // remains NewLeader, so the host can go back to the old rate and carry on with 'U'.
            if (refused_) {
                refused_ = false;
                say(kRefused, "refused", s_.reply); // at the rate it kept
            }
            return;
        }
        uint8_t sent = b;
        b = noisy(b);
        // The receiver hears of the damage before it is fed the byte, so the note is in place when
        // the byte is processed.
        if (b != sent && bl_ == Bl::Receive)
            kermit_->note_line_error();
        switch (bl_) {
        case Bl::Leader:
            if (b == 'U') {
                run().keys.push_back(char(b));
                bl_ = Bl::Menu;
                menu(s_.reply);
            }
            break;
        case Bl::Menu:
            menu_key(char(b));
            break;
        case Bl::Rates: {
            uint32_t rate = rate_of_key(char(b));
            if (!rate)
                break;
            run().keys.push_back(char(b));
            if (faulty() && s_.refuse_baud == rate) {
                refused_ = true; // it stays, and answers what comes next at the new rate
            } else {
                rate_ = rate;
                tx_free_ = std::max(tx_free_, now());
            }
            // Recorded for a refused key as well, where it repeats the old rate: a refusal at
            // 115200 leaves 115200 twice in the list.
            run().rates.push_back(rate_);
            bl_ = Bl::NewLeader;
            break;
        }
        case Bl::NewLeader:
            if (b == 'U') {
                bl_ = Bl::Confirm;
                // 0x55 is the letter 'U', sent at the new rate. The host must answer with one more
                // 'U' before the change is confirmed and the menu returns.
                send({0x55}, s_.reply);
            }
            break;
        case Bl::Confirm:
            if (b == 'U') {
                bl_ = Bl::Menu;
                say(kUpdated, "updated", s_.reply);
                menu(s_.reply);
            }
            break;
        case Bl::Slot:
            // Only lower-case letters name a slot; other keys are ignored and the question stays
            // open.
            if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'f')) {
                if (run().image_type == '4' && b == '0')
                    break; // the MCU slots start at 1
                run().keys.push_back(char(b));
                run().slot = char(b);
                // The receiver is ready, and its timer running, before the prompt has gone out, so
                // no early packet byte is missed.
                start_receiver();
                say(run().image_type == 'B' ? kSendNwp : kSendMcu, "send", s_.reply);
            }
            break;
        case Bl::Receive:
            kermit_byte(b);
            break;
        case Bl::Install:
            break;
        }
    }

    void menu_key(char key) {
        switch (key) {
        case 'b':
            run().keys.push_back(key);
            bl_ = Bl::Rates;
            say(kRates, "rates", s_.reply);
            break;
        case 'B':
        case '4':
            run().keys.push_back(key);
            run().image_type = key;
            bl_ = Bl::Slot;
            say(key == 'B' ? kNwpSlot : kMcuSlot, "slot", s_.reply);
            break;
        default:
            break;
        }
    }

    void start_receiver() {
        KermitReceiver::Params p;
        p.maxlx = s_.maxlx;
        p.fields = s_.init_fields;
        // This fault is decided here once for the whole transfer, while the lost answer is decided
        // per packet in kermit_byte().
        p.nak_packet = faulty() ? s_.nak_packet : 0;
        p.block_check = s_.block_check;
        kermit_ = std::make_unique<KermitReceiver>(p);
        lost_done_ = false;
        timeouts_ = 0;
        bl_ = Bl::Receive;
        arm_kermit_timer();
    }

    void arm_kermit_timer() {
        // Arming again makes older timers void, since each callback compares its own number with
        // the latest. Timers are never cancelled, so a stale one still fires and returns without
        // effect.
        uint64_t gen = ++kermit_gen_;
        // The sender's offered time-out is used as soon as the receiver knows it; while it is 0, 2
        // s apply.
        unsigned s = kermit_->sender_timeout_s() ? kermit_->sender_timeout_s() : 2;
        later(Time(s) * kSec, [this, gen] {
            if (gen != kermit_gen_ || bl_ != Bl::Receive)
                return;
            if (++timeouts_ > kKermitRetries) {
                bl_ = Bl::Menu; // it gives up on the transfer
                menu(0);
                return;
            }
            send(kermit_->on_timeout(), 0);
            arm_kermit_timer();
        });
    }

    void kermit_byte(uint8_t b) {
        // A changed packet count after feed() is the sign that this byte completed a newly counted
        // packet. Only then are the time-outs forgotten; a repeated packet that leaves the count
        // alone does not reset them.
        unsigned before = kermit_->packets();
        std::vector<uint8_t> answer = kermit_->feed(b);
        Run& r = run();
        if (kermit_->packets() != before) {
            timeouts_ = 0;
            char type = kermit_->types().back();
            // In Kermit 'F' is the file header and 'Z' the end of file, so the two times enclose
            // the data packets.
            if (type == 'F')
                r.data_start = now();
            if (type == 'Z')
                r.data_end = now();
        }
        // Copied after each byte and not just at the end, so that a transfer that is aborted or
        // cut off by a reset leaves its figures in the Run.
        r.block_check = kermit_->block_check();
        r.damaged_packets = kermit_->damaged_frames();
        r.damaged_passed = kermit_->damaged_passed();
        if (kermit_->aborted()) {
            r.sender_error = kermit_->sender_error();
            ++kermit_gen_;
            bl_ = Bl::Menu; // the sender gave up: back to its menu, nothing installed
            menu(s_.reply);
            return;
        }
        if (answer.empty())
            return;
        // The answer is dropped only at the moment the packet is first counted, and once per
        // transfer. The timer is armed regardless, and its time-out brings the answer the host is
        // missing.
        bool lose = faulty() && s_.lose_ack && !lost_done_ && kermit_->packets() == s_.lose_ack &&
                    kermit_->packets() != before;
        if (lose)
            lost_done_ = true;
        else
            send(answer, 0);
        arm_kermit_timer();
        if (kermit_->complete())
            transfer_done();
    }

    // The results are copied out of the receiver now, because the next transfer or a reset
    // destroys it. Bumping kermit_gen_ voids the timer that kermit_byte() has just armed.
    void transfer_done() {
        Run& r = run();
        r.transfer_complete = true;
        r.file_name = kermit_->file_name();
        r.image = kermit_->file();
        r.data_wire_bytes = kermit_->data_wire_bytes();
        r.data_answer_bytes = kermit_->data_answer_bytes();
        r.kermit_packets = kermit_->packets();
        r.kermit_bad_checks = kermit_->bad_checks();
        r.longest_lenx = kermit_->longest_lenx();
        r.sender_timeout_s = kermit_->sender_timeout_s();
        r.packet_types = kermit_->types();
        ++kermit_gen_;
        bl_ = Bl::Install;
        say(kInstalling, "installing", s_.reply);
        // The time runs from now and not from the end of the "Loading" text. A short
        // coproc.install_ms still keeps the order, as the verdict queues behind that text in
        // send().
        later(s_.install, [this] {
            Run& r = run();
            // An empty image fails even without the fault setting. On failure keep() is not
            // called, so the slot holds what it held before.
            bool ok = !(faulty() && s_.install_fail) && !r.image.empty();
            r.verdict = ok ? "Upgradation Successful" : "Upgradation Failed";
            if (ok) {
                r.installed = true;
                keep(r.image_type, r.slot, r.image);
            }
            say(ok ? kSuccess : kFailed, "verdict", 0);
            bl_ = Bl::Menu;
            menu(s_.reply);
        });
    }

    void keep(char type, char slot, const std::vector<uint8_t>& image) {
        std::string name = slot_name(type, slot);
        slots_[name] = image;
        if (!has_state_dir())
            return;
        // Written whole: a kill half-way leaves the old slot, never a torn one.
        std::string path = boot_options().state_dir + "/" + name;
        {
            std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        }
        std::rename((path + ".part").c_str(), path.c_str());
    }

    // Has to be declared ahead of rng_, whose initialiser reads s_.seed; members are built in the
    // order of declaration.
    Settings s_;
    SimRandom rng_;
    UsartModel* usart_ = nullptr;
    BoardPin reset_line_, select_line_; // its reset input and boot-select line
    Mode mode_ = Mode::Application;
    // generation_ voids everything scheduled before a reset; kermit_gen_ voids only the receiver's
    // timers, so prompts already queued still go out when a transfer ends.
    uint64_t generation_ = 0, kermit_gen_ = 0;
    unsigned resets_ = 0, garbled_ = 0, timeouts_ = 0;
    bool select_low_at_reset_ = false, select_pending_ = false, lost_done_ = false;
    bool refused_ = false;
    // tx_free_ is the time the last queued byte ends, and may lie in the past when the line is
    // quiet.
    Time select_deadline_ = 0, tx_free_ = 0;
    uint32_t rate_ = kStartRate;
    Bl bl_ = Bl::Leader;
    // Entries outlive resets, so a test can look back over all the bootloader starts of the boot.
    std::vector<Run> runs_;
    std::unique_ptr<KermitReceiver> kermit_;
    std::map<std::string, std::vector<uint8_t>> slots_;
};

std::unique_ptr<Coproc> g_coproc;

// With a bridged UART install_coproc() leaves g_coproc empty, and a query then ends the boot with
// an error.
Coproc& model() {
    if (!g_coproc)
        end_boot(EndReason::Error, "coproc: the model is not installed");
    return *g_coproc;
}

} // namespace

Mode mode() {
    return model().mode();
}
unsigned resets() {
    return model().resets();
}
const std::vector<Run>& runs() {
    return model().runs();
}
std::vector<uint8_t> slot_image(char image_type, char slot) {
    return model().slot_image(image_type, slot);
}
// Counts host bytes that came at a rate the bootloader was not listening at, over all runs. Bytes
// damaged by noise are not included.
unsigned garbled_bytes() {
    return model().garbled();
}

} // namespace sim::coproc

namespace sim {

// Settings are read once, here; changing them afterwards does not reach a model that is already
// built.
void install_coproc() {
    // a bridged UART has the real peer on the line instead
    if (uart_link_of(board::device("co-processor").bus))
        return;
    coproc::Settings s;
    s.boot = Time(coproc::int_setting("coproc.boot_ms")) * kMs;
    s.reply = Time(coproc::int_setting("coproc.reply_ms")) * kMs;
    s.install = Time(coproc::int_setting("coproc.install_ms")) * kMs;
    s.maxlx = coproc::int_setting("coproc.maxlx");
    s.init_fields = coproc::int_setting("coproc.init_fields");
    s.block_check = coproc::int_setting("coproc.block_check");
    s.fault_runs = coproc::int_setting("coproc.fault_runs");
    s.silent = setting_flag("coproc.silent");
    s.install_fail = setting_flag("coproc.install_fail");
    s.garble = setting_name("coproc.garble");
    s.noise_ppm = coproc::int_setting("coproc.noise_ppm");
    s.seed = coproc::int_setting("coproc.seed");
    s.nak_packet = coproc::int_setting("coproc.nak_packet");
    s.lose_ack = coproc::int_setting("coproc.lose_ack");
    s.refuse_baud = coproc::int_setting("coproc.refuse_baud");
    coproc::g_coproc = std::make_unique<coproc::Coproc>(std::move(s));
}

} // namespace sim
