// Preformat: the numeric field editor GetInt, which Create's size field uses
// too.
#include <cstdio>

#include "diskutil/utilc.h"

namespace {

const char* udec_text(uint32_t value) {
    std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(value));
    return buf;
}

void show_value(uint32_t value, uint8_t row, uint8_t column) {
    loc_atrb_no(row, column, ATR_BRIGHT, udec_text(value));
    set_cursor(row, column);
}

}  // namespace

uint32_t GetInt(uint32_t InitValue, uint8_t DspRow, uint8_t DspCln, uint32_t UpBound, uint8_t DigitNo,
                int type) {
    uint32_t value = InitValue;
    show_value(value, DspRow, DspCln);
    for (;;) {
        const uint16_t key = getkey();
        const uint8_t ch = static_cast<uint8_t>(key);  // keypad digits carry other scan codes
        if (key == KEY_ENTER) return value;
        if (key == KEY_ESC || key == KEY_F9) {
            // A changed field is cleared by the first Esc and cancelled by the next.
            if (value == 0 || value == 1 || value == InitValue) return GETINT_CANCEL;
            value = 0;
        } else if (ch >= '0' && ch <= '9') {
            const uint32_t digit = ch - '0';
            value = value * 10u + digit;  // modulo 2^32, as a 32-bit long does
            if (value > UpBound) value = type == 1 ? (UpBound ? value % UpBound : 0) : digit;
        } else {
            continue;
        }
        blank_cols(DspRow, static_cast<uint8_t>(DspCln - DigitNo), DigitNo);
        show_value(value, DspRow, DspCln);
    }
}
