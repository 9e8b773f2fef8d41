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
configure_file("${CMAKE_CURRENT_LIST_DIR}/korvane.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/korvane.pc.tmp" @ONLY)
set(_pc_dir "$ENV{DESTDIR}${KORVANE_PC_FULL_LIBDIR}/pkgconfig")
file(INSTALL "${CMAKE_CURRENT_BINARY_DIR}/korvane.pc.tmp" DESTINATION "${_pc_dir}" RENAME korvane.pc)
