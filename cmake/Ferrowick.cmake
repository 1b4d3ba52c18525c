# Helpers shared by every folder's CMakeLists.txt.

set(FERROWICK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Werror)

set(FERROWICK_SANITIZE_FLAGS "")
if(FERROWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FERROWICK_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  if(NOT FERROWICK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "FERROWICK_FUZZ brings its own sanitizers; leave FERROWICK_SANITIZE empty")
  endif()
  # Coverage for libFuzzer in every library; the fuzzer's own main is linked
  # into the targets only (see fuzz/CMakeLists.txt).
  set(FERROWICK_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
elseif(FERROWICK_SANITIZE STREQUAL "undefined")
  set(FERROWICK_SANITIZE_FLAGS -fsanitize=undefined -fno-sanitize-recover=undefined)
elseif(FERROWICK_SANITIZE STREQUAL "address")
  set(FERROWICK_SANITIZE_FLAGS -fsanitize=address)
elseif(FERROWICK_SANITIZE STREQUAL "thread")
  set(FERROWICK_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT FERROWICK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "FERROWICK_SANITIZE must be undefined, address, thread or empty (got '${FERROWICK_SANITIZE}')")
endif()
# GCC 12's -Wmaybe-uninitialized misfires on library code (std::regex,
# std::function) under ASan and TSan instrumentation; keep it for the others.
if(FERROWICK_SANITIZE STREQUAL "address" OR FERROWICK_SANITIZE STREQUAL "thread")
  list(APPEND FERROWICK_WARNINGS -Wno-maybe-uninitialized)
endif()
if(FERROWICK_SANITIZE_FLAGS)
  add_compile_options(${FERROWICK_SANITIZE_FLAGS})
  add_link_options(${FERROWICK_SANITIZE_FLAGS})
  # Lets code keep shapes out of sanitizer builds that their checks trip over
  # (see runtime/cpu/invoke_direct.h).
  add_compile_definitions(FERROWICK_SANITIZED=1)
endif()

# The whole project targets x86-64-v3; the processor check runs before any of
# it and is built for the baseline (see runtime/cpu). Frame pointers stay so
# the guest profiler can walk stacks from a signal handler without locks.
set(FERROWICK_ARCH_FLAGS -march=x86-64-v3 -fno-omit-frame-pointer)

function(ferrowick_target_options target)
  target_compile_options(${target} PRIVATE ${FERROWICK_WARNINGS} ${FERROWICK_ARCH_FLAGS})
  target_compile_definitions(${target} PUBLIC FERROWICK_GUEST_BASE=${FERROWICK_GUEST_BASE}ull)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# ferrowick_library(<name> [DEPS <targets...>] [EXCLUDE <files...>])
# One static library per folder, built from every .cpp/.c file in it and its
# subfolders, less the EXCLUDE files (relative to the folder).
function(ferrowick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    ferrowick_target_options(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_compile_definitions(${name} INTERFACE FERROWICK_GUEST_BASE=${FERROWICK_GUEST_BASE}ull)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ferrowick_binding_tables(<name> SOURCES <files...> DEPS <targets...>): a
# folder's replacement binding tables. They reach the registry only through
# static initialisers, which a linker drops from a static archive when nothing
# refers to their objects; so they are built as <name>_code and every target
# that links <name> takes it whole (as generated/ is).
function(ferrowick_binding_tables name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name}_code STATIC ${ARG_SOURCES})
  ferrowick_target_options(${name}_code)
  target_link_libraries(${name}_code PUBLIC ${ARG_DEPS})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_code>")
endfunction()

# ferrowick_benchmark(<name> SOURCES ... DEPS ...)
function(ferrowick_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ferrowick_target_options(${name})
  # benchmark_main's main() is only pulled in when no source defines one, so
  # a benchmark file needs no main of its own.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# ferrowick_tests_in(<label> <deps...>): tests/<label>/ holds that folder's tests.
macro(ferrowick_tests_in label)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${label}/CMakeLists.txt)
    add_subdirectory(${label})
  else()
    set(_ferrowick_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/${label})
    ferrowick_tests_from(${label} ${_ferrowick_tests_dir} ${ARGN})
  endif()
endmacro()

function(ferrowick_tests_from label dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    ferrowick_test_executable(${label}_tests ${label} SOURCES ${sources} DEPS ${ARGN})
  endif()
endfunction()

# ferrowick_test_executable(<exe> <label> [TIMEOUT <seconds>] SOURCES ... DEPS ...):
# one GoogleTest program whose tests ctest runs one per process, labelled
# <label>; TIMEOUT bounds each test (renderer tests can hang on a refused
# WebGPU call instead of failing).
function(ferrowick_test_executable exe label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${exe} ${ARG_SOURCES})
  if(FERROWICK_SANITIZE STREQUAL "address")
    # Lets tests/lsan.supp name the system libraries whose leaks it suppresses.
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/keep_system_libraries_loaded.cpp)
  elseif(FERROWICK_SANITIZE STREQUAL "thread")
    # Lets the death tests of the fatal reports, which allocate inside signal
    # handlers on purpose, end the way they check.
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/tsan_fatal_report_suppressions.cpp)
  endif()
  ferrowick_target_options(${exe})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(${exe} PRIVATE
      FERROWICK_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
      FERROWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Mesa's on-disk shader cache stays off in every test process: its worker
  # thread, still ending while the process exits, made LeakSanitizer's
  # exit-time scan crash, and one process's compiled shaders must not reach
  # the next.
  set(properties LABELS ${label} ENVIRONMENT MESA_SHADER_CACHE_DISABLE=true)
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${exe} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endfunction()
