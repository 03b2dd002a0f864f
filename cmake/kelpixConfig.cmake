# find_package(kelpix CONFIG): the C interface kelpix::kelpix (shared) and kelpix::kelpix_static
# (#include <kelpix.h>); the C++ libraries kelpix::core (the image from bytes to bytes,
# #include <core/Sti.h>), kelpix::formats (BMP, #include <formats/Bmp.h>) and kelpix::io (files,
# #include <io/StiFile.h>), each bringing the ones below it.
# The PNG library that the static libraries need (written by KelpixPng.cmake when installed).
include(${CMAKE_CURRENT_LIST_DIR}/kelpixPngDependency.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/kelpixTargets.cmake)
