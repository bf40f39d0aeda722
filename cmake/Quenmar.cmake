# Test programs, their support libraries and most stand-in peers are compiled without
# optimisation: they wait on the programs they test, which keep the build's optimisation, and
# their heavy templates (GoogleTest's macros, JSON literals) take several times as long to compile
# optimised; on a small machine that was most of a build's time.
function(quenmar_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  # mingw-w64's GCC 12 emits std::type_info::operator== (inline in C++23) out of line at -O0, which
  # then clashes with the same function in the static libstdc++: both are the library's own.
  if(WIN32)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,--allow-multiple-definition)
    endif()
  endif()
endfunction()

# The headers most test files parse, compiled once per kind of test program: `pch` is an object
# library with the same usage requirements (`libs`) and the same flags as `target`, whose
# precompiled header `target` then reuses. Test code compiles warnings as errors in scripts/test,
# so a header that could not be used (-Winvalid-pch) stops the build instead of costing time.
set(QUENMAR_TEST_PCH_HEADERS <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <regex> <set> <sstream> <string> <string_view> <thread>
  <vector> <nlohmann/json.hpp> <gtest/gtest.h>)
function(quenmar_reuse_test_pch target pch)
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT ${CMAKE_SOURCE_DIR}/tests/support/precompiled.cpp)
    quenmar_test_code(${pch})
    target_link_libraries(${pch} PRIVATE ${ARGN} nlohmann_json::nlohmann_json)
    target_compile_definitions(${pch} PRIVATE
      QUENMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUENMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_precompile_headers(${pch} PRIVATE ${QUENMAR_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# Every library picks up its sources by folder, so adding a file needs no edit here.
# Each tests/*_test.cpp becomes its own test executable linked to the library under test.

function(quenmar_add_tests lib folder)
  if(NOT QUENMAR_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  if(NOT TARGET ${lib}_tests)
    add_custom_target(${lib}_tests)
  endif()
  file(GLOB support_sources CONFIGURE_DEPENDS ${folder}/support/*.cpp)
  if(support_sources)
    add_library(${lib}_test_support STATIC ${support_sources})
    target_link_libraries(${lib}_test_support PUBLIC ${lib} quenmar_test_fixtures GTest::gtest GTest::gmock)
    quenmar_test_code(${lib}_test_support)
    target_include_directories(${lib}_test_support PUBLIC ${folder})
    target_compile_definitions(${lib}_test_support PUBLIC
      QUENMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUENMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    # What the Windows build leaves out is listed with its reason, which scripts/windows-test
    # prints: QUENMAR_NOT_ON_WINDOWS_<reason key> names the programs, QUENMAR_NOT_ON_WINDOWS_WHY_<key>
    # says why.
    if(WIN32)
      set(left_out "")
      foreach(key ${QUENMAR_NOT_ON_WINDOWS_KEYS})
        if("${lib}_${name}" IN_LIST QUENMAR_NOT_ON_WINDOWS_${key})
          set(left_out "${QUENMAR_NOT_ON_WINDOWS_WHY_${key}}")
        endif()
      endforeach()
      if(left_out)
        file(APPEND ${CMAKE_BINARY_DIR}/tests-not-on-windows.txt "${lib}_${name}: ${left_out}\n")
        continue()
      endif()
    endif()
    quenmar_add_test(${lib} ${folder} ${src})
  endforeach()
endfunction()

# One test program from `src`, linked to `lib` (and its test support, when it has one) with the
# test folder `folder` on its include path. quenmar_add_tests calls it for each *_test.cpp.
function(quenmar_add_test lib folder src)
  if(NOT QUENMAR_BUILD_TESTS)
    return()
  endif()
  if(NOT TARGET ${lib}_tests)
    add_custom_target(${lib}_tests)
  endif()
  get_filename_component(name ${src} NAME_WE)
  set(target ${lib}_${name})
  add_executable(${target} ${src})
  quenmar_test_code(${target})
  target_link_libraries(${target} PRIVATE ${lib} quenmar_test_fixtures GTest::gtest_main GTest::gmock)
  if(TARGET ${lib}_test_support)
    target_link_libraries(${target} PRIVATE ${lib}_test_support)
  endif()
  target_include_directories(${target} PRIVATE ${folder})
  target_compile_definitions(${target} PRIVATE
    QUENMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUENMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(target IN_LIST QUENMAR_TESTS_WITHOUT_SHARED_PCH)
  elseif(TARGET ${lib}_test_support)
    quenmar_reuse_test_pch(${target} ${lib}_test_pch ${lib} ${lib}_test_support quenmar_test_fixtures GTest::gtest GTest::gmock)
  else()
    quenmar_reuse_test_pch(${target} ${lib}_test_pch ${lib} quenmar_test_fixtures GTest::gtest GTest::gmock)
  endif()
  add_dependencies(${lib}_tests ${target})
  # A program that starts a real gta_sa.exe takes turns with the launches of the black-box
  # tests, which close every gta_sa.exe on the machine.
  set(lock "")
  if(target IN_LIST QUENMAR_GAME_PROCESS_TESTS)
    set(lock RESOURCE_LOCK game_processes)
  endif()
  # Under Wine a program that crashes can end with the status 0 once Wine's debugger has printed
  # the crash: the line Wine writes first fails the test whatever the status.
  set(crash "")
  if(CMAKE_CROSSCOMPILING)
    set(crash FAIL_REGULAR_EXPRESSION "wine: Unhandled ")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 600 LABELS ${lib} ${lock} ${crash})
endfunction()
