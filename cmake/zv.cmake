# zv_package(): one folder, one library.
#
#   zv_package(
#       SOURCES  decimal.cpp                # default: every *.cpp of the folder and of internal/ but *_test.cpp;
#                                           # no sources at all makes a header-only (INTERFACE) package
#       DEPS     eventmodel_date fmt::fmt   # other packages and libraries
#       TESTS    decimal_test.cpp           # default: every *_test.cpp; one GoogleTest executable <target>_test
#       TEST_DEPS ...                       # extra libraries for the test only
#       BENCH    decimal_bench.cpp          # files under bench/, one executable bench_<target>
#       PCH      <nlohmann/json.hpp>        # precompiled headers for heavy libraries (in place of the shared one)
#       SPLIT_TESTS                         # one ctest entry per test (<target>.<Suite>.<Test>) rather than one
#                                           # for the executable: its long tests run beside each other
#       STATIC)                             # always a static library, also under ZV_SHARED
#
# Under ZV_SHARED (the sanitizer preset) the libraries are shared, so that each test and benchmark
# holds only its own code: statically linked, every one of them carried the whole system and the
# build outgrew a CI machine's disk. A package that links a static third-party archive holding
# global state (GoogleTest, ImGui) or replaces operator new stays STATIC, and so must every package
# above it; zv_check_linkage() refuses a shared library linking a static one.
#
# Under ZV_COMMON_PCH (the CI preset) every package, test, benchmark and fuzz target without a precompiled
# header of its own takes one shared by all of its kind, built once: nearly every target is a single
# unity source, so a header of its own would save nothing, while the standard headers (and GoogleTest
# or Google Benchmark) parsed again in each of them took a tenth to a quarter of its compile time. GCC
# takes a precompiled header only from a compile with the same code generation flags and macros, so
# there is one per kind of code and for position-independent code or not, each built with its
# consumers' flags; with -Winvalid-pch and -Werror a mismatch stops the build rather than compiling
# without it. The other builds leave it off, and so still find a source that misses an #include. The
# headers come first in every source, so a file's own helper named like a standard function (quoted,
# size) may lose to it through argument-dependent lookup: such a helper takes a name of its own.
#
# The target is named after the folder with "pkg" left out: lib/log/errors -> lib_log_errors,
# qelserver/pkg/database/sqlite -> qelserver_database_sqlite. Includes are rooted at the checkout:
# #include "eventmodel/decimal/decimal.h".

find_package(GTest REQUIRED)
if(ZV_BENCH)
    find_package(benchmark REQUIRED)
endif()

option(ZV_COMMON_PCH "Precompile the common headers once for all targets of a kind" OFF)
# The standard headers most sources include themselves; the tests' also GoogleTest and what many tests
# use besides, the benchmarks' Google Benchmark. A header here must read no macro that some of its
# consumers define and others do not (GCC then refuses the header, and the build stops).
set(ZV_PCH_STD <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
    <deque> <expected> <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <ranges>
    <shared_mutex> <source_location> <span> <string> <thread> <unordered_set> <utility> <variant> <vector>)
set(ZV_PCH_package ${ZV_PCH_STD})
set(ZV_PCH_test <gtest/gtest.h> ${ZV_PCH_STD} <cmath> <cstdio> <cstdlib> <fstream> <list> <random> <set> <sstream>
    <unordered_map> <boost/container/flat_map.hpp> <boost/container/small_vector.hpp> <nlohmann/json_fwd.hpp>
    <unicode/uversion.h>)
set(ZV_PCH_bench <benchmark/benchmark.h> ${ZV_PCH_STD})
# zv_common_pch(<target> package|test|bench): under ZV_COMMON_PCH the target takes its kind's shared
# precompiled header, unless it has one of its own.
function(zv_common_pch target kind)
    if(NOT ZV_COMMON_PCH)
        return()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(own)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(pic OR (pic STREQUAL "pic-NOTFOUND" AND type MATCHES "^(SHARED|MODULE)_LIBRARY$"))
        set(pic pic)
    else()
        set(pic pie)
    endif()
    target_precompile_headers(${target} REUSE_FROM zv_pch_${kind}_${pic})
endfunction()

function(zv_target_name out dir)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
    string(REPLACE "/pkg/" "/" rel "${rel}")
    string(REGEX REPLACE "^pkg/" "" rel "${rel}")
    string(REGEX REPLACE "/pkg$" "" rel "${rel}")
    string(REPLACE "/" "_" rel "${rel}")
    set(${out} "${rel}" PARENT_SCOPE)
endfunction()

function(zv_package)
    cmake_parse_arguments(ARG "STATIC;SPLIT_TESTS" "" "SOURCES;DEPS;TESTS;TEST_DEPS;BENCH;PCH" ${ARGN})
    zv_target_name(name "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp")
        list(FILTER ARG_SOURCES EXCLUDE REGEX "_test\\.cpp$")
    endif()
    if(NOT ARG_TESTS)
        file(GLOB ARG_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/internal/*_test.cpp")
    endif()
    set(ZV_TARGET "${name}" PARENT_SCOPE)

    if(ARG_SOURCES)
        if(ZV_SHARED AND NOT ARG_STATIC)
            add_library(${name} SHARED ${ARG_SOURCES})
            set_property(GLOBAL APPEND PROPERTY ZV_SHARED_TARGETS ${name})
        else()
            add_library(${name} STATIC ${ARG_SOURCES})
            set_property(GLOBAL APPEND PROPERTY ZV_STATIC_TARGETS ${name})
        endif()
        target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
        if(ARG_PCH)
            target_precompile_headers(${name} PRIVATE ${ARG_PCH})
        endif()
        zv_common_pch(${name} package)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()

    if(ARG_TESTS)
        add_executable(${name}_test ${ARG_TESTS})
        target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
        set_target_properties(${name}_test PROPERTIES UNITY_BUILD ON)
        zv_test_code_flags(${name}_test address)
        if(ARG_PCH)
            target_precompile_headers(${name}_test PRIVATE ${ARG_PCH})
        endif()
        zv_common_pch(${name}_test test)
        if(ARG_SPLIT_TESTS)
            zv_split_tests(${name} ${ARG_TESTS})
            set(ZV_SPLIT_TESTS ${ZV_SPLIT_TESTS} PARENT_SCOPE)
        else()
            add_test(NAME ${name} COMMAND ${name}_test WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
    endif()

    if(ARG_BENCH AND ZV_BENCH)
        set(files)
        foreach(f IN LISTS ARG_BENCH)
            # A benchmark still being written must not stop everyone else's configure.
            if(EXISTS "${CMAKE_SOURCE_DIR}/bench/${f}")
                list(APPEND files "${CMAKE_SOURCE_DIR}/bench/${f}")
            else()
                message(WARNING "${name}: bench/${f} does not exist; left out")
            endif()
        endforeach()
        if(files)
            add_executable(bench_${name} ${files})
            target_link_libraries(bench_${name} PRIVATE ${name} ${ARG_TEST_DEPS} bench_support benchmark::benchmark benchmark::benchmark_main)
            zv_test_code_flags(bench_${name} none)
            zv_common_pch(bench_${name} bench)
        endif()
    endif()
endfunction()

# zv_test_code_flags(<target> address|none): under ZV_SANITIZE, the sanitizers of the target's own code,
# which tests or measures the packages rather than being one. The packages keep AddressSanitizer and
# UndefinedBehaviorSanitizer, and so every call a test makes into them is checked; a test's own code
# keeps AddressSanitizer (its buffers), a benchmark's none, as it runs only briefly
# for its check. UndefinedBehaviorSanitizer's checks doubled the compile time of a test and took three
# times its memory, for code that is no part of the programs. The executables still link both runtimes,
# which the packages need.
function(zv_test_code_flags target kind)
    if(NOT ZV_SANITIZE)
        return()
    endif()
    if(kind STREQUAL "address")
        # Checks by call rather than inline, and none on a temporary's scope: a tenth of a test's compile
        # time, in code that builds large tables of cases.
        target_compile_options(${target} PRIVATE -fno-sanitize=undefined --param=asan-instrumentation-with-call-threshold=0
                                                 -fno-sanitize-address-use-after-scope)
    else()
        target_compile_options(${target} PRIVATE -fno-sanitize=all)
        # Its code no longer sees the sanitizer's own macros: it is told so, and keeps its brief sizes.
        target_compile_definitions(${target} PRIVATE ZV_SANITIZED_BUILD=1)
    endif()
endfunction()

# The shared precompiled headers, one for each kind and for position-independent code or not. Each takes
# only the flags and macros all of its consumers have.
if(ZV_COMMON_PCH)
    # Threads::Threads gives some targets -pthread, which defines _REENTRANT: all get it, so that all
    # match their kind's header.
    add_compile_options(-pthread)
    set(kinds package test)
    if(ZV_BENCH)
        list(APPEND kinds bench)
    endif()
    foreach(kind IN LISTS kinds)
        foreach(pic IN ITEMS pic pie)
            # Built only for the targets that use it.
            set(provider zv_pch_${kind}_${pic})
            add_library(${provider} OBJECT EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/cmake/zv_pch.cpp")
            target_precompile_headers(${provider} PRIVATE ${ZV_PCH_${kind}})
            if(pic STREQUAL "pic")
                set_target_properties(${provider} PROPERTIES POSITION_INDEPENDENT_CODE ON)
            endif()
            if(kind STREQUAL "test")
                target_link_libraries(${provider} PRIVATE GTest::gtest)
                zv_test_code_flags(${provider} address)
            elseif(kind STREQUAL "bench")
                target_link_libraries(${provider} PRIVATE benchmark::benchmark)
                zv_test_code_flags(${provider} none)
            endif()
        endforeach()
    endforeach()
endif()

# zv_split_tests(<name> <test sources>...): a ctest entry <name>.<Suite>.<Test> for each TEST and TEST_F
# of the sources (those named DISABLED_ left out), each running the executable <name>_test with a filter
# of its one test. The sources are read at configure time, and a change to one configures again, so
# that a new test is never left out; a test the scan cannot see (parameterised, typed) stops the
# configuration instead.
function(zv_split_tests name)
    set(found)
    foreach(src IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}")
        file(READ "${src}" text)
        if(text MATCHES "(^|\n)[ \t]*(TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P)\\(")
            message(FATAL_ERROR "${src}: ${name} runs one ctest entry per test, which cannot list a parameterised or typed test")
        endif()
        string(REGEX MATCHALL "(^|\n)TEST(_F)?\\([ \t\n]*[A-Za-z0-9_]+[ \t\n]*,[ \t\n]*[A-Za-z0-9_]+[ \t\n]*\\)" tests "${text}")
        foreach(t IN LISTS tests)
            string(REGEX REPLACE "^[\n]?TEST(_F)?\\([ \t\n]*([A-Za-z0-9_]+)[ \t\n]*,[ \t\n]*([A-Za-z0-9_]+).*" "\\2.\\3" t "${t}")
            if(NOT t MATCHES "(^|\\.)DISABLED_")
                list(APPEND found "${t}")
            endif()
        endforeach()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "${name}: SPLIT_TESTS found no test in ${ARGN}")
    endif()
    foreach(t IN LISTS found)
        add_test(NAME ${name}.${t} COMMAND ${name}_test --gtest_filter=${t}
                 WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    endforeach()
    list(TRANSFORM found PREPEND "${name}.")
    set(ZV_SPLIT_TESTS ${found} PARENT_SCOPE)  # the entries' names, for their properties
endfunction()

# zv_reads_checkout(<target>): a benchmark reads files of the checkout (test data, schemas), found from
# any working folder through ZV_SOURCE_DIR.
function(zv_reads_checkout target)
    target_compile_definitions(${target} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# zv_starts_programs(<target> <program>...): a test or benchmark starts the built programs, found through
# <PROGRAM>_PATH. They must be there when it links, not when it compiles, so that its objects
# build beside them rather than after them (a target dependency would hold back every compile).
function(zv_starts_programs target)
    foreach(program IN LISTS ARGN)
        string(TOUPPER "${program}" macro)
        target_compile_definitions(${target} PRIVATE ${macro}_PATH="$<TARGET_FILE:${program}>")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${program}>")
    endforeach()
endfunction()

# Called once all packages are known: a shared library that pulled in a static package would give the
# process two copies of that package's globals.
function(zv_check_linkage)
    get_property(shared GLOBAL PROPERTY ZV_SHARED_TARGETS)
    get_property(static GLOBAL PROPERTY ZV_STATIC_TARGETS)
    foreach(lib IN LISTS shared)
        set(todo ${lib})
        set(seen)
        while(todo)
            list(POP_FRONT todo t)
            if(t IN_LIST seen OR NOT TARGET ${t})
                continue()
            endif()
            list(APPEND seen ${t})
            get_target_property(type ${t} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
            else()
                get_target_property(deps ${t} LINK_LIBRARIES)
            endif()
            foreach(d IN LISTS deps)
                if(d IN_LIST static)
                    message(FATAL_ERROR "${lib} is a shared library but links the static package ${d} (through ${t}); "
                                        "mark ${lib} STATIC as well")
                endif()
                if(TARGET ${d})
                    get_target_property(dtype ${d} TYPE)
                    if(dtype STREQUAL "INTERFACE_LIBRARY")
                        list(APPEND todo ${d})
                    endif()
                endif()
            endforeach()
        endwhile()
    endforeach()
endfunction()
