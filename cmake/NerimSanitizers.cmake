# NERIM_SANITIZE applies to every target of the build, so that the libraries
# the tests link are instrumented as well.
if(NERIM_SANITIZE)
  string(REPLACE "," ";" _nerim_sanitizers "${NERIM_SANITIZE}")
  foreach(_s IN LISTS _nerim_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # clang 14's function-type check cannot emit coroutine frames ("cannot represent a
  # difference across sections"); the other undefined-behaviour checks stay on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NERIM_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fno-sanitize-recover=undefined)
endif()
