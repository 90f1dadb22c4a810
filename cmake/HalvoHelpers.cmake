# One static library per source folder. Sources are found by globbing so that
# adding a file needs no edit here; CONFIGURE_DEPENDS re-globs on every build.
function(halvo_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY HALVO_LIBRARIES ${name})
endfunction()

set(HALVO_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory>
    <functional> <thread> <atomic> <mutex> <chrono> <map>)

# A header is only taken where the code model and the thread macros match:
# Qt makes the executables that link it compile with -fPIC, and the
# libraries found through pkg-config bring -pthread, so every test
# executable gets both. GCC's -fpch-preprocess lets the compiler cache
# hash a compile that uses the header.
set(HALVO_TEST_PCH_FLAGS -fPIC -pthread)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND HALVO_TEST_PCH_FLAGS -fpch-preprocess)
endif()

# The test executables' own files are three quarters of a cold build, and
# most of their compile time went on optimising and describing code that
# only drives the code under test, which its libraries compile as they
# are. -Og keeps that code quick to compile and still optimised, and line
# tables are all a failing test's stack trace needs: together they take
# about half the time per file. GCC warns of maybe-uninitialised values in
# library templates (std::regex, std::function) at -Og where it does not at
# -O2; those warnings are false. The precompiled header takes the same
# options, or the compiler would refuse it.
set(HALVO_TEST_CODE_FLAGS)
if(HALVO_TEST_CODE_OPTIMISE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(HALVO_TEST_CODE_FLAGS -Og -g1 -Wno-maybe-uninitialized)
endif()
list(APPEND HALVO_TEST_PCH_FLAGS ${HALVO_TEST_CODE_FLAGS})

# One precompiled header serves every test executable. Each compiled copy
# takes over 100 MB (more in a sanitizer tree), so one per executable would
# fill the disk of a small build machine. The header holds only GoogleTest
# and the standard library, so the executables' own definitions (Qt's, the
# probes' paths) leave it valid; GCC warns (-Winvalid-pch) should one not.
function(_halvo_test_pch)
  if(TARGET halvo_test_pch)
    return()
  endif()
  add_library(halvo_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/test_pch_anchor.cpp)
  target_link_libraries(halvo_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(halvo_test_pch PRIVATE ${HALVO_TEST_PCH})
  target_compile_options(halvo_test_pch PRIVATE ${HALVO_TEST_PCH_FLAGS})
endfunction()

# Everything the ThreadSanitizer pass runs, so that its build need not make
# the rest of the tests.
add_custom_target(halvo_concurrency_tests)
# Everything the address checker's pass runs: the concurrency tests and the
# executables marked CHECKED, those of the code that reads outside input
# (replies, streams, files) and of the stores. The release pass runs all.
add_custom_target(halvo_checked_tests)

function(_halvo_test_exe name srcs labels deps main)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${deps} halvo_test_support
                        GTest::gmock GTest::gtest ${main})
  _halvo_test_pch()
  target_precompile_headers(${name} REUSE_FROM halvo_test_pch)
  target_compile_options(${name} PRIVATE ${HALVO_TEST_PCH_FLAGS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 900
    # One variable only: a list value does not survive test discovery. The
    # build tree is known to tests through halvo::test::binaryDir().
    ENVIRONMENT "HALVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# One test executable per tested folder, from every *_test.cpp below it.
# Files named *_concurrency_test.cpp go to a second executable that also
# carries the label "<label>_tsan", so the ThreadSanitizer pass can pick them out.
# MAIN names a library with the main() of the first executable (GUI tests
# need one that makes the application object); GoogleTest's own by default
# and always for the concurrency executable. CHECKED puts the first
# executable into the address checker's pass too.
function(halvo_tests name folder)
  cmake_parse_arguments(ARG "CHECKED" "MAIN" "LABELS;DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  # A sub-folder whose library is separate has a test executable of its own.
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(conc ${srcs})
  list(FILTER conc INCLUDE REGEX "_concurrency_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_concurrency_test\\.cpp$")
  # A sanitizer tree builds and registers only what its pass runs (the
  # ThreadSanitizer's the concurrency tests): an executable registered but
  # never built would show up as a failing test.
  if(NOT HALVO_SANITIZE_EVERY_TEST AND
     (HALVO_SANITIZE STREQUAL "thread" OR (HALVO_SANITIZE STREQUAL "address" AND NOT ARG_CHECKED)))
    set(srcs "")
  endif()
  if(srcs)
    _halvo_test_exe(${name} "${srcs}" "${ARG_LABELS}" "${ARG_DEPS}" "${ARG_MAIN}")
    if(ARG_CHECKED)
      add_dependencies(halvo_checked_tests ${name})
    endif()
  endif()
  if(conc)
    # One label only (a list does not survive test discovery): ctest -L
    # takes a regular expression, so "util_tsan" answers both -L util and -L tsan.
    _halvo_test_exe(${name}_concurrency "${conc}" "${ARG_LABELS}_tsan" "${ARG_DEPS}" GTest::gtest_main)
    add_dependencies(halvo_concurrency_tests ${name}_concurrency)
    add_dependencies(halvo_checked_tests ${name}_concurrency)
  endif()
endfunction()

# Record-descriptor code (templates walking hundreds of member rows) takes
# a few GiB per compile with full debug information, most of it for the
# tuple types. Line tables are enough for stack traces, and a job pool sized
# by the machine's memory keeps parallel compiles of it from exhausting it.
cmake_host_system_information(RESULT _halvo_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _halvo_heavy_jobs "${_halvo_memory_mib} / 2500")
if(_halvo_heavy_jobs LESS 1)
  set(_halvo_heavy_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS halvo_heavy_compile=${_halvo_heavy_jobs})

function(halvo_heavy_compile)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS -g1)
      set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE halvo_heavy_compile)
    endif()
  endforeach()
endfunction()
