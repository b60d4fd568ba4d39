# zv_proto_package(): one folder of Protocol Buffers schema files, one library of their generated code.
#
#   zv_proto_package(
#       PROTOS   zelvar/protobuf/calbrix/common.proto ...   # schema files, relative to this folder, which is
#                                                          # their import root and gives their registered names
#       SERVICES zelvar/protobuf/calbrix/service.proto     # those of PROTOS that declare services: their gRPC
#                                                          # client and server code is generated too
#       SOURCES  requests.cpp                              # hand-written sources beside the generated ones
#       DEPS     ...                                       # further libraries (protobuf, and gRPC with SERVICES,
#                                                          # are linked already)
#       TESTS / TEST_DEPS / BENCH                          # as for zv_package
#   )
#
# protoc and grpc_cpp_plugin write into the folder's build folder, so users include a generated header by
# its schema path: #include "zelvar/protobuf/calbrix/passing.pb.h". A hand-written header of the folder
# (say proto.h) is included as usual, rooted at the checkout. Each schema set keeps its own import root, so
# two sets may both hold a "status.proto" and still register under different names.
#
# The generated sources are compiled without unity build (each defines file-level statics of the same
# names), with a precompiled header of protobuf, and without the sanitizers: the instrumentation of this
# library code multiplied its compile time by five and checks none of ours (the inline accessors our
# code calls are instrumented where we call them). Generated headers are system headers to their users,
# so our warning flags do not apply to them. A precompiled header pays off only where several sources
# share it, so the folder's own unity source and its test get none.

find_package(Protobuf REQUIRED)        # protobuf::libprotobuf, protobuf::protoc
find_package(gRPC CONFIG REQUIRED)     # gRPC::grpc++, gRPC::grpc_cpp_plugin

function(zv_proto_package)
    cmake_parse_arguments(ARG "" "" "PROTOS;SERVICES;SOURCES;DEPS;TESTS;TEST_DEPS;BENCH" ${ARGN})
    if(NOT ARG_PROTOS)
        message(FATAL_ERROR "zv_proto_package: no PROTOS given in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(root "${CMAKE_CURRENT_SOURCE_DIR}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}")
    set(protoc $<TARGET_FILE:protobuf::protoc>)
    set(plugin $<TARGET_FILE:gRPC::grpc_cpp_plugin>)

    set(generated)
    foreach(proto IN LISTS ARG_PROTOS)
        string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
        set(outputs "${out}/${stem}.pb.h" "${out}/${stem}.pb.cc")
        set(args --cpp_out=${out})
        set(tools protobuf::protoc)
        if(proto IN_LIST ARG_SERVICES)
            list(APPEND outputs "${out}/${stem}.grpc.pb.h" "${out}/${stem}.grpc.pb.cc")
            list(APPEND args --grpc_out=${out} --plugin=protoc-gen-grpc=${plugin})
            list(APPEND tools gRPC::grpc_cpp_plugin)
        endif()
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND ${protoc} -I ${root} -I ${Protobuf_INCLUDE_DIRS} ${args} ${root}/${proto}
            DEPENDS ${root}/${proto} ${tools}
            COMMENT "protoc ${proto}"
            VERBATIM)
        list(APPEND generated ${outputs})
    endforeach()
    foreach(proto IN LISTS ARG_SERVICES)
        if(NOT proto IN_LIST ARG_PROTOS)
            message(FATAL_ERROR "zv_proto_package: service file ${proto} is not among the PROTOS")
        endif()
    endforeach()

    set(deps protobuf::libprotobuf)
    if(ARG_SERVICES)
        list(APPEND deps gRPC::grpc++)
    endif()

    # The generated code is compiled apart, with its own flags, into the objects of the package library,
    # beside the hand-written sources of the folder. The message sources share a precompiled header of
    # protobuf; the service sources, whose time goes into gRPC's templates rather than its headers, start
    # at once beside it.
    set(sources ${generated})
    list(FILTER sources INCLUDE REGEX "\\.cc$")
    set(services ${sources})
    list(FILTER services INCLUDE REGEX "\\.grpc\\.pb\\.cc$")
    zv_target_name(name "${CMAKE_CURRENT_SOURCE_DIR}")
    add_library(${name}_generated OBJECT ${sources})
    target_include_directories(${name}_generated SYSTEM PUBLIC "${out}")
    target_link_libraries(${name}_generated PUBLIC ${deps})
    set_target_properties(${name}_generated PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${name}_generated PRIVATE
        <google/protobuf/message.h> <google/protobuf/generated_message_reflection.h>
        <google/protobuf/generated_message_util.h> <google/protobuf/generated_enum_reflection.h>
        <google/protobuf/map_entry.h> <google/protobuf/map_field_inl.h> <google/protobuf/wire_format.h>
        <google/protobuf/reflection_ops.h> <google/protobuf/descriptor.h>
        <google/protobuf/timestamp.pb.h> <google/protobuf/duration.pb.h>)
    if(services)
        set_source_files_properties(${services} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(ZV_SANITIZE)
        target_compile_options(${name}_generated PRIVATE -fno-sanitize=all)
    endif()

    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
        list(FILTER ARG_SOURCES EXCLUDE REGEX "_test\\.cpp$")
    endif()
    # A shared library keeps every object. From a static archive the linker takes only the objects some
    # code names, and a schema file that nothing names (one that only imports others, such as the
    # service's) would never register: there the generated code is an archive of its own, linked whole.
    if(ZV_SHARED)
        set(objects $<TARGET_OBJECTS:${name}_generated>)
        set(whole)
    else()
        add_library(${name}_pb STATIC $<TARGET_OBJECTS:${name}_generated>)
        target_link_libraries(${name}_pb PUBLIC ${deps})
        set(objects)
        set(whole "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_pb>")
    endif()
    zv_package(SOURCES ${objects} ${ARG_SOURCES} DEPS ${whole} ${deps} ${ARG_DEPS}
               TESTS ${ARG_TESTS} TEST_DEPS ${ARG_TEST_DEPS} BENCH ${ARG_BENCH})
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${name} SYSTEM INTERFACE "${out}")
    else()
        target_include_directories(${name} SYSTEM PUBLIC "${out}")
    endif()
    set(ZV_TARGET ${name} PARENT_SCOPE)
endfunction()
