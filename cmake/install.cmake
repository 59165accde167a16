# Install rules and the Debian package (`make package`, which runs cpack).
#
#   bin/zorvic, bin/zorvic-asm48        the emulator and the assembler
#   share/zorvic/                       the open BIOS, the demo cartridge,
#                                       bios.inc
#   share/man/man6, share/man/man1      the manual pages
#   share/doc/zorvic/                   copyright, changelog.gz, README.md,
#                                       docs/ (the programmer's reference and
#                                       the pictures it and the README show),
#                                       roms/ (roms/README.md, the sources of
#                                       the demo and the test cartridges)
#   lib/<multiarch>/libretro/,          the libretro core and its description,
#   share/libretro/info/,               once the zorvic_libretro target exists
#   share/lintian/overrides/zorvic
#
# The documents keep the tree's layout under share/doc/zorvic, so the names
# the README and the reference use (docs/programming.md, roms/demo/demo.asm,
# roms/bios.inc, glyphs.png beside the reference) are files there too.
#
# The program finds nothing by itself: an installed copy is started with
# -bios=<prefix>/share/zorvic/zorvicrom.bin.

# The assembler goes in as zorvic-asm48 (tools/), so it cannot clash with
# another tool's asm48.
install(TARGETS zorvic zorvic_asm48 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(ZORVIC_BINARIES ${CMAKE_INSTALL_BINDIR}/zorvic ${CMAKE_INSTALL_BINDIR}/zorvic-asm48)

set(ZORVIC_DATA_DIR ${CMAKE_INSTALL_DATADIR}/zorvic)
install(FILES
  ${CMAKE_BINARY_DIR}/roms/zorvicrom.bin
  ${CMAKE_BINARY_DIR}/roms/demo.bin
  ${CMAKE_SOURCE_DIR}/roms/bios.inc
  DESTINATION ${ZORVIC_DATA_DIR})

# --- share/doc/zorvic ---------------------------------------------------------
set(ZORVIC_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zorvic)
set(ZORVIC_PKG_BUILD ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${ZORVIC_PKG_BUILD})

# The changelog is kept by hand in packaging/changelog, newest entry first;
# that entry names the version being built.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog zorvic_changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^zorvic \\(([^)]*)\\).*" "\\1" zorvic_changelog_version "${zorvic_changelog_top}")
if(NOT zorvic_changelog_version STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog: the newest entry is ${zorvic_changelog_version}, "
                  "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
# -n: no name or time stamp inside, so the same text gives the same bytes.
add_custom_command(
  OUTPUT ${ZORVIC_PKG_BUILD}/changelog.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/packaging/changelog ${ZORVIC_PKG_BUILD}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "gzip changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${ZORVIC_PKG_BUILD}/changelog.gz)

install(FILES
  ${CMAKE_SOURCE_DIR}/packaging/copyright
  ${ZORVIC_PKG_BUILD}/changelog.gz
  ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${ZORVIC_DOC_DIR})
# The reference, the chart it shows (drawn by the build, tools/) and the
# README's picture of the demo.
install(FILES
  ${CMAKE_SOURCE_DIR}/docs/programming.md
  ${ZORVIC_DOCS_DIR}/glyphs.png
  ${CMAKE_SOURCE_DIR}/docs/demo.png
  DESTINATION ${ZORVIC_DOC_DIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/roms/README.md DESTINATION ${ZORVIC_DOC_DIR}/roms)
install(FILES ${CMAKE_SOURCE_DIR}/roms/demo/demo.asm DESTINATION ${ZORVIC_DOC_DIR}/roms/demo)
file(GLOB zorvic_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/roms/tests/*.asm)
install(FILES ${zorvic_test_sources} DESTINATION ${ZORVIC_DOC_DIR}/roms/tests)
# roms/bios.inc, which the reference and the sources name, is the one in
# share/zorvic: a relative link, so the installed tree can move as a whole.
file(CREATE_LINK ../../../zorvic/bios.inc ${ZORVIC_PKG_BUILD}/bios.inc SYMBOLIC)
install(FILES ${ZORVIC_PKG_BUILD}/bios.inc DESTINATION ${ZORVIC_DOC_DIR}/roms)

# --- the libretro core ----------------------------------------------------------
# Where Debian's frontend looks: the core in the multiarch library folder of
# the architecture being built, its description beside the other cores'. The
# target comes from libretro/CMakeLists.txt, read before this file.
if(TARGET zorvic_libretro)
  configure_file(${CMAKE_SOURCE_DIR}/libretro/zorvic_libretro.info.in
                 ${CMAKE_BINARY_DIR}/zorvic_libretro.info @ONLY)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(ZORVIC_CORE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/libretro)
  else()
    set(ZORVIC_CORE_DIR ${CMAKE_INSTALL_LIBDIR}/libretro)
  endif()
  # A plug-in, not a program: not executable, as Debian ships its cores.
  install(TARGETS zorvic_libretro LIBRARY DESTINATION ${ZORVIC_CORE_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${CMAKE_BINARY_DIR}/zorvic_libretro.info DESTINATION ${CMAKE_INSTALL_DATADIR}/libretro/info)
  # lintian takes the .info for a manual out of place: packaging/lintian-overrides.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zorvic)
  list(APPEND ZORVIC_BINARIES ${ZORVIC_CORE_DIR}/$<TARGET_FILE_NAME:zorvic_libretro>)
endif()

# What Debian asks of installed binaries: the whole GOT read-only once they
# are loaded (relro, bindnow), and, when installing stripped (cpack, cmake
# --install --strip), none of the compiler's .comment and .note sections,
# which a plain strip leaves.
foreach(t zorvic zorvic_asm48 zorvic_libretro)
  if(TARGET ${t})
    target_link_options(${t} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f ${ZORVIC_BINARIES})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${f}\")
      endif()
    endforeach()
  endif()")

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
(zorvic-asm48) to write cartridges of your own, with the programmer's
reference and the demo's source in /usr/share/doc/zorvic.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# An emulator and an assembler, no game: Debian files emulators under
# otherosfs.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from dpkg-shlibdeps on the installed binaries,
# never from a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
