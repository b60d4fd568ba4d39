# zv_proto_package(): one folder of Protocol Buffers schema files, one library of their generated code.
#
#   zv_proto_package(
#       PROTOS   zelvar/protobuf/calbrix/common.proto ...   # schema files, relative to this folder, which is
#                                                          # their import root and gives their registered names
#       SERVICES zelvar/protobuf/calbrix/service.proto     # those of PROTOS that declare services: their gRPC
#                                                          # client and server code is generated too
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
# names), with a precompiled header of the protobuf and gRPC headers, and without the sanitizers: the
# instrumentation of this library code multiplied its compile time by five and checks none of ours (the
# inline accessors our code calls are instrumented where we call them). Generated headers are system
# headers to their users, so our warning flags do not apply to them.

find_package(Protobuf REQUIRED)        # protobuf::libprotobuf, protobuf::protoc
find_package(gRPC CONFIG REQUIRED)     # gRPC::grpc++, gRPC::grpc_cpp_plugin

function(zv_proto_package)
    cmake_parse_arguments(ARG "" "" "PROTOS;SERVICES;DEPS;TESTS;TEST_DEPS;BENCH" ${ARGN})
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
    set(pch <google/protobuf/message.h> <google/protobuf/generated_message_reflection.h>
            <google/protobuf/generated_message_util.h> <google/protobuf/generated_enum_reflection.h>
            <google/protobuf/map_entry.h> <google/protobuf/map_field_inl.h> <google/protobuf/wire_format.h>
            <google/protobuf/reflection_ops.h> <google/protobuf/descriptor.h>
            <google/protobuf/timestamp.pb.h> <google/protobuf/duration.pb.h>)
    if(ARG_SERVICES)
        list(APPEND deps gRPC::grpc++)
        list(APPEND pch <grpcpp/client_context.h> <grpcpp/server_context.h> <grpcpp/support/sync_stream.h>
                        <grpcpp/support/async_stream.h> <grpcpp/support/async_unary_call.h>
                        <grpcpp/support/client_callback.h> <grpcpp/support/server_callback.h>
                        <grpcpp/impl/codegen/server_callback_handlers.h> <grpcpp/generic/async_generic_service.h>)
    endif()

    set(sources ${generated})
    list(FILTER sources INCLUDE REGEX "\\.cc$")
    zv_package(SOURCES ${sources} DEPS ${deps} ${ARG_DEPS}
               TESTS ${ARG_TESTS} TEST_DEPS ${ARG_TEST_DEPS} BENCH ${ARG_BENCH})
    set(name ${ZV_TARGET})
    set(ZV_TARGET ${name} PARENT_SCOPE)
    target_include_directories(${name} SYSTEM PUBLIC "${out}")
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    target_precompile_headers(${name} PRIVATE ${pch})
    if(ZV_SANITIZE)
        target_compile_options(${name} PRIVATE -fno-sanitize=all)
    endif()
endfunction()
