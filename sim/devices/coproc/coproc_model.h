// The wireless co-processor on USART2, as far as the updater meets it: its reset (PA4) and
// boot-select (PC7) lines, and its UART bootloader.
//
// Pins: the co-processor pulls both lines up. It is held in reset while PA4 is low; when PA4
// rises it starts its bootloader if PC7 was low during the pulse and stays low for 150 ms after
// it, otherwise its application (which says nothing on the UART).
// Bootloader: after coproc.boot_ms it asks for "Enter 'U'"; an 'U' (at any rate: it measures it)
// brings the menu; 'b' the rate list (keys 0-5: 9600, 38400, 230400, 460800, 921600, 115200); a
// rate key switches its UART, after which it answers the host's 'U' at the new rate with 'U'
// (for the host's automatic rate detection) and a second 'U' with "Baud Rate was updated
// successfully!"; 'B' (network-processor image) or '4' (MCU image) asks for the slot; a slot key
// asks for the file and starts its Kermit receiver (kermit_receiver.h); after the break packet it
// "installs" for coproc.install_ms and answers "Upgradation Successful" (keeping the image for
// that slot in the state folder, coproc_<nwp|mcu>_<slot>.bin) or "Upgradation Failed". Each answer
// follows the host's key after coproc.reply_ms, and text that follows a prompt in the menu comes
// coproc.reply_ms later, as a real one pauses between its lines. Bytes sent at another rate than
// its own arrive as garbage and are ignored.
// Faults (coproc.fault_runs=N limits them to the first N bootloader starts; 0: every start):
//   coproc.silent=1           the bootloader never speaks
//   coproc.garble=PROMPT      one character of that prompt is wrong (leader, menu, rates,
//                             updated, slot, send, verdict)
//   coproc.noise_ppm=N        each byte on the line, either way, has one bit flipped with a
//                             chance of N per million (coproc.seed=S picks the draws)
//   coproc.nak_packet=K       the K-th Kermit packet is answered with a NAK once
//   coproc.lose_ack=K         the answer to the K-th Kermit packet is lost once (its own
//                             time-out, the sender's offered time-out, repeats it)
//   coproc.install_fail=1     the verdict is "Upgradation Failed"
//   coproc.refuse_baud=RATE   that rate key is refused: it stays at its old rate and answers
//                             the next byte (sent at the new rate) with "Baud rate not
//                             supported"
// Other settings: coproc.maxlx (longest extended packet it offers, default 9024),
// coproc.init_fields (its Send-Init answer size, default 22), coproc.block_check (the block
// check type its Send-Init answer names, 1 to 3; default 3, as a standard receiver answers a
// sender that proposes 3).
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim::coproc {

enum class Mode { Reset, Application, Bootloader };

// One bootloader start, as the co-processor saw it.
struct Run {
    Time started = 0;
    std::string keys;            // menu keys taken, in order
    std::vector<uint32_t> rates; // its own UART rate after each change (first: 115200)
    char image_type = 0;         // 'B' or '4'
    char slot = 0;
    std::string file_name;
    std::vector<uint8_t> image; // the file its Kermit receiver took
    bool transfer_complete = false;
    std::string sender_error; // text of the error packet that ended its transfer
    bool installed = false;
    std::string verdict;
    unsigned kermit_packets = 0, kermit_bad_checks = 0, longest_lenx = 0;
    unsigned block_check = 0; // the type its receiver used after the Send-Init
    // Packets its noise damaged on the way in, and those of them its block check let through.
    unsigned damaged_packets = 0, damaged_passed = 0;
    unsigned sender_timeout_s = 0;
    std::string packet_types;
    // From the answer to the file-name packet (the first data packet may start) to the
    // end-of-file packet taken, and the line bytes of the data packets and their answers.
    Time data_start = 0, data_end = 0;
    uint64_t data_wire_bytes = 0, data_answer_bytes = 0;
};

Mode mode();
// Every reset seen (falling edge of PA4) and every bootloader start.
unsigned resets();
const std::vector<Run>& runs();
// What a slot holds in the state folder (empty when nothing was installed there).
std::vector<uint8_t> slot_image(char image_type, char slot);
// Bytes the firmware sent that arrived at a rate other than the bootloader's.
unsigned garbled_bytes();

} // namespace sim::coproc
