# Our own targets build with warnings as errors; third-party headers come in as SYSTEM.
function(glimmer_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers -Werror)
  # clang (the fuzz build) spells the local-shadowing warning differently.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
  endif()
  # GCC 12 reports impossible overlaps inside std::string concatenation at -O3 (its own
  # known false positive); the check finds nothing real in our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# A library of one layer: sources listed, public include root at code/.
function(glimmer_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/code)
  glimmer_warnings(${name})
endfunction()

# A GoogleTest program registered with CTest; tests run from the build tree.
find_package(GTest REQUIRED)
include(GoogleTest)
# With SERIAL first among the sources, its tests run one at a time, none beside them:
# for tests that start X servers and real programs, which a loaded machine makes miss.
function(glimmer_test name)
  set(sources ${ARGN})
  set(serial FALSE)
  list(GET sources 0 first)
  if(first STREQUAL "SERIAL")
    list(REMOVE_AT sources 0)
    set(serial TRUE)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/code ${PROJECT_SOURCE_DIR}/tests)
  glimmer_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial})
endfunction()
