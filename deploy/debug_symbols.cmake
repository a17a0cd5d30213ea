# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the install is in its staging directory and before the
# package is made from it: each program there is stripped, and its debug information (the symbols
# and line tables that every recovery report's trace reads) goes into a package of its own,
# tally-dbgsym, written beside the package, as Debian's own builds split them: one file per program,
# /usr/lib/debug/.build-id/XX/YYYY.debug after its build-id, with its debug sections compressed. The
# trace's reader (libbacktrace) and gdb look there by the build-id; the program also keeps a
# debuglink to the file's name and checksum. Without tally-dbgsym, traces show addresses only.
#
# Expects from CPackConfig.cmake: CPACK_TEMPORARY_INSTALL_DIRECTORY, CPACK_PACKAGE_DIRECTORY,
# CPACK_PACKAGE_NAME, CPACK_PACKAGE_VERSION, CPACK_PACKAGE_CONTACT, CPACK_TALLY_OBJCOPY,
# CPACK_TALLY_READELF and CPACK_TALLY_PROGRAMS (the programs, relative to the staging directory).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "debug symbols: ${command} failed (${status}): ${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(name "${CPACK_PACKAGE_NAME}-dbgsym")
set(root "${CPACK_PACKAGE_DIRECTORY}/_${name}")
file(REMOVE_RECURSE "${root}")

set(build_ids "")
set(md5sums "")
set(size 0)
foreach(program IN LISTS CPACK_TALLY_PROGRAMS)
  set(binary "${stage}/${program}")
  run(${CPACK_TALLY_READELF} --notes "${binary}")
  if(NOT run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "debug symbols: ${binary} has no build-id (the linker's --build-id)")
  endif()
  set(relative "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  get_filename_component(dir "${root}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  run(${CPACK_TALLY_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib "${binary}" "${root}/${relative}")
  # what Debian's dh_strip takes from a program: the symbols, the debug sections, the compiler's notes
  run(${CPACK_TALLY_OBJCOPY} --strip-all --remove-section=.comment --remove-section=.note "${binary}")
  run(${CPACK_TALLY_OBJCOPY} "--add-gnu-debuglink=${root}/${relative}" "${binary}")
  file(CHMOD "${root}/${relative}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 "${root}/${relative}" sum)
  string(APPEND md5sums "${sum}  ${relative}\n")
  file(SIZE "${root}/${relative}" bytes)
  math(EXPR size "${size} + (${bytes} + 1023) / 1024")
endforeach()

# its documentation is the package's own (a link, as Debian's debug packages have it)
file(MAKE_DIRECTORY "${root}/usr/share/doc")
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${name}" SYMBOLIC)

run(dpkg --print-architecture)
string(STRIP "${run_output}" architecture)
list(JOIN build_ids " " build_ids)
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${root}/DEBIAN/control" "Package: ${name}
Source: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Architecture: ${architecture}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${size}
Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})
Section: debug
Priority: optional
Auto-Built-Package: debug-symbols
Build-Ids: ${build_ids}
Description: debug symbols for ${CPACK_PACKAGE_NAME}
 The symbols and line tables of tally and tally-admin, which the traces of
 their failure reports read to name each frame's function, file and line.
")
file(CHMOD "${root}/DEBIAN/control" "${root}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(deb "${CPACK_PACKAGE_DIRECTORY}/${name}_${CPACK_PACKAGE_VERSION}_${architecture}.deb")
# gzip: the debug sections are compressed already, and xz would take seconds to gain nothing
run(dpkg-deb --root-owner-group -Zgzip --build "${root}" "${deb}")
file(REMOVE_RECURSE "${root}")
message(STATUS "Debug symbols: ${deb}")
