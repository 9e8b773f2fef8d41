# Writes korvane.pc into the install tree; run by `cmake --install` with the variables that
# the install(CODE) call in the top-level CMakeLists.txt sets.
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${KORVANE_PC_${_dir}}")
        set(KORVANE_PC_FULL_${_dir} "${KORVANE_PC_${_dir}}")
        set(KORVANE_PC_${_dir}_VALUE "${KORVANE_PC_${_dir}}")
    else()
        set(KORVANE_PC_FULL_${_dir} "${KORVANE_PC_PREFIX}/${KORVANE_PC_${_dir}}")
        set(KORVANE_PC_${_dir}_VALUE "\${prefix}/${KORVANE_PC_${_dir}}")
    endif()
endforeach()
# Straight into the destination: two installations from one build tree may run at once.
set(_pc_file "$ENV{DESTDIR}${KORVANE_PC_FULL_LIBDIR}/pkgconfig/korvane.pc")
message(STATUS "Installing: ${_pc_file}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/korvane.pc.in" "${_pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_pc_file}")
