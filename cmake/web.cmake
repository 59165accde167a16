# `web`: the web page (web/), built by emscripten into a build folder of
# its own (web-wasm/) and written as a static site to web/ in this build
# folder, with the open BIOS and the demo cartridge this build assembles.
# Not part of the normal build: `make web` or `cmake --build . --target web`.
find_program(ZORVIC_EMCMAKE emcmake)
set(ZORVIC_SITE_DIR ${CMAKE_BINARY_DIR}/web)
if(ZORVIC_EMCMAKE)
  # Debian's emscripten runs its tools with node and needs node's modules
  # (acorn) on NODE_PATH.
  set(zorvic_em_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  add_custom_target(web
    COMMAND ${zorvic_em_env} ${ZORVIC_EMCMAKE} ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/web -B ${CMAKE_BINARY_DIR}/web-wasm
            -DCMAKE_BUILD_TYPE=Release -DZORVIC_SITE=${ZORVIC_SITE_DIR} -DZORVIC_ROMS=${ZORVIC_ROM_DIR}
    COMMAND ${zorvic_em_env} ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}/web-wasm
    COMMENT "The web page, into ${ZORVIC_SITE_DIR}"
    VERBATIM)
else()
  add_custom_target(web
    COMMAND ${CMAKE_COMMAND} -E echo "The web page needs emscripten (emcmake): scripts/setup.sh installs it"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
add_dependencies(web rom_bios rom_demo)
