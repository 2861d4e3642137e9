# Compile options shared by every target of the project.
#
# Narrow literals are stored as GBK, the code page the client works in: a Chinese literal in a
# UTF-8 source is GBK bytes in the binary and on disk.
add_library(diduzi_options INTERFACE)
target_compile_options(diduzi_options INTERFACE
  -Wall -Wextra -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=GBK>)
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
