# Debug sections are most of every object and program: compress them, and let a build that
# only needs stack traces (NERIM_DEBUG_INFO=lines, as CI uses) keep line tables alone.
set(NERIM_DEBUG_INFO "full" CACHE STRING "Debug information: full or lines")
set_property(CACHE NERIM_DEBUG_INFO PROPERTY STRINGS full lines)
if(NOT NERIM_DEBUG_INFO MATCHES "^(full|lines)$")
  message(FATAL_ERROR "NERIM_DEBUG_INFO must be full or lines, not '${NERIM_DEBUG_INFO}'")
endif()
if(NERIM_DEBUG_INFO STREQUAL "lines")
  foreach(_lang C CXX)
    string(REPLACE "-g" "-g1" CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
                   "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()
add_compile_options(-gz)
add_link_options(-gz)
