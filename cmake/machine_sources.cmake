# The machine library's sources, relative to the source tree's root: built
# by the native build (zorvic_machine) and by the web page's (web/).
set(ZORVIC_MACHINE_SOURCES
  src/machine/machine.cpp
  src/machine/cpu.cpp
  src/machine/vmachine.cpp
  src/machine/vdc.cpp
  src/machine/cset.cpp
  src/machine/audio.cpp
  src/machine/keyboard.cpp
  src/machine/rom.cpp
  src/machine/present.cpp
  src/machine/state.cpp
)
