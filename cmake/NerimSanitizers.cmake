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
  # The sanitizer test builds optimise at -O1, as the sanitizers' own guides advise: GCC
  # spends most of an instrumented coroutine file in -O2's inlining and passes (a file took
  # 300 s at -O2, 180 s at -O1 under address,undefined), and -O1 hides fewer faults. The
  # fuzz build keeps -O2: its passes run for a fixed time, so a faster program fuzzes more.
  if(NOT NERIM_SANITIZE MATCHES "fuzzer")
    foreach(_lang C CXX)
      string(REPLACE "-O2" "-O1" CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
                     "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
    endforeach()
  endif()
endif()
