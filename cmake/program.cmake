# What a program needs beside its executable, so that the build tree runs as an install does.
#
#   include("${CMAKE_SOURCE_DIR}/cmake/program.cmake")
#   zv_resources(QELServer2 DEST QELServer2 BASE "${CMAKE_SOURCE_DIR}/lib/information/defaults"
#                FILES ${csvs})                       # -> <exe folder>/../Resources/QELServer2/*.csv
#   zv_build_info(TEMPLATE build_info.cpp.in TARGETS QELServer2)
#
# zv_resources copies files into the folder "Resources" beside the executable's folder (where the
# programs look for their shipped files by default), keeping their paths below BASE (default: the
# calling folder); each copy depends on its file, so an edited file is copied again.
#
# zv_build_info fills a template source with the build's version values, taken from git when the
# checkout has it, and adds the result to the targets. Only that one small file changes with a commit,
# so no other object loses its cache entry. The template sees @ZV_VERSION@ ("v1.2.3"), @ZV_MAJOR@,
# @ZV_MINOR@, @ZV_PATCH@, @ZV_BUILD@, @ZV_META@, @ZV_HASH@ and @ZV_BUILD_TIME@; without git they are
# all empty, which the programs take for a development build.
include_guard(GLOBAL)

# zv_resources_dir(<target> <dest> <var>): sets var to the program's "Resources" folder joined with dest.
function(zv_resources_dir target dest var)
    get_target_property(bindir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT bindir)
        set(bindir "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    cmake_path(GET bindir PARENT_PATH root)
    cmake_path(APPEND root "Resources" ${dest})
    set(${var} "${root}" PARENT_SCOPE)
endfunction()

function(zv_resources target)
    cmake_parse_arguments(ARG "" "DEST;BASE" "FILES" ${ARGN})
    if(NOT ARG_BASE)
        set(ARG_BASE "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    zv_resources_dir(${target} "${ARG_DEST}" root)
    set(outputs)
    foreach(f IN LISTS ARG_FILES)
        cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        cmake_path(RELATIVE_PATH f BASE_DIRECTORY "${ARG_BASE}" OUTPUT_VARIABLE rel)
        set(out "${root}/${rel}")
        cmake_path(GET out PARENT_PATH outdir)
        # touch: a copy keeps the old time of an unchanged file, which would leave the output stale.
        add_custom_command(OUTPUT "${out}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${outdir}"
            COMMAND "${CMAKE_COMMAND}" -E copy "${f}" "${out}"
            COMMAND "${CMAKE_COMMAND}" -E touch_nocreate "${out}"
            DEPENDS "${f}" VERBATIM)
        list(APPEND outputs "${out}")
    endforeach()
    add_custom_target(${target}_resources DEPENDS ${outputs})
    add_dependencies(${target} ${target}_resources)
endfunction()

find_program(ZV_GIT git)

function(zv_build_info)
    cmake_parse_arguments(ARG "" "TEMPLATE" "TARGETS" ${ARGN})
    list(GET ARG_TARGETS 0 first)
    cmake_path(ABSOLUTE_PATH ARG_TEMPLATE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    cmake_path(GET ARG_TEMPLATE STEM LAST_ONLY name)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    # Runs at every build; the file is rewritten only when the revision or the template changed.
    add_custom_target(${first}_build_info
        COMMAND "${CMAKE_COMMAND}" "-DGIT=${ZV_GIT}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
                "-DTEMPLATE=${ARG_TEMPLATE}" "-DOUT=${out}" -P "${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake"
        BYPRODUCTS "${out}" COMMENT "Version values of ${first} from the revision" VERBATIM)
    # Kept out of unity files, so that a new revision recompiles this file alone.
    set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    foreach(t IN LISTS ARG_TARGETS)
        target_sources(${t} PRIVATE "${out}")
        add_dependencies(${t} ${first}_build_info)
    endforeach()
endfunction()
