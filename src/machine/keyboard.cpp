// The console's hands: the keyboard matrix table, the two sets of keyboard
// controls and the emulator's hot keys, all read from Machine::input.
#include "keyboard.h"

#include <cctype>

#include "cpu.h"

// The console keyboard, 6 rows of 8 columns. IK_NONE is a position with no
// key: it never reads as pressed.
const uint8_t key_map[MATRIX_ROWS * MATRIX_COLUMNS] = {
    IK_0,        IK_1,        IK_2,     IK_3,      IK_4,     IK_5,     IK_6,         IK_7,      // row 0
    IK_8,        IK_9,        IK_NONE,  IK_NONE,   IK_SPACE, IK_SLASH, IK_L,         IK_P,      // row 1
    IK_PAD_PLUS, IK_W,        IK_E,     IK_R,      IK_T,     IK_U,     IK_I,         IK_O,      // row 2
    IK_Q,        IK_S,        IK_D,     IK_F,      IK_G,     IK_H,     IK_J,         IK_K,      // row 3
    IK_A,        IK_Z,        IK_X,     IK_C,      IK_V,     IK_B,     IK_M,         IK_STOP,   // row 4
    IK_MINUS,    IK_ASTERISK, IK_COLON, IK_EQUALS, IK_Y,     IK_N,     IK_BACKSPACE, IK_ENTER,  // row 5
};

namespace {

// In InputKey order.
constexpr const char* KEY_NAMES[INPUT_KEYS] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "Space", "Enter", "Backspace", "Slash", "Minus", "Asterisk", "Colon", "Equals", "Stop",
    "PadPlus", "Up", "Down", "Left", "Right", "RShift",
    "Esc", "F2", "F3", "F4", "F5", "F12",
};

struct KeyControls {
    InputKey up, right, down, left, fire;
};

// Opposite directions held together clear both bits, as the console's
// switches would both close.
uint8_t read_controls(const Input& in, const KeyControls& k) {
    uint8_t value = NOTHING_PRESSED;
    if (in.down[k.up]) value &= static_cast<uint8_t>(~STICK_UP);
    if (in.down[k.right]) value &= static_cast<uint8_t>(~STICK_RIGHT);
    if (in.down[k.down]) value &= static_cast<uint8_t>(~STICK_DOWN);
    if (in.down[k.left]) value &= static_cast<uint8_t>(~STICK_LEFT);
    if (in.down[k.fire]) value &= static_cast<uint8_t>(~STICK_FIRE);
    return value;
}

constexpr KeyControls RIGHT_HAND = {IK_UP, IK_RIGHT, IK_DOWN, IK_LEFT, IK_RSHIFT};
constexpr KeyControls LEFT_HAND = {IK_W, IK_D, IK_S, IK_A, IK_SPACE};

bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

}  // namespace

const char* input_key_name(InputKey k) { return k < INPUT_KEYS ? KEY_NAMES[k] : ""; }

InputKey input_key_by_name(const char* name) {
    for (int k = 0; k < INPUT_KEYS; k++)
        if (same_name(KEY_NAMES[k], name)) return static_cast<InputKey>(k);
    return IK_NONE;
}

uint8_t keyjoy1(const Input& in) { return read_controls(in, RIGHT_HAND); }

uint8_t keyjoy2(const Input& in) { return read_controls(in, LEFT_HAND); }

uint8_t controller_value(const Input& in, int source) {
    switch (source & 0xFF) {
        case SOURCE_RIGHT_KEYS: return keyjoy1(in);
        case SOURCE_LEFT_KEYS: return keyjoy2(in);
        case SOURCE_JOYSTICK: return in.joystick;
        default: return NOTHING_PRESSED;  // disabled or unknown source
    }
}

int matrix_column(const Input& in, int row) {
    int column = -1;
    for (int k = 0; k < MATRIX_COLUMNS; k++) {
        const uint8_t key = key_map[row * MATRIX_COLUMNS + k];
        if (key != IK_NONE && in.down[key]) column = k;  // the highest column wins
    }
    return column;
}

// Polled once per frame. The three keys are independent, and each acts on
// every frame in which it is held.
void handle_key(Machine& m) {
    poll_input(m);
    const Input& in = m.input;
    if (in.down[IK_ESC]) {
        m.key_done = 1;
        m.run_end = RunEnd::Quit;
    }
    // Reset of the CPU alone: memory, VDC registers, frame timing and the
    // selected bank stay as they are, as with the console's reset button.
    if (in.down[IK_F5]) init_cpu(m);
    if (in.down[IK_F4]) {
        m.key_debug = 1;
        m.key_done = 1;
        m.run_end = RunEnd::Debugger;
    }
}
