# Helpers shared by every folder's CMakeLists.txt.

# fisco_add_library(name SOURCES ... [DEPS ...])
# A static library that includes from the project root.
function(fisco_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# fisco_add_test(name LABEL label SOURCES ... [DEPS ...] [ENV VAR=value ...])
# A GoogleTest executable whose tests run under CTest with the given label, so that
# "ctest -L <label>" runs one area. Tests are discovered when CTest runs, not at build time.
find_package(GTest REQUIRED)
include(GoogleTest)
function(fisco_add_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    FISCO_SCHEMAS_DIR="${FISCO_SCHEMAS_DIR}"
    FISCO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FISCO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${A_ENV}")
endfunction()

# fisco_add_bench(name SOURCES ... [DEPS ...])
# PAIRED: the program compares our code with the libraries it wraps; its main (bench/PairedMain.cpp)
# interleaves repeated runs and prints the ratio of the medians of each pair.
function(fisco_add_bench name)
  cmake_parse_arguments(A "PAIRED" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  if(A_PAIRED)
    add_executable(${name} ${A_SOURCES} "${PROJECT_SOURCE_DIR}/bench/PairedMain.cpp")
    target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    FISCO_SCHEMAS_DIR="${FISCO_SCHEMAS_DIR}"
    FISCO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FISCO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
  # scripts/bench runs the programs of this list (bench/programs.txt in the build folder).
  set_property(GLOBAL APPEND PROPERTY FISCO_BENCH_PROGRAMS ${name})
endfunction()

# fisco_embed_file(VAR FILE TEMPLATE OUTPUT)
# Compiles a data file in: its text goes into @VAR@ of the source template, written to OUTPUT;
# CMake configures again when the data file changes.
function(fisco_embed_file var file template output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(READ "${file}" ${var})
  configure_file("${template}" "${output}" @ONLY)
endfunction()
