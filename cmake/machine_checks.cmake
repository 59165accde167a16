# The machine's two rules, checked on every build.
#
# 1. No host library and no front-end header: a machine file includes only
#    other machine files ("...") and headers of the C++ standard library
#    (<...> from the list below). Checked when CMake configures, so a stray
#    include fails the build at once.
set(ZORVIC_MACHINE_STD_HEADERS
    algorithm array atomic initializer_list cctype cstddef cstdint cstdio cstdlib cstring climits limits type_traits utility)
file(GLOB zorvic_machine_files ${CMAKE_SOURCE_DIR}/src/machine/*.h ${CMAKE_SOURCE_DIR}/src/machine/*.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zorvic_machine_files})
foreach(f ${zorvic_machine_files})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/machine/${CMAKE_MATCH_1})
        message(FATAL_ERROR "${f}: includes \"${CMAKE_MATCH_1}\", which is not a machine file")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      list(FIND ZORVIC_MACHINE_STD_HEADERS ${CMAKE_MATCH_1} found)
      if(found EQUAL -1)
        message(FATAL_ERROR "${f}: includes <${CMAKE_MATCH_1}>, which is not a standard header the machine may use")
      endif()
    else()
      message(FATAL_ERROR "${f}: an include the check cannot read: ${line}")
    endif()
  endforeach()
endforeach()

# 2. No writable global or static data: the machine's objects have empty
#    .data and .bss. They are compiled once more for the check as plain
#    objects (link-time optimisation and the sanitizers put sections of
#    their own into an object), and the test machine_sections reads them.
add_library(zorvic_machine_sections OBJECT $<TARGET_PROPERTY:zorvic_machine,SOURCES>)
target_include_directories(zorvic_machine_sections PRIVATE src/machine)
set_target_properties(zorvic_machine_sections PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
target_compile_options(zorvic_machine_sections PRIVATE -fno-sanitize=all)
