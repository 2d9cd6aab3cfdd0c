# NERIM_SANITIZE applies to every target of the build, so that the libraries
# the tests link are instrumented as well.
if(NERIM_SANITIZE)
  string(REPLACE "," ";" _nerim_sanitizers "${NERIM_SANITIZE}")
  foreach(_s IN LISTS _nerim_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fno-sanitize-recover=undefined)
endif()
