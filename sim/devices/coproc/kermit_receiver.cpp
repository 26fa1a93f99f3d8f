/*
 * Rebuilds Kermit packets from single line bytes and works out the answer to each. feed() runs a
 * byte-by-byte state machine that gathers the checked bytes in head_ and the payload in data_.
 * After the packet end, take() checks the block check, then the sequence, and acts on the packet
 * type. Accepted packets advance expected_ and leave their ACK in last_answer_, which both a
 * repeated packet and on_timeout() send again. A NAK is never stored there, so it cannot displace
 * that ACK.
 */
#include "devices/coproc/kermit_receiver.h"

namespace sim::coproc {

namespace {
constexpr uint8_t kMark = 0x01, kCr = 0x0D;
uint8_t tochar(unsigned x) {
    return uint8_t(x + 32);
}
unsigned unchar(uint8_t c) {
    return unsigned(uint8_t(c - 32));
}
// Folds bits 6 and 7 of the sum into the low six bits, so they count too. A sum of 197 gives (197
// + 3) & 63 = 8, sent as '('.
uint8_t check1(const std::vector<uint8_t>& bytes) {
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    return tochar((s + ((s & 0xC0) >> 6)) & 0x3F);
}
// CRC-CCITT bit by bit, reflected (0x8408), from 0: the Kermit manual's type 3.
uint16_t crc16(const std::vector<uint8_t>& bytes) {
    uint16_t c = 0;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? uint16_t((c >> 1) ^ 0x8408) : uint16_t(c >> 1);
    }
    return c;
}
} // namespace

// Types 2 and 3 send their value high part first, six bits per character: type 2 takes 12 bits of
// the sum, type 3 splits the 16-bit CRC into 4, 6 and 6 bits.
std::vector<uint8_t> KermitReceiver::check_of(const std::vector<uint8_t>& bytes) const {
    if (check_type_ == 1)
        return {check1(bytes)};
    if (check_type_ == 2) {
        unsigned s = 0;
        for (uint8_t b : bytes)
            s += b;
        return {tochar((s >> 6) & 0x3F), tochar(s & 0x3F)};
    }
    uint16_t c = crc16(bytes);
    return {tochar((c >> 12) & 0x0F), tochar((c >> 6) & 0x3F), tochar(c & 0x3F)};
}

// Each way out of a frame must come through here, or a damaged frame would go uncounted. It clears
// both flags, so a second call for the same frame adds nothing.
void KermitReceiver::frame_end(bool passed) {
    if (in_frame_ && frame_damaged_) {
        ++damaged_;
        damaged_passed_ += passed;
    }
    in_frame_ = frame_damaged_ = false;
}

std::vector<uint8_t>
KermitReceiver::packet(uint8_t seq, char type, const std::vector<uint8_t>& data) {
    // LEN counts all that follows it up to the check's end: sequence, type, data and check. An
    // empty answer under type 1 has LEN 3, sent as '#'. Only the normal form is built, so data
    // must stay short enough for LEN to be at most 94.
    std::vector<uint8_t> body = {
        tochar(unsigned(data.size()) + 2 + check_type_), tochar(seq), uint8_t(type)};
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> p;
    p.push_back(kMark);
    p.insert(p.end(), body.begin(), body.end());
    std::vector<uint8_t> check = check_of(body);
    p.insert(p.end(), check.begin(), check.end());
    p.push_back(kCr);
    return p;
}

void KermitReceiver::decode_into(std::vector<uint8_t>& out) const {
    for (size_t i = 0; i < data_.size(); ++i) {
        uint8_t c = data_[i];
        if (c == '#' && i + 1 < data_.size()) {
            uint8_t n = data_[++i];
            // A prefixed '#' (and, by the rule, any prefixed printable that is not a control
            // character's image) stands for itself.
            uint8_t low = n & 0x7F;
            // The range covers the images of the control characters: 'M' (0x4D) becomes 0x0D and
            // '?' (0x3F) becomes 0x7F, while '#' (0x23) lies outside it and stays. Masking with
            // 0x7F lets bytes with the top bit set follow the same rule.
            out.push_back((low >= 0x3F && low <= 0x5F) ? uint8_t(n ^ 0x40) : n);
        } else {
            out.push_back(c);
        }
    }
}

std::vector<uint8_t> KermitReceiver::on_timeout() {
    if (last_answer_.empty())
        return packet(0, 'N');
    return last_answer_;
}

std::vector<uint8_t> KermitReceiver::take() {
    // head_ runs from LEN to the last data byte and, in an extended packet, includes the header
    // check.
    bool passed = check_ == check_of(head_);
    frame_end(passed);
    if (!passed) {
        ++bad_checks_;
        return packet(uint8_t(expected_), 'N');
    }
    if (complete_ || aborted_)
        return {};
    // Tested before the sequence, so an error packet ends the transfer whatever number it carries.
    if (type_ == 'E') {
        aborted_ = true;
        sender_error_.assign(data_.begin(), data_.end());
        return {};
    }
    // Adding 63 modulo 64 steps back by one without going negative: when 0 is expected, the
    // repeated packet is number 63. The repeat is not decoded again, so its data does not enter
    // the file twice.
    if (seq_ != expected_) {
        // The sender did not get our answer to its last packet and sent it again.
        if (seq_ == (expected_ + 63) % 64 && !last_answer_.empty())
            return last_answer_;
        return packet(uint8_t(expected_), 'N');
    }
    // packets_ has not counted this packet yet, hence the + 1. Clearing the setting makes it
    // happen once, and expected_ stays put so that the resent packet is taken.
    if (params_.nak_packet && packets_ + 1 == params_.nak_packet) {
        params_.nak_packet = 0;
        return packet(uint8_t(expected_), 'N');
    }
    ++packets_;
    types_.push_back(type_);
    if (ext_)
        longest_lenx_ = std::max(longest_lenx_, len_);
    std::vector<uint8_t> ack_data;
    unsigned next_check = check_type_;
    switch (type_) {
    case 'S': {
        if (data_.size() > 1)
            sender_timeout_ = unchar(data_[1]);
        // A sender that asks for type 1 (or says nothing) knows no other.
        bool sender_plain = data_.size() < 8 || data_[7] == '1' || data_[7] == ' ';
        next_check = sender_plain ? 1 : params_.block_check;
        // The longest extended length travels as two base-95 digits: 9024 is 94 * 95 + 94, so both
        // characters are '~'. That is also the largest value two such digits can carry.
        std::vector<uint8_t> p = {
            tochar(94),
            tochar(params_.timeout_s),
            tochar(0),
            0x40,
            tochar(13),
            '#',
            'Y',
            uint8_t('0' + next_check),
            ' ',
            tochar(2),
            tochar(0),
            tochar(params_.maxlx / 95),
            tochar(params_.maxlx % 95)};
        // Pads with spaces up to the configured size; a setting below 13 shortens nothing.
        while (p.size() < params_.fields)
            p.push_back(tochar(0));
        ack_data = p;
        break;
    }
    case 'F':
        name_.assign(data_.begin(), data_.end());
        break;
    case 'D':
        decode_into(file_);
        break;
    case 'Z':
        break;
    case 'B':
        complete_ = true;
        break;
    default:
        return packet(uint8_t(expected_), 'N');
    }
    last_answer_ = packet(uint8_t(seq_), 'Y', ack_data); // the Send-Init's answer: type 1
    // Must follow the building of the answer, because packet() uses check_type_ for both the
    // length and the check. Switching earlier would send the Send-Init's ACK with a check the
    // sender does not expect yet.
    check_type_ = next_check;
    if (type_ == 'D') {
        data_wire_ += head_.size() + 3; // with the mark, the check and the end
        data_answer_ += last_answer_.size();
    }
    expected_ = (expected_ + 1) % 64;
    return last_answer_;
}

// The error mark belongs to one byte only, so it is taken and cleared first. Noise between frames
// is forgotten, since the next mark sets frame_damaged_ afresh.
std::vector<uint8_t> KermitReceiver::feed(uint8_t b) {
    bool line_error = line_error_;
    line_error_ = false;
    if (st_ == St::Mark && b == kMark) {
        in_frame_ = true;
        frame_damaged_ = line_error;
    } else {
        frame_damaged_ = frame_damaged_ || line_error;
    }
    switch (st_) {
    case St::Mark:
        if (b == kMark) {
            head_.clear();
            data_.clear();
            st_ = St::Len;
        }
        return {};
    case St::Len:
        head_.push_back(b);
        len_ = unchar(b);
        ext_ = len_ == 0;
        // A LEN too small for sequence, type and check would make the later subtraction wrap
        // around. The frame is dropped without an answer.
        if (!ext_ && (len_ < 2 + check_type_ || len_ > 94)) {
            frame_end(false);
            st_ = St::Mark;
            return {};
        }
        st_ = St::Seq;
        return {};
    case St::Seq:
        head_.push_back(b);
        seq_ = unchar(b) % 64;
        st_ = St::Type;
        return {};
    case St::Type:
        head_.push_back(b);
        type_ = char(b);
        if (ext_) {
            st_ = St::Lx1;
        } else {
            // From here len_ is the number of data bytes: LEN 10 under type 3 leaves 5. With none
            // left the Data state must be skipped, as it tests for the end only after storing a
            // byte.
            len_ -= 2 + check_type_;
            st_ = len_ ? St::Data : St::Check;
        }
        check_.clear();
        return {};
    case St::Lx1:
        head_.push_back(b);
        // '!' and '%' stand for 1 and 5, giving 1 * 95 + 5 = 100 bytes of data and block check.
        len_ = unchar(b) * 95;
        st_ = St::Lx2;
        return {};
    case St::Lx2:
        head_.push_back(b);
        len_ += unchar(b);
        st_ = St::Hcheck;
        return {};
    case St::Hcheck: {
        // Compared before it joins head_, as it covers only the five characters ahead of it. The
        // length is proven here, before the receiver starts counting bytes by it.
        bool ok = b == check1(head_);
        head_.push_back(b);
        if (!ok || len_ < check_type_ || len_ > params_.maxlx) {
            ++bad_checks_;
            frame_end(false);
            st_ = St::Mark;
            return packet(uint8_t(expected_), 'N');
        }
        len_ -= check_type_; // the block check
        st_ = len_ ? St::Data : St::Check;
        return {};
    }
    case St::Data:
        // Control characters in data travel prefixed, so a bare one cannot be payload. A mark
        // already opens the next frame, so the state goes straight to Len.
        if (b == kCr || b == kMark) {
            // A packet cut short: the sender's own packet end or a new packet.
            frame_end(false);
            st_ = b == kMark ? St::Len : St::Mark;
            if (b == kMark)
                in_frame_ = true;
            head_.clear();
            data_.clear();
            return {};
        }
        head_.push_back(b);
        data_.push_back(b);
        if (data_.size() == len_)
            st_ = St::Check;
        return {};
    case St::Check:
        check_.push_back(b);
        if (check_.size() == check_type_)
            st_ = St::End;
        return {};
    case St::End:
        st_ = St::Mark;
        if (b != kCr) {
            frame_end(false);
            return packet(uint8_t(expected_), 'N');
        }
        // Restores the length as it was sent, so that longest_lenx_ records the LENX value and not
        // just the data size.
        if (ext_)
            len_ += check_type_;
        return take();
    }
    return {};
}

} // namespace sim::coproc
