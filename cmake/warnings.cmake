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
  # GCC notes that passing 32-byte vectors by value changed ABI in GCC 4.6: true, and
  # nothing to us, as every caller of our AVX2 helpers is built by the same compiler.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-psabi)
  endif()
endfunction()

# A library of one layer: every .cpp in the folder that calls this (or SOURCES), public
# include root at code/. Its own files may include only what lies in its folder, below it,
# or under a MAY_INCLUDE path (a file or folder relative to code/); any other include
# fails the build, so an arrow that points up or sideways between stages never compiles.
function(glimmer_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;MAY_INCLUDE" ${ARGN})
  if(NOT arg_SOURCES)
    file(GLOB arg_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/code)
  glimmer_warnings(${name})

  file(RELATIVE_PATH own ${PROJECT_SOURCE_DIR}/code ${CMAKE_CURRENT_SOURCE_DIR})
  set(inputs ${CMAKE_CURRENT_BINARY_DIR}/${name}_layer_inputs.cmake)
  file(WRITE ${inputs} "set(files \"${arg_SOURCES};${headers}\")\nset(allowed \"${own};${arg_MAY_INCLUDE}\")\n")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layer_checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${arg_SOURCES} ${headers} ${inputs} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking what ${name} includes" VERBATIM)
  add_custom_target(${name}_layer DEPENDS ${stamp})
  add_dependencies(${name} ${name}_layer)
endfunction()

# A GoogleTest program registered with CTest; tests run from the build tree, labelled with
# the program's name so a preset can run some programs' tests alone. Table rows
# are named by their generator, so the printed row (a byte dump) stays out of the name.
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
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial} LABELS ${name})
endfunction()
