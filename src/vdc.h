// The video display controller: its register file, the host display and
// palette, the band rasterizer and the collision state.
#pragma once

#include <allegro.h>
#include <cstdint>

extern uint8_t VDCwrite[256];  // VDC register file, indexed by VDC address

inline constexpr int FB_WIDTH = 320;                  // frame buffer columns
inline constexpr int FB_HEIGHT = 250;                 // frame buffer lines
inline constexpr int FB_SIZE = FB_WIDTH * FB_HEIGHT;  // 80000 bytes

extern const int32_t colortable[24];  // console colours, 0xRRGGBB
extern PALETTE colors;                // host palette built from colortable
extern PALETTE oldcol;                // host palette saved at set-up
extern BITMAP* bmp;                   // 320 x 250 8-bit frame buffer
extern uint8_t* vscreen;              // pixel memory of bmp, line * 320 + column
extern uint8_t* col;                  // collision buffer, same indexing

extern int32_t clip_low;   // first index of the band being drawn
extern int32_t clip_high;  // index past the end of the band
extern int32_t last_line;  // first frame-buffer line of the next band
extern uint8_t coltab[256];  // per-class collision accumulation, indexed by collision bit

void init_display();
void create_cmap();
void grmode();
void set_textmode();
void close_display();
void release_display_buffers();  // frees bmp and col once; shared with the debugger's "q"
void finish_display();

void draw_region();
void draw_display();
void draw_grid();
void draw_char(uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr);
void putvid(uint32_t p, uint8_t colour, uint8_t bit);

uint8_t collision_value();  // the value a bus read of 0xA2 returns
