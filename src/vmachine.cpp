// Placeholder: the bus and the frame clock are being written.
#include "vmachine.h"

#include <cstdlib>

int32_t master_clk, h_clk;
uint8_t state;
int32_t frame, master_count;
uint8_t key_done, key_debug;
uint8_t extRAM[256];
uint8_t y_latch, x_latch;
int32_t sound_IRQ;

uint8_t ext_read(uint8_t) { return 0; }
void ext_write(uint8_t, uint8_t) {}
void write_p1(uint8_t) {}
uint8_t read_t1() { return 0; }
uint8_t read_P2() { return 0xFF; }
uint8_t in_bus() { return 0xFF; }
void handle_clock() {}
void init_system() {}
void run() { std::exit(0); }
