# Helpers shared by every unit of the tree.
include(GNUInstallDirs)
if(CERT_BUILD_TESTS)
  include(GoogleTest)
endif()

add_custom_target(fuzzers)
add_custom_target(benchmarks)
# Benchmarks where asked for, but not in instrumented builds, whose timings mean nothing.
if(CERT_BUILD_BENCHMARKS AND NOT CERT_FUZZ AND NOT CERT_SANITIZE AND NOT CERT_TSAN)
  set(CERT_BENCHMARKS ON)
else()
  set(CERT_BENCHMARKS OFF)
endif()

# Headers that the build writes (configure_file) stand here under the path they are included
# by, beside the tree's own: "pkg/api/v1alpha1/vadidoda/operator_domain.h".
set(CERT_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# cert_library(NAME name SOURCES ... DEPS ... PRIVATE_DEPS ... [EXPORT name HEADERS ...
#              GENERATED_HEADERS ...]):
# a static library whose headers are included by path from the source root
# ("platform/errors/errors.h"). DEPS are the libraries its own headers include; PRIVATE_DEPS
# the ones only its sources use, which dependents then link but do not compile against.
# EXPORT installs it as cert::<name> with the HEADERS its users include, and the
# GENERATED_HEADERS (paths below CERT_GENERATED_DIR) that the build wrote beside them.
function(cert_library)
  cmake_parse_arguments(ARG "" "NAME;EXPORT" "SOURCES;DEPS;PRIVATE_DEPS;HEADERS;GENERATED_HEADERS"
                        ${ARGN})
  if(ARG_SOURCES)
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Without sources the library is its headers alone.
    add_library(${ARG_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${ARG_NAME} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  # The headers use std::expected and std::span: a user's target compiles them as C++23
  # whatever its own standard setting.
  target_compile_features(${ARG_NAME} ${scope} cxx_std_23)
  target_link_libraries(${ARG_NAME} ${scope} ${ARG_DEPS})
  if((ARG_HEADERS OR ARG_GENERATED_HEADERS) AND NOT ARG_EXPORT)
    message(FATAL_ERROR "cert_library(${ARG_NAME}): HEADERS are only installed with EXPORT")
  endif()
  # Internal headers stay in the tree (docs/ARCHITECTURE.md).
  set(internal_headers ${ARG_HEADERS})
  list(FILTER internal_headers INCLUDE REGEX "internal\\.h$")
  if(internal_headers)
    message(FATAL_ERROR "cert_library(${ARG_NAME}): internal headers are not installed: "
                        "${internal_headers}")
  endif()
  if(ARG_EXPORT)
    target_sources(${ARG_NAME} ${scope} FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
                   FILES ${ARG_HEADERS})
    # A file set of their own: a build directory inside the source tree cannot be a second
    # base of the first. Its base becomes an include directory of the build, as the first's.
    if(ARG_GENERATED_HEADERS)
      list(TRANSFORM ARG_GENERATED_HEADERS PREPEND ${CERT_GENERATED_DIR}/)
      target_sources(${ARG_NAME} ${scope} FILE_SET generated TYPE HEADERS
                     BASE_DIRS ${CERT_GENERATED_DIR} FILES ${ARG_GENERATED_HEADERS})
    endif()
    # Installed as libcert_<name>.a, so the files name their project in a shared lib directory.
    set_target_properties(${ARG_NAME} PROPERTIES EXPORT_NAME ${ARG_EXPORT}
                                                 OUTPUT_NAME cert_${ARG_EXPORT})
    add_library(cert::${ARG_EXPORT} ALIAS ${ARG_NAME})
    set_property(GLOBAL APPEND PROPERTY CERT_EXPORTED_TARGETS ${ARG_NAME})
    install(TARGETS ${ARG_NAME} EXPORT cert-targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
            FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cert COMPONENT dev
            FILE_SET generated DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cert COMPONENT dev)
  endif()
endfunction()

# cert_test(NAME name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(cert_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT CERT_BUILD_TESTS OR CERT_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "CERT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# cert_benchmark(NAME name SOURCES ... DEPS ...): a Google Benchmark binary (not a test). Its
# main is bench/main's, which fails the run when a benchmark reports an error, unless it
# defines one of its own that calls bench::Main.
function(cert_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT CERT_BENCHMARKS)
    return()
  endif()
  # Built by `make bench` (target benchmarks), not by every test run.
  add_executable(${ARG_NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} bench_main)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_dependencies(benchmarks ${ARG_NAME})
  set_property(GLOBAL APPEND PROPERTY CERT_DECLARED_BENCHMARKS ${ARG_NAME})
endfunction()

# cert_fuzzer(NAME <name>_fuzzer DEPS ...): a libFuzzer target built from <name>_fuzzer.cpp,
# only in fuzz builds. Its seed corpus lives in fuzz/corpus/<name>_fuzzer/.
function(cert_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cert_fuzzer(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME MATCHES "_fuzzer$")
    message(FATAL_ERROR "cert_fuzzer(${ARG_NAME}): a fuzz target's name ends in _fuzzer")
  endif()
  if(NOT CERT_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_NAME}.cpp)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${ARG_NAME})
  set_property(GLOBAL APPEND PROPERTY CERT_DECLARED_FUZZERS ${ARG_NAME})
endfunction()

# cert_write_declared(): once every unit is configured, lists the benchmarks and the fuzz
# targets this build declares, one name a line, in benchmarks.txt and fuzzers.txt of the build
# directory, so that the smoke runs of .ci/ can tell a target that was not built, or none at all.
function(cert_write_declared)
  foreach(kind IN ITEMS benchmarks fuzzers)
    string(TOUPPER ${kind} upper)
    get_property(names GLOBAL PROPERTY CERT_DECLARED_${upper})
    set(list_file ${PROJECT_BINARY_DIR}/${kind}.txt)
    if(names)
      list(SORT names)
      list(JOIN names "\n" lines)
      file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n")
    else()
      file(REMOVE ${list_file})
    endif()
  endforeach()
endfunction()
