// The video display controller: its register map, the console palette, the
// band rasterizer and the collision state. Its state is Machine::vdc.
#pragma once

#include <cstdint>

#include "machine.h"

// The VDC register map, by bus address.
inline constexpr uint8_t VDC_SPRITE_CTL = 0x00;    // 4 sprites x (y, x, attributes, unused)
inline constexpr uint8_t VDC_CHARS = 0x10;         // 12 characters x (y, x, pointer, attributes)
inline constexpr uint8_t VDC_QUADS = 0x40;         // 4 quads x 16 bytes
inline constexpr uint8_t VDC_SPRITE_SHAPE = 0x80;  // 4 sprites x 8 rows
inline constexpr uint8_t VDC_CONTROL = 0xA0;       // control, bits below
inline constexpr uint8_t VDC_STATUS = 0xA1;        // status, read only, bits below
inline constexpr uint8_t VDC_COLLISION = 0xA2;     // write: classes to test; read: what they hit
inline constexpr uint8_t VDC_COLOUR = 0xA3;        // background and grid colour
inline constexpr uint8_t VDC_Y_LATCH = 0xA4;       // beam line, read only
inline constexpr uint8_t VDC_X_LATCH = 0xA5;       // beam column, read only
inline constexpr uint8_t VDC_SHIFT_HIGH = 0xA7;    // sound pattern bits 23..16
inline constexpr uint8_t VDC_SHIFT_MID = 0xA8;     // sound pattern bits 15..8
inline constexpr uint8_t VDC_SHIFT_LOW = 0xA9;     // sound pattern bits 7..0; bit 0 plays first
inline constexpr uint8_t VDC_SOUND = 0xAA;         // sound control
inline constexpr uint8_t VDC_HSEG = 0xC0;          // columns 0-8 of horizontal segments
inline constexpr uint8_t VDC_HSEG_ROW8 = 0xD0;     // bit 0: the whole ninth segment row
inline constexpr uint8_t VDC_VBAR = 0xE0;          // columns 0-9 of vertical bars

// Control register bits.
inline constexpr uint8_t CONTROL_LATCH_ENABLE = 0x02;  // 0xA4/0xA5 follow the beam
inline constexpr uint8_t CONTROL_SOUND_IRQ = 0x04;     // sound interrupt enable
inline constexpr uint8_t CONTROL_GRID_ENABLE = 0x08;
inline constexpr uint8_t CONTROL_WIDE_BARS = 0x80;

// Status register bits.
inline constexpr uint8_t STATUS_LINE_START = 0x01;    // first 14 cycles of each line
inline constexpr uint8_t STATUS_LATCH_ENABLE = 0x02;  // mirrors the control register's bit 1
inline constexpr uint8_t STATUS_SOUND_IRQ = 0x04;     // the sound generator asked for service
inline constexpr uint8_t STATUS_VBLANK = 0x08;        // the frame is in its vertical blank

extern const int32_t colortable[24];  // console colours, 0xRRGGBB

// The palette as the host shows it: 256 entries of 6-bit red, green and blue,
// the top six bits of each console colour, entries 24-255 black.
struct Rgb6 {
    uint8_t r, g, b;
};
Rgb6 palette_entry(int index);

// The one collision bit no object class draws with: no pixel and no class
// ever holds it.
inline constexpr uint8_t COLLISION_UNUSED_BIT = 0x40;

void clear_collisions(Machine& m);  // the collision state a new frame starts from

void draw_region(Machine& m);
void draw_display(Machine& m);
void draw_grid(Machine& m);
void draw_char(Machine& m, uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr);
void putvid(Machine& m, uint32_t p, uint8_t colour, uint8_t bit);

uint8_t collision_value(const Machine& m);  // the value a bus read of VDC_COLLISION returns
