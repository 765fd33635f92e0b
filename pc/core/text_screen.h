// The 80x25 text page that the BIOS video service writes and a front-end shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

struct TextScreen {
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;

    std::array<Cell, kRows * kCols> cells{};
    uint8_t cursor_row = 0, cursor_col = 0;
    uint16_t cursor_shape = 0x0607;  // start line in the high byte; bit 5 of it hides the cursor
    uint8_t mode = 3;                // 3 colour text, 7 monochrome text
    uint64_t bells = 0;              // characters 7 sent to the screen so far
    uint64_t generation = 0;         // bumped on every change, so a front-end redraws only when needed

    Cell& at(int row, int col) { return cells[static_cast<size_t>(row * kCols + col)]; }
    const Cell& at(int row, int col) const { return cells[static_cast<size_t>(row * kCols + col)]; }
    bool cursor_hidden() const { return (cursor_shape & 0x2000) != 0; }
    void changed() { ++generation; }
};

}  // namespace pc
