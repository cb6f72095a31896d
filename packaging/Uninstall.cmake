# The uninstall target: removes every file that `cmake --install` listed in
# the build tree's install_manifest*.txt, then the directories it made that
# are left empty (install_dirs.txt), deepest first. A directory that holds
# anything else stays. DESTDIR, as given to the installation, prefixes every
# path. Set by the caller: ZALKO_BUILD_DIR.
file(GLOB manifests "${ZALKO_BUILD_DIR}/install_manifest*.txt")
if(NOT manifests)
  message(FATAL_ERROR "nothing was installed from ${ZALKO_BUILD_DIR} (no install_manifest.txt)")
endif()
foreach(manifest ${manifests})
  file(STRINGS "${manifest}" files)
  foreach(file ${files})
    set(file "$ENV{DESTDIR}${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing ${file}")
      file(REMOVE "${file}")
    endif()
  endforeach()
endforeach()

set(dirs_file "${ZALKO_BUILD_DIR}/install_dirs.txt")
if(EXISTS "${dirs_file}")
  file(STRINGS "${dirs_file}" dirs)
  list(REMOVE_DUPLICATES dirs)
  # A directory sorts after its parent: descending order takes it first.
  list(SORT dirs ORDER DESCENDING)
  foreach(dir ${dirs})
    set(dir "$ENV{DESTDIR}${dir}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}" AND NOT left)
      message(STATUS "Removing ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endforeach()
endif()
file(REMOVE ${manifests} "${dirs_file}")
