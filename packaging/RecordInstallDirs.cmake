# Run by `cmake --install` ahead of the files: appends to the build tree's
# install_dirs.txt each directory on the way to DIRS (absolute, or relative
# to the install prefix) that does not exist yet, so that the uninstall
# target removes the directories the installation made, and no other.
# Like install_manifest.txt, it names them without DESTDIR.
# Set by the caller: ZALKO_INSTALL_DIRS, ZALKO_INSTALL_DIRS_FILE.
set(made "")
foreach(dir ${ZALKO_INSTALL_DIRS})
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  while(NOT EXISTS "$ENV{DESTDIR}${dir}" AND NOT dir STREQUAL "/")
    list(APPEND made "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
foreach(dir ${made})
  file(APPEND "${ZALKO_INSTALL_DIRS_FILE}" "${dir}\n")
endforeach()
