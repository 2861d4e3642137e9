# Compile options shared by every target of the project.
#
# Narrow literals are stored as GBK, the code page the client works in: a Chinese literal in a
# UTF-8 source is GBK bytes in the binary and on disk.
add_library(diduzi_options INTERFACE)
#
# Fuzz builds (DIDUZI_FUZZ, clang) are the exception: clang only knows UTF-8 as an execution
# character set, so there the literals stay UTF-8. Fuzzing looks for memory faults and broken
# invariants, which do not depend on the bytes of a message text.
option(DIDUZI_FUZZ "Build the libFuzzer targets with clang (see scripts/fuzz)" OFF)
target_compile_options(diduzi_options INTERFACE -Wall -Wextra)
if(DIDUZI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DIDUZI_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage for libFuzzer in every library the targets link.
  target_compile_options(diduzi_options INTERFACE -fsanitize=fuzzer-no-link)
else()
  target_compile_options(diduzi_options INTERFACE -Werror $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=GBK>)
endif()
target_include_directories(diduzi_options INTERFACE ${PROJECT_SOURCE_DIR})
if(DIDUZI_SANITIZE)
  target_compile_options(diduzi_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(diduzi_options INTERFACE -fsanitize=address,undefined)
endif()

# diduzi_library(<name> SOURCES ... [DEPS ...])
# A static library for one folder of the layout; DEPS are linked publicly.
function(diduzi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC diduzi_options ${ARG_DEPS})
endfunction()

# diduzi_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest binary; each test runs in a process of its own with a fresh temporary prefix
# (see tests/support/TestMain.cpp). The program folder and the fixtures folder are compiled into
# the test support library (tests/support/CMakeLists.txt).
function(diduzi_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE diduzi_options diduzi_test_support ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# diduzi_fuzzer(<name> SOURCES ... [DEPS ...])
# A libFuzzer target fuzz_<name> in <build>/fuzz, built only when DIDUZI_FUZZ is on and gathered by
# the "fuzzers" target; scripts/fuzz builds and runs them all.
if(DIDUZI_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(diduzi_fuzzer name)
  if(NOT DIDUZI_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE diduzi_options ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers fuzz_${name})
endfunction()
