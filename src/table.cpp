// The disassembler table: one row per opcode, in opcode order. The mnemonic
// stops where the operand begins; disasm prints the operand from the kind.
#include "table.h"

namespace {

constexpr LookupRow op(const char* m) { return {m, 1, OperandKind::None}; }
constexpr LookupRow imm(const char* m) { return {m, 2, OperandKind::Immediate}; }
constexpr LookupRow far(const char* m) { return {m, 2, OperandKind::Far}; }
constexpr LookupRow near(const char* m) { return {m, 2, OperandKind::Near}; }

}  // namespace

// JNI (0x86), ORL BUS,# (0x88) and ANL BUS,# (0x98) are listed with their
// operand byte as the 8048 encodes them, although the interpreter leaves
// them unimplemented and executes that byte as the next opcode.
const LookupRow lookup[256] = {
    /* 0x00 */ op("NOP"), op("ILL"), op("OUTL BUS,A"), imm("ADD A,"),
    /* 0x04 */ far("JMP"), op("EN I"), op("ILL"), op("DEC A"),
    /* 0x08 */ op("INS A,BUS"), op("IN A,P1"), op("IN A,P2"), op("ILL"),
    /* 0x0C */ op("MOVD A,P4"), op("MOVD A,P5"), op("MOVD A,P6"), op("MOVD A,P7"),
    /* 0x10 */ op("INC @R0"), op("INC @R1"), near("JB0"), imm("ADDC A,"),
    /* 0x14 */ far("CALL"), op("DIS I"), near("JTF"), op("INC A"),
    /* 0x18 */ op("INC R0"), op("INC R1"), op("INC R2"), op("INC R3"),
    /* 0x1C */ op("INC R4"), op("INC R5"), op("INC R6"), op("INC R7"),
    /* 0x20 */ op("XCH A,@R0"), op("XCH A,@R1"), op("ILL"), imm("MOV A,"),
    /* 0x24 */ far("JMP"), op("EN TCNTI"), near("JNT0"), op("CLR A"),
    /* 0x28 */ op("XCH A,R0"), op("XCH A,R1"), op("XCH A,R2"), op("XCH A,R3"),
    /* 0x2C */ op("XCH A,R4"), op("XCH A,R5"), op("XCH A,R6"), op("XCH A,R7"),
    /* 0x30 */ op("XCHD A,@R0"), op("XCHD A,@R1"), near("JB1"), op("ILL"),
    /* 0x34 */ far("CALL"), op("DIS TCNTI"), near("JT0"), op("CPL A"),
    /* 0x38 */ op("ILL"), op("OUTL P1,A"), op("OUTL P2,A"), op("ILL"),
    /* 0x3C */ op("MOVD P4,A"), op("MOVD P5,A"), op("MOVD P6,A"), op("MOVD P7,A"),
    /* 0x40 */ op("ORL A,@R0"), op("ORL A,@R1"), op("MOV A,T"), imm("ORL A,"),
    /* 0x44 */ far("JMP"), op("STRT CNT"), near("JNT1"), op("SWAP"),
    /* 0x48 */ op("ORL A,R0"), op("ORL A,R1"), op("ORL A,R2"), op("ORL A,R3"),
    /* 0x4C */ op("ORL A,R4"), op("ORL A,R5"), op("ORL A,R6"), op("ORL A,R7"),
    /* 0x50 */ op("ANL A,@R0"), op("ANL A,@R1"), near("JB2"), imm("ANL A,"),
    /* 0x54 */ far("CALL"), op("STRT T"), near("JT1"), op("DA A"),
    /* 0x58 */ op("ANL A,R0"), op("ANL A,R1"), op("ANL A,R2"), op("ANL A,R3"),
    /* 0x5C */ op("ANL A,R4"), op("ANL A,R5"), op("ANL A,R6"), op("ANL A,R7"),
    /* 0x60 */ op("ADD A,@R0"), op("ADD A,@R1"), op("MOV T,A"), op("ILL"),
    /* 0x64 */ far("JMP"), op("STOP TCNT"), op("ILL"), op("RRC A"),
    /* 0x68 */ op("ADD A,R0"), op("ADD A,R1"), op("ADD A,R2"), op("ADD A,R3"),
    /* 0x6C */ op("ADD A,R4"), op("ADD A,R5"), op("ADD A,R6"), op("ADD A,R7"),
    /* 0x70 */ op("ADDC A,@R0"), op("ADDC A,@R1"), near("JB3"), op("ILL"),
    /* 0x74 */ far("CALL"), op("ENT0 CLK"), near("JF1"), op("RR A"),
    /* 0x78 */ op("ADDC A,R0"), op("ADDC A,R1"), op("ADDC A,R2"), op("ADDC A,R3"),
    /* 0x7C */ op("ADDC A,R4"), op("ADDC A,R5"), op("ADDC A,R6"), op("ADDC A,R7"),
    /* 0x80 */ op("MOVX A,@R0"), op("MOVX A,@R1"), op("ILL"), op("RET"),
    /* 0x84 */ far("JMP"), op("CLR F0"), near("JNI"), op("ILL"),
    /* 0x88 */ imm("ORL BUS,"), imm("ORL P1,"), imm("ORL P2,"), op("ILL"),
    /* 0x8C */ op("ORLD P4,A"), op("ORLD P5,A"), op("ORLD P6,A"), op("ORLD P7,A"),
    /* 0x90 */ op("MOVX @R0,A"), op("MOVX @R1,A"), near("JB4"), op("RETR"),
    /* 0x94 */ far("CALL"), op("CPL F0"), near("JNZ"), op("CLR C"),
    /* 0x98 */ imm("ANL BUS,"), imm("ANL P1,"), imm("ANL P2,"), op("ILL"),
    /* 0x9C */ op("ANLD P4,A"), op("ANLD P5,A"), op("ANLD P6,A"), op("ANLD P7,A"),
    /* 0xA0 */ op("MOV @R0,A"), op("MOV @R1,A"), op("ILL"), op("MOVP A,@A"),
    /* 0xA4 */ far("JMP"), op("CLR F1"), op("ILL"), op("CPL C"),
    /* 0xA8 */ op("MOV R0,A"), op("MOV R1,A"), op("MOV R2,A"), op("MOV R3,A"),
    /* 0xAC */ op("MOV R4,A"), op("MOV R5,A"), op("MOV R6,A"), op("MOV R7,A"),
    /* 0xB0 */ imm("MOV @R0,"), imm("MOV @R1,"), near("JB5"), op("JMPP @A"),
    /* 0xB4 */ far("CALL"), op("CPL F1"), near("JF0"), op("ILL"),
    /* 0xB8 */ imm("MOV R0,"), imm("MOV R1,"), imm("MOV R2,"), imm("MOV R3,"),
    /* 0xBC */ imm("MOV R4,"), imm("MOV R5,"), imm("MOV R6,"), imm("MOV R7,"),
    /* 0xC0 */ op("ILL"), op("ILL"), op("ILL"), op("ILL"),
    /* 0xC4 */ far("JMP"), op("SEL RB0"), near("JZ"), op("MOV A,PSW"),
    /* 0xC8 */ op("DEC R0"), op("DEC R1"), op("DEC R2"), op("DEC R3"),
    /* 0xCC */ op("DEC R4"), op("DEC R5"), op("DEC R6"), op("DEC R7"),
    /* 0xD0 */ op("XRL A,@R0"), op("XRL A,@R1"), near("JB6"), imm("XRL A,"),
    /* 0xD4 */ far("CALL"), op("SEL RB1"), op("ILL"), op("MOV PSW,A"),
    /* 0xD8 */ op("XRL A,R0"), op("XRL A,R1"), op("XRL A,R2"), op("XRL A,R3"),
    /* 0xDC */ op("XRL A,R4"), op("XRL A,R5"), op("XRL A,R6"), op("XRL A,R7"),
    /* 0xE0 */ op("ILL"), op("ILL"), op("ILL"), op("MOVP3 A,@A"),
    /* 0xE4 */ far("JMP"), op("SEL MB0"), near("JNC"), op("RL A"),
    /* 0xE8 */ near("DJNZ R0,"), near("DJNZ R1,"), near("DJNZ R2,"), near("DJNZ R3,"),
    /* 0xEC */ near("DJNZ R4,"), near("DJNZ R5,"), near("DJNZ R6,"), near("DJNZ R7,"),
    /* 0xF0 */ op("MOV A,@R0"), op("MOV A,@R1"), near("JB7"), op("ILL"),
    /* 0xF4 */ far("CALL"), op("SEL MB1"), near("JC"), op("RLC A"),
    /* 0xF8 */ op("MOV A,R0"), op("MOV A,R1"), op("MOV A,R2"), op("MOV A,R3"),
    /* 0xFC */ op("MOV A,R4"), op("MOV A,R5"), op("MOV A,R6"), op("MOV A,R7"),
};
