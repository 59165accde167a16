# Install rules and the Debian package (`make package`, which runs cpack).
#
#   bin/zorvic, bin/zorvic-asm48        the emulator and the assembler
#   share/zorvic/                       the open BIOS, the demo cartridge,
#                                       bios.inc, the programmer's reference
#   share/man/man6, share/man/man1      the manual pages
#
# The program finds nothing by itself: an installed copy is started with
# -bios=<prefix>/share/zorvic/zorvicrom.bin.

# The assembler goes in as zorvic-asm48 (tools/), so it cannot clash with
# another tool's asm48.
install(TARGETS zorvic zorvic_asm48 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ZORVIC_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zorvic)
install(FILES
  ${CMAKE_BINARY_DIR}/roms/zorvicrom.bin
  ${CMAKE_BINARY_DIR}/roms/demo.bin
  ${CMAKE_SOURCE_DIR}/roms/bios.inc
  DESTINATION ${ZORVIC_DATA_DIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/programming.md)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/programming.md DESTINATION ${ZORVIC_DATA_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvic)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zorvic developers <zorvic@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulator of a cartridge-based 8-bit home video game console")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Zorvic emulates a cartridge-based 8-bit home video game console: an 8048
microcontroller, a 1 KB BIOS ROM, cartridges of 2, 4 or 8 KB in 2 KB banks,
a video display controller with a sound generator, a keyboard matrix and two
joysticks. Cartridges run in real time in a window, with sound and input, and
a console debugger steps, dumps and patches the machine.
.
The package brings an open BIOS, a demo cartridge and an 8048 assembler
(zorvic-asm48) to write cartridges of your own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from dpkg-shlibdeps on the installed binaries,
# never from a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
