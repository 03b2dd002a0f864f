# Fails when an object file of the library LIBRARY calls a file, directory, lock or process
# function of the system: the core works on bytes in memory only (allocation and mmap are fine).
#   cmake -DNM=nm -DLIBRARY=libkelpix_core.a -P NoSystemCalls.cmake
execute_process(COMMAND ${NM} -u ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(files open open64 openat openat64 creat creat64 read pread pread64 readv write pwrite pwrite64 writev
    close lseek lseek64 ftruncate truncate fsync fdatasync sync_file_range
    fopen fopen64 fdopen freopen fread fwrite fclose fflush fseek fseeko ftell ftello fgets fputs getline
    stat stat64 fstat fstat64 lstat lstat64 fstatat fstatat64 statx __xstat __xstat64 __fxstat __fxstat64
    __lxstat __lxstat64 __fxstatat access faccessat realpath)
set(directories rename renameat renameat2 unlink unlinkat remove mkdir mkdirat rmdir opendir fdopendir readdir
    readdir64 closedir mkstemp mkstemp64 mkostemp tmpfile chmod fchmod chown fchown link symlink)
set(locks flock fcntl fcntl64 lockf)
set(processes fork vfork execv execve execvp execl execlp system popen pclose kill waitpid wait getpid
    posix_spawn pipe dup dup2 dup3)
set(windows CreateFileA CreateFileW ReadFile WriteFile CloseHandle MoveFileExA MoveFileExW DeleteFileA
    DeleteFileW GetFileAttributesA GetFileAttributesW FindFirstFileA FindNextFileA FlushFileBuffers
    LockFileEx CreateProcessA CreateProcessW)
list(JOIN files "|" pattern)
foreach(group directories locks processes windows)
  list(JOIN ${group} "|" more)
  string(APPEND pattern "|${more}")
endforeach()

set(found)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Lines are "<file.o>:" headers or "  U symbol[@version]".
  if(line MATCHES "^(.*\\.o(bj)?):$")
    set(object ${CMAKE_MATCH_1})
  elseif(line MATCHES "^ *U _*(${pattern})(@.*)?$" OR line MATCHES "^ *U .*basic_(i|o)?fstream|^ *U .*basic_filebuf")
    string(STRIP "${line}" symbol)
    list(APPEND found "${object}: ${symbol}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "system calls in ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "no file, directory, lock or process call in ${LIBRARY}")
