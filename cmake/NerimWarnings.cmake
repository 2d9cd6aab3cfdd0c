# Warnings are errors for the project's own code; generated and third-party code is exempt.
set(NERIM_WARNING_FLAGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(nerim_warnings target)
  target_compile_options(${target} PRIVATE ${NERIM_WARNING_FLAGS})
endfunction()
