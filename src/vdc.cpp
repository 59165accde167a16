// Placeholder: the display and the rasterizer are being written.
#include "vdc.h"

uint8_t VDCwrite[256];
const int32_t colortable[24] = {};
PALETTE colors;
PALETTE oldcol;
BITMAP* bmp;
uint8_t* vscreen;
uint8_t* col;
int32_t clip_low, clip_high, last_line;
uint8_t coltab[256];

void init_display() {}
void create_cmap() {}
void grmode() {}
void set_textmode() {}
void close_display() {}
void finish_display() {}
void draw_region() {}
void draw_display() {}
void draw_grid() {}
void draw_char(uint8_t, uint8_t, uint8_t, uint8_t) {}
void putvid(uint32_t, uint8_t, uint8_t) {}
uint8_t collision_value() { return 0; }
