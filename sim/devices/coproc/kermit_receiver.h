// The co-processor bootloader's own Kermit receiver (host code, written for the model, not the
// firmware's engine): normal and extended packets, block check types 1, 2 and 3 (its answer to
// the Send-Init names the type both sides use from then on: its own setting, or 1 when the
// sender proposed 1), control prefix '#', no eighth-bit prefix, no repeat counts. It answers every
// good packet with an ACK (Send-Init: with its own parameters), a bad check with a NAK of the
// sequence it expects, repeats its last answer for a packet it already has (a lost ACK), and says
// when the break packet ended the file. An error packet from the sender ends the transfer at once,
// unanswered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::coproc {

class KermitReceiver {
  public:
    struct Params {
        unsigned maxlx = 9024;    // longest extended packet offered
        unsigned fields = 22;     // Send-Init answer size (13 known fields, the rest padding)
        unsigned timeout_s = 2;   // own time-out offered in the answer
        unsigned nak_packet = 0;  // answer this good packet (counted from 1) with a NAK, once
        unsigned block_check = 3; // the type it answers a Send-Init with (1 to 3)
    };
    explicit KermitReceiver(Params params) : params_(params) {}

    // Feeds one byte; returns the packet to send back (empty: nothing to send).
    std::vector<uint8_t> feed(uint8_t byte);
    // The answer to repeat when the sender stays silent (last answer, or NAK 0 before any).
    std::vector<uint8_t> on_timeout();
    // The line changed the byte about to be fed (the model's noise): its frame is damaged.
    void note_line_error() { line_error_ = true; }

    bool complete() const { return complete_; }
    bool aborted() const { return aborted_; }
    const std::string& sender_error() const { return sender_error_; } // text of its 'E' packet
    const std::vector<uint8_t>& file() const { return file_; }
    const std::string& file_name() const { return name_; }
    unsigned sender_timeout_s() const { return sender_timeout_; }
    unsigned packets() const { return packets_; }        // good packets taken
    unsigned bad_checks() const { return bad_checks_; }  // NAKed
    unsigned block_check() const { return check_type_; } // in use
    // Frames the line damaged, and those of them that passed the block check all the same.
    unsigned damaged_frames() const { return damaged_; }
    unsigned damaged_passed() const { return damaged_passed_; }
    unsigned longest_lenx() const { return longest_lenx_; }
    std::string types() const { return types_; } // type letters of the packets taken, in order
    // Line bytes of the data packets taken (mark to end) and of the answers to them.
    uint64_t data_wire_bytes() const { return data_wire_; }
    uint64_t data_answer_bytes() const { return data_answer_; }

  private:
    enum class St { Mark, Len, Seq, Type, Lx1, Lx2, Hcheck, Data, Check, End };
    std::vector<uint8_t> packet(uint8_t seq, char type, const std::vector<uint8_t>& data = {});
    std::vector<uint8_t> take();
    std::vector<uint8_t> check_of(const std::vector<uint8_t>& bytes) const;
    // The frame being received ends: taken (its check passed) or thrown away.
    void frame_end(bool passed);
    void decode_into(std::vector<uint8_t>& out) const;

    Params params_;
    St st_ = St::Mark;
    std::vector<uint8_t> head_; // bytes covered by the check (from LEN)
    std::vector<uint8_t> data_;
    unsigned len_ = 0, seq_ = 0;
    char type_ = 0;
    bool ext_ = false;
    std::vector<uint8_t> check_;
    unsigned check_type_ = 1; // type 1 until its Send-Init answer is out
    bool line_error_ = false, frame_damaged_ = false, in_frame_ = false;
    unsigned damaged_ = 0, damaged_passed_ = 0;
    unsigned expected_ = 0; // sequence of the next new packet
    std::vector<uint8_t> last_answer_;
    bool complete_ = false, aborted_ = false;
    std::string sender_error_;
    std::vector<uint8_t> file_;
    std::string name_;
    unsigned sender_timeout_ = 0;
    unsigned packets_ = 0, bad_checks_ = 0, longest_lenx_ = 0;
    std::string types_;
    uint64_t data_wire_ = 0, data_answer_ = 0;
};

} // namespace sim::coproc
