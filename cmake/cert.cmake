# Helpers shared by every unit of the tree.
include(GoogleTest)

add_custom_target(fuzzers)
add_custom_target(benchmarks)

# cert_library(NAME name SOURCES ... DEPS ...): a static library whose headers are
# included by path from the source root ("platform/errors/errors.h").
function(cert_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
endfunction()

# cert_test(NAME name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(cert_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(CERT_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "CERT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# cert_benchmark(NAME name SOURCES ... DEPS ...): a Google Benchmark binary (not a test).
function(cert_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(CERT_FUZZ OR CERT_SANITIZE OR CERT_TSAN)
    return()
  endif()
  # Built by `make bench` (target benchmarks), not by every test run.
  add_executable(${ARG_NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${ARG_NAME})
endfunction()

# cert_fuzzer(NAME name SOURCES ... DEPS ...): a libFuzzer target, only in fuzz builds.
# Its seed corpus lives in fuzz/corpus/<name>/.
function(cert_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT CERT_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${ARG_NAME})
endfunction()
