# One function that every module folder calls, so that a module is a folder:
#   <dir>/include/kpx/...   public headers
#   <dir>/src/*.cpp         the library
#   <dir>/tests/*.cpp       its GoogleTest cases (one executable per module)
#   <dir>/fuzz/<name>_fuzz.cpp  libFuzzer target fuzz_<name> (KPX_FUZZ=ON), linked
#                           like the tests; its seeds in <dir>/fuzz/corpus/<name>/
#
#   kpx_module(<target> [DEPS libs...] [TEST_DEPS libs...] [THREADED])
#
# THREADED marks modules whose tests exercise threads; ./test runs those
# again under AddressSanitizer and ThreadSanitizer (target kpx_threaded_tests).

function(kpx_module name)
  cmake_parse_arguments(A "THREADED" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND KPX_BUILD_TESTS)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                     ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # One label per test: a list would not survive test discovery.
    set(label ${name})
    if(A_THREADED)
      set(label threaded)
      set_property(GLOBAL APPEND PROPERTY KPX_THREADED_TESTS ${name}_tests)
    endif()
    # Parameter values would make names unreadable and, for structs, unstable.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
                         NO_PRETTY_VALUES NO_PRETTY_TYPES
                         PROPERTIES LABELS ${label} ENVIRONMENT "KPX_TIME_SCALE=0.05")
  endif()

  if(KPX_FUZZ)
    kpx_fuzz_targets(${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${name} ${A_TEST_DEPS})
  endif()
endfunction()

# libFuzzer targets fuzz_<name>, one per <dir>/<name>_fuzz.cpp, linked with
# the libraries given; kpx_fuzz_targets (part of the asan preset's build) builds them
# all.
function(kpx_fuzz_targets dir)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(f ${fuzzers})
    get_filename_component(fname ${f} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" fname ${fname})
    add_executable(fuzz_${fname} ${f})
    target_compile_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${fname} PRIVATE ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KPX_FUZZ_TARGETS fuzz_${fname})
  endforeach()
endfunction()

function(kpx_finish_fuzz_targets)
  get_property(targets GLOBAL PROPERTY KPX_FUZZ_TARGETS)
  add_custom_target(kpx_fuzz_targets)
  if(targets)
    add_dependencies(kpx_fuzz_targets ${targets})
  endif()
endfunction()

# A thin program over libraries: kpx_program(<target> SOURCES ... DEPS ...)
function(kpx_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

function(kpx_finish_threaded_tests)
  get_property(targets GLOBAL PROPERTY KPX_THREADED_TESTS)
  if(targets)
    add_custom_target(kpx_threaded_tests DEPENDS ${targets})
  else()
    add_custom_target(kpx_threaded_tests)
  endif()
endfunction()

# Test code is glue around the libraries: built with line tables only and, in
# an optimised tree, at -O1, it compiles in about half the time of -O2 -g
# while the libraries it drives keep their own flags (a benchmark's too).
# Applies to every executable named *_tests, wherever it is declared; the
# options come after the configuration's, so they win.
function(kpx_finish_test_flags)
  kpx_collect_targets(all ${CMAKE_SOURCE_DIR})
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "_tests$")
      target_compile_options(${target} PRIVATE
        $<$<CONFIG:RelWithDebInfo,Release>:-O1> $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
    endif()
  endforeach()
endfunction()

function(kpx_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kpx_collect_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
