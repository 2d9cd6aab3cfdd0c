# nerim_embed_files(TARGET <target> NAME <function> FILES <file>...)
#
# Compiles files into <target>: a generated source defines
#   std::span<const nerim::EmbeddedFile> <function>();
# (declare it where it is used, with <core/platform/embedded_file.h>), one entry per file,
# named by its file name. Nothing is read at run time.
set(NERIM_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")
function(nerim_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;NAME" "FILES" ${ARGN})
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAME}.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${_out}" "-DFUNCTION=${ARG_NAME}"
            "-DFILES=${ARG_FILES}" -P "${NERIM_EMBED_SCRIPT}"
    DEPENDS ${ARG_FILES} "${NERIM_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_NAME}" VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${_out}")
endfunction()
