# Installs the build tree into BUILD_DIR/test-install, then configures, builds and runs the
# consumer project against that installation.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DIMAGE=... [-DC_COMPILER=... -DCXX_COMPILER=...]
#         [-DC_FLAGS=... -DCXX_FLAGS=...] -P run.cmake
# The compilers and flags are those of the build tree, so that a sanitizer build's libraries are
# used by programs built the same way.
set(prefix ${BUILD_DIR}/test-install)
set(consumer ${BUILD_DIR}/test-consumer)
file(REMOVE_RECURSE ${prefix} ${consumer})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installation holds the headers meant for users, and none that only the library itself or its
# tests use.
foreach(header kelpix.h kelpix/core/Sti.h kelpix/formats/Bmp.h kelpix/io/StiFile.h)
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "not installed: include/${header}")
  endif()
endforeach()
foreach(header kelpix/io/SafeFile.h kelpix/core/StiColorIndex.h kelpix/core/StiRunWalk.h kelpix/io/StringList.h)
  if(EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "installed, though internal: include/${header}")
  endif()
endforeach()
set(compilers)
if(C_COMPILER)
  list(APPEND compilers -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
if(CXX_COMPILER)
  list(APPEND compilers -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${consumer} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    ${compilers} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${consumer})
foreach(program consumer_cpp consumer_c consumer_c_static)
  run(${consumer}/${program} ${IMAGE})
endforeach()

# A project in C alone, linking the static library.
set(c_only ${BUILD_DIR}/test-consumer-c)
file(REMOVE_RECURSE ${c_only})
set(c_compiler)
if(C_COMPILER)
  set(c_compiler -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/c-only -B ${c_only} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    ${c_compiler} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${c_only})
run(${c_only}/consumer_c_only ${IMAGE})

# The C interface through pkg-config, when it is there: compiles and links a C program by the
# flags that kelpix.pc gives.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND C_COMPILER)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kelpix OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know kelpix")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(own_flags UNIX_COMMAND "${C_FLAGS}")
  run(${C_COMPILER} ${own_flags} ${SOURCE_DIR}/consumer.c ${flags} -Wl,-rpath,${prefix}/lib -o ${consumer}/consumer_pc)
  run(${consumer}/consumer_pc ${IMAGE})

  # pkg-config --static with the static libraries alone: a copy of the installation without the
  # shared library, so that the linker cannot take it instead and the program cannot load it.
  set(static_only ${consumer}/static-only)
  file(MAKE_DIRECTORY ${static_only}/lib/pkgconfig)
  file(COPY ${prefix}/include DESTINATION ${static_only})
  file(GLOB archives ${prefix}/lib/*.a)
  file(COPY ${archives} DESTINATION ${static_only}/lib)
  file(COPY ${prefix}/lib/pkgconfig/kelpix.pc DESTINATION ${static_only}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} ${static_only}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs kelpix OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --static does not know kelpix")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} ${own_flags} ${SOURCE_DIR}/consumer.c ${flags} -o ${consumer}/consumer_pc_static)
  run(${consumer}/consumer_pc_static ${IMAGE})
endif()
