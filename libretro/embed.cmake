# cmake -DIN=<binary> -DOUT=<source> -DNAME=<symbol> -DSIZE=<bytes> -P embed.cmake
# Writes a C++ source defining `const uint8_t NAME[SIZE]` with the bytes of
# IN, which must be exactly SIZE bytes.
file(SIZE ${IN} size)
if(NOT size EQUAL SIZE)
  message(FATAL_ERROR "${IN}: ${size} bytes, expected ${SIZE}")
endif()
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Generated from ${IN} by embed.cmake.\n#include <cstdint>\n\nextern const uint8_t ${NAME}[${SIZE}] = {\n    ${bytes}\n};\n")
file(RENAME ${OUT}.tmp ${OUT})
