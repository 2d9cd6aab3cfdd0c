# The build identity of the terminal package (XTVERSION): the branch and revision of the
# checkout, read when the build is configured. Outside a git checkout the defaults of
# brisel_build_info.cpp stand.
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}" OUTPUT_VARIABLE _brisel_commit
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _brisel_commit_rc)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --abbrev-ref HEAD
    WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}" OUTPUT_VARIABLE _brisel_branch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _brisel_branch_rc)
  if(_brisel_commit_rc EQUAL 0 AND _brisel_commit MATCHES "^[0-9a-f]+$")
    set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/src/options/brisel_build_info.cpp"
      TARGET_DIRECTORY brisel_emulator APPEND PROPERTY COMPILE_DEFINITIONS
      "BRISEL_BUILD_COMMIT=\"${_brisel_commit}\"")
  endif()
  if(_brisel_branch_rc EQUAL 0 AND _brisel_branch MATCHES "^[A-Za-z0-9._/-]+$")
    set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/src/options/brisel_build_info.cpp"
      TARGET_DIRECTORY brisel_emulator APPEND PROPERTY COMPILE_DEFINITIONS
      "BRISEL_BUILD_BRANCH=\"${_brisel_branch}\"")
  endif()
endif()
