# The country table both programs ship ("Countries.csv"), written at build time from maintained
# packages by lib/information/make_countries.py rather than kept in the repository, as the flags are.
#
#   include("${CMAKE_SOURCE_DIR}/cmake/countries.cmake")
#   zv_ships_countries(QELServer2 DEST QELServer2)   # -> <exe folder>/../Resources/QELServer2/Countries.csv
#   zv_reads_countries(${ZV_TARGET}_test)            # ZV_COUNTRIES_DIR: the folder holding the table
#
# The Debian packages come from scripts/setup; the npm package world-countries is installed into
# build/npm by scripts/npm-packages (pinned with its integrity), which configure runs when it is missing.
include_guard(GLOBAL)
include("${CMAKE_SOURCE_DIR}/cmake/program.cmake")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Cached, as the functions below run in folders that never included this file.
set(ZV_COUNTRIES_DIR "${CMAKE_BINARY_DIR}/countries" CACHE INTERNAL "folder of the built country table")
set(ZV_COUNTRIES_CSV "${ZV_COUNTRIES_DIR}/Countries.csv" CACHE INTERNAL "the built country table")

set(iso_codes /usr/share/iso-codes/json/iso_3166-1.json)
set(cldr /usr/share/unicode/cldr/common)
file(GLOB money /usr/share/rubygems-integration/all/gems/money-*/config/currency_iso.json)
set(world_countries "${CMAKE_SOURCE_DIR}/build/npm/node_modules/world-countries/countries.json")
if(NOT EXISTS "${world_countries}")
    execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/npm-packages")
endif()
foreach(input iso_codes cldr money world_countries)
    if(NOT ${input} OR NOT EXISTS "${${input}}")
        message(FATAL_ERROR "country table: ${input} not found: run scripts/setup")
    endif()
endforeach()
list(GET money -1 money)

add_custom_command(OUTPUT "${ZV_COUNTRIES_CSV}"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/lib/information/make_countries.py"
            --iso-codes "${iso_codes}" --locales /usr/share/locale --cldr "${cldr}" --money "${money}"
            --world-countries "${world_countries}" --out "${ZV_COUNTRIES_CSV}"
    DEPENDS "${CMAKE_SOURCE_DIR}/lib/information/make_countries.py" "${iso_codes}"
            /usr/share/locale/de/LC_MESSAGES/iso_3166-1.mo /usr/share/locale/fr/LC_MESSAGES/iso_3166-1.mo
            "${cldr}/supplemental/supplementalData.xml" "${money}" "${world_countries}"
    COMMENT "Country table from iso-codes, CLDR, ruby-money and world-countries" VERBATIM)
add_custom_target(zv_countries DEPENDS "${ZV_COUNTRIES_CSV}")

# zv_ships_countries(<program> [DEST <dir>]): copies the table into the program's "Resources" folder.
function(zv_ships_countries target)
    cmake_parse_arguments(ARG "" "DEST" "" ${ARGN})
    zv_resources_dir(${target} "${ARG_DEST}" root)
    add_custom_command(OUTPUT "${root}/Countries.csv"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${root}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${ZV_COUNTRIES_CSV}" "${root}/Countries.csv"
        DEPENDS "${ZV_COUNTRIES_CSV}" zv_countries VERBATIM)
    add_custom_target(${target}_countries DEPENDS "${root}/Countries.csv")
    add_dependencies(${target} ${target}_countries)
endfunction()

# zv_reads_countries(<target>): a test or benchmark reads the table from ZV_COUNTRIES_DIR.
function(zv_reads_countries target)
    target_compile_definitions(${target} PRIVATE ZV_COUNTRIES_DIR="${ZV_COUNTRIES_DIR}")
    add_dependencies(${target} zv_countries)
endfunction()
