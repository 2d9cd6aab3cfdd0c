# nerim_library(NAME <target> DIR <folder> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#
# A library of one layer: sources are every *.cpp/*.c under <folder>/src, public
# headers live under <folder>/include and are included as <layer/file.h>.
# A target sees another layer's headers only if it links that layer, so a
# forbidden include fails to build.
function(nerim_library)
  cmake_parse_arguments(ARG "" "NAME;DIR" "PUBLIC_DEPS;PRIVATE_DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       "${ARG_DIR}/src/*.cpp" "${ARG_DIR}/src/*.c")
  if(NOT _sources AND NOT ARG_EXTRA_SOURCES)
    # Nothing compiled yet: headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${ARG_DIR}/include")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${_sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${ARG_NAME}
    PUBLIC "${ARG_DIR}/include"
    PRIVATE "${ARG_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  nerim_warnings(${ARG_NAME})
endfunction()

# nerim_add_to_group(<group> <target>): makes the custom target <group> (made on first use)
# build <target>, so that a test pass can build just the programs it runs.
function(nerim_add_to_group group target)
  if(NOT TARGET ${group})
    add_custom_target(${group})
  endif()
  add_dependencies(${group} ${target})
endfunction()

# A test program's files share most of their headers and templates (Asio's coroutines, the test
# servers, GoogleTest): four files compiled as one take half the compiler time of the four apart
# under address,undefined. A unit of four takes up to 2.5 GiB, so these units compile in a pool
# of one job per 3.5 GiB of memory; the libraries' files fill the build's other jobs. The files
# of one program must then not define one name twice, anonymous namespaces included. The plain
# build leaves this off: the lint reads each file's own compile command.
if(NERIM_UNITY_TESTS)
  cmake_host_system_information(RESULT _nerim_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR _nerim_unity_jobs "${_nerim_memory_mib} / 3584")
  if(_nerim_unity_jobs LESS 1)
    set(_nerim_unity_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS nerim_test_units=${_nerim_unity_jobs})
endif()
function(nerim_unity_test target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4
                                             JOB_POOL_COMPILE nerim_test_units)
  # GCC takes the files a unit includes for headers and warns at every type of an anonymous
  # namespace that a template instance holds.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# nerim_test(NAME <exe> DIR <folder> LIBS ... [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name])
#
# One GoogleTest executable from every *.cpp under <folder>; each test case is
# registered with CTest so labels and parallel runs work per case. Cases that
# share a RESOURCE_LOCK never run at the same time. Programs labelled gui run
# under tools/with-display.
function(nerim_test)
  cmake_parse_arguments(ARG "" "NAME;DIR;TIMEOUT;RESOURCE_LOCK" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${_sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # A test's own files compile unoptimised: the libraries they exercise keep the build's level,
  # and the coroutine-heavy test files were most of every build's time (one took 58 s at -O2
  # and 28 s at -O0; 213 s and 68 s under address,undefined).
  target_compile_options(${ARG_NAME} PRIVATE -O0)
  nerim_warnings(${ARG_NAME})
  if(NERIM_UNITY_TESTS)
    nerim_unity_test(${ARG_NAME})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # A sanitized program runs several times slower, and a loaded machine slows it again (eight
  # 8 MiB echoes over QUIC took from 45 to 119 s under the thread sanitizer at -j6): the limit
  # only catches a hang, so it grows with the build rather than cutting a slow pass short.
  if(NERIM_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # gtest_discover_tests flattens a list of labels into separate properties, so
  # several labels become one joined label; ctest -L matches it by regex, so
  # "-L tsan" and "-L integration" both select "integration+tsan".
  string(REPLACE ";" "+" _labels "${ARG_LABELS}")
  # A test pass builds only the programs it runs: every test program, or the thread sanitizer's.
  nerim_add_to_group(nerim_test_programs ${ARG_NAME})
  if("tsan" IN_LIST ARG_LABELS)
    nerim_add_to_group(nerim_tsan_tests ${ARG_NAME})
  endif()
  # Every run, the listing of the cases included, finds the data files beside the test's
  # sources in NERIM_TEST_SOURCE_DIR (support/test_source_folder.h): given at run time, the
  # path stays out of the compile commands, which a second checkout's compiler cache shares.
  # A windowed test program runs on a display of its own: another test's windows would take
  # its focus or cross its pointer.
  set(_launcher env "NERIM_TEST_SOURCE_DIR=${ARG_DIR}")
  if("gui" IN_LIST ARG_LABELS)
    list(APPEND _launcher "${PROJECT_SOURCE_DIR}/tools/with-display")
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${_launcher}")
  set(_lock)
  if(ARG_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT} ${_lock}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# nerim_benchmark(NAME <exe> DIR <folder> LIBS ...): one Google Benchmark
# program from every *.cpp under <folder>. Benchmarks print figures; they are
# not tests.
function(nerim_benchmark)
  cmake_parse_arguments(ARG "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${_sources})
  # Google Benchmark supplies main(): an area's files only register benchmarks.
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark_main benchmark::benchmark)
  nerim_warnings(${ARG_NAME})
endfunction()
