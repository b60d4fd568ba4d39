# zv_package(): one folder, one library.
#
#   zv_package(
#       SOURCES  decimal.cpp                # default: every *.cpp of the folder and of internal/ but *_test.cpp;
#                                           # no sources at all makes a header-only (INTERFACE) package
#       DEPS     eventmodel_date fmt::fmt   # other packages and libraries
#       TESTS    decimal_test.cpp           # default: every *_test.cpp; one GoogleTest executable <target>_test
#       TEST_DEPS ...                       # extra libraries for the test only
#       BENCH    decimal_bench.cpp          # files under bench/, one executable bench_<target>
#       PCH      <nlohmann/json.hpp>)       # precompiled headers for heavy libraries
#
# The target is named after the folder with "pkg" left out: lib/log/errors -> lib_log_errors,
# qelserver/pkg/database/sqlite -> qelserver_database_sqlite. Includes are rooted at the checkout:
# #include "eventmodel/decimal/decimal.h".

find_package(GTest REQUIRED)
if(ZV_BENCH)
    find_package(benchmark REQUIRED)
endif()

function(zv_target_name out dir)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
    string(REPLACE "/pkg/" "/" rel "${rel}")
    string(REGEX REPLACE "^pkg/" "" rel "${rel}")
    string(REGEX REPLACE "/pkg$" "" rel "${rel}")
    string(REPLACE "/" "_" rel "${rel}")
    set(${out} "${rel}" PARENT_SCOPE)
endfunction()

function(zv_package)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TESTS;TEST_DEPS;BENCH;PCH" ${ARGN})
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
        add_library(${name} STATIC ${ARG_SOURCES})
        target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
        if(ARG_PCH)
            target_precompile_headers(${name} PRIVATE ${ARG_PCH})
        endif()
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()

    if(ARG_TESTS)
        add_executable(${name}_test ${ARG_TESTS})
        target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
        set_target_properties(${name}_test PROPERTIES UNITY_BUILD ON)
        if(ARG_PCH)
            target_precompile_headers(${name}_test PRIVATE ${ARG_PCH})
        endif()
        add_test(NAME ${name} COMMAND ${name}_test WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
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
        endif()
    endif()
endfunction()
