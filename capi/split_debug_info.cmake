# Run by `cmake --install` after the library is in place: moves its debug
# info into lib/.debug/<file>.debug and leaves a debug link in the library,
# so that the installed library is small and gdb still finds the symbols.
# ZELSE_OBJCOPY and ZELSE_LIBRARY_FILE (relative to the prefix) are set by
# the install code just before.
set(lib "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZELSE_LIBRARY_FILE}")
get_filename_component(lib_dir "${lib}" DIRECTORY)
get_filename_component(lib_name "${lib}" NAME)
set(debug_file "${lib_dir}/.debug/${lib_name}.debug")
file(MAKE_DIRECTORY "${lib_dir}/.debug")
message(STATUS "Splitting debug info: ${debug_file}")
execute_process(COMMAND "${ZELSE_OBJCOPY}" --only-keep-debug "${lib}" "${debug_file}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${ZELSE_OBJCOPY}" --strip-debug --strip-unneeded "--add-gnu-debuglink=${debug_file}" "${lib}"
                COMMAND_ERROR_IS_FATAL ANY)
# Rewriting the file keeps the umask's mode: give it a library's.
file(CHMOD "${lib}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
