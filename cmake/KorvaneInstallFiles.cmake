# Writes the files whose text names installed paths (the .pc files, zelengined.service) into the
# install tree. Run by `cmake --install`, so that the paths are those of the prefix actually
# installed to (cmake --install --prefix); the install(CODE) call in the top-level
# CMakeLists.txt sets the variables.
function(korvane_full_path variable relative)
    if(IS_ABSOLUTE "${relative}")
        set(${variable} "${relative}" PARENT_SCOPE)
    else()
        set(${variable} "${KORVANE_PREFIX}/${relative}" PARENT_SCOPE)
    endif()
endfunction()

# Straight into the destination: two installations from one build tree may run at once.
function(korvane_install_configured template destination)
    set(_file "$ENV{DESTDIR}${destination}")
    message(STATUS "Installing: ${_file}")
    configure_file("${template}" "${_file}" @ONLY)
endfunction()

korvane_full_path(KORVANE_FULL_LIBDIR "${KORVANE_LIBDIR}")
korvane_full_path(KORVANE_FULL_BINDIR "${KORVANE_BINDIR}")
korvane_full_path(KORVANE_FULL_SYSTEMD_USER_UNIT_DIR "${KORVANE_SYSTEMD_USER_UNIT_DIR}")
# The .pc files find the prefix from where they lie (${pcfiledir}), so that a moved prefix
# still builds; only an absolute libdir pins them to the prefix installed to.
if(IS_ABSOLUTE "${KORVANE_LIBDIR}")
    set(KORVANE_PC_PREFIX "${KORVANE_PREFIX}")
else()
    file(RELATIVE_PATH _pc_to_prefix "${KORVANE_FULL_LIBDIR}/pkgconfig" "${KORVANE_PREFIX}")
    string(REGEX REPLACE "/$" "" _pc_to_prefix "\${pcfiledir}/${_pc_to_prefix}")
    set(KORVANE_PC_PREFIX "${_pc_to_prefix}")
endif()
# In the .pc files, relative directories are written relative to ${prefix}.
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${KORVANE_${_dir}}")
        set(KORVANE_PC_${_dir} "${KORVANE_${_dir}}")
    else()
        set(KORVANE_PC_${_dir} "\${prefix}/${KORVANE_${_dir}}")
    endif()
endforeach()

korvane_install_configured("${KORVANE_SOURCE_DIR}/cmake/korvane.pc.in" "${KORVANE_FULL_LIBDIR}/pkgconfig/korvane.pc")
korvane_install_configured("${KORVANE_SOURCE_DIR}/cmake/korvane-localengine.pc.in"
    "${KORVANE_FULL_LIBDIR}/pkgconfig/korvane-localengine.pc")
korvane_install_configured("${KORVANE_SOURCE_DIR}/systemd/zelengined.service.in"
    "${KORVANE_FULL_SYSTEMD_USER_UNIT_DIR}/zelengined.service")
