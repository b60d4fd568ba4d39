// The empty source of the shared precompiled headers of cmake/zv.cmake.
