# find_package(kelpix CONFIG): kelpix::core (the C++ core, #include <core/Sti.h>), kelpix::kelpix
# (the C interface, shared, #include <kelpix.h>) and kelpix::kelpix_static.
include(${CMAKE_CURRENT_LIST_DIR}/kelpixTargets.cmake)
