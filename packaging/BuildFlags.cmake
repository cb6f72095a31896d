# A release build takes the compiler and linker flags Debian builds its
# packages with (hardening: stack protector, fortified functions, read-only
# relocations bound at start-up), as dpkg-buildflags gives them on this
# machine. Like a package whose rules ask for "hardening=+all", all of it
# unless DEB_BUILD_MAINT_OPTIONS says otherwise: the default leaves out
# binding at start-up.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: release build without Debian's hardening flags")
  return()
endif()

# zalko_buildflags(VAR FLAG...): the flags dpkg-buildflags gives for FLAG...,
# as a list.
function(zalko_buildflags var)
  set(all "")
  foreach(flag ${ARGN})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maint_options}
                            ${DPKG_BUILDFLAGS} --get ${flag} OUTPUT_VARIABLE value
                    # The file prefix map names the folder it runs in: the
                    # sources, wherever CMake is run from.
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(APPEND all ${value})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
if(maint_options STREQUAL "")
  set(maint_options "hardening=+all")
endif()
zalko_buildflags(compile_flags CPPFLAGS CXXFLAGS)
zalko_buildflags(link_flags LDFLAGS)
add_compile_options(${compile_flags})
add_link_options(${link_flags})
message(STATUS "Debian build flags: ${compile_flags} | ${link_flags}")
