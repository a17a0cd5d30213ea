# Run by `cmake --install`: writes the systemd unit and the tmpfiles.d entry with the paths of the
# install being made, so that an install under any --prefix names its own binaries and files, and
# the commented settings file, unless one is there already (it holds the machine's settings).
# Expects: SOURCE_DIR, PREFIX, BINDIR, DATADIR, DOCDIR, UNITDIR, TMPFILESDIR (relative to PREFIX).
set(BINDIR "${PREFIX}/${BINDIR}")
set(DOCDIR "${PREFIX}/${DOCDIR}")
set(DATADIR "${PREFIX}/${DATADIR}/tally")
# as GNUInstallDirs has it: /etc for the prefix /usr, else etc/ under the prefix
if(PREFIX STREQUAL "/usr")
  set(SYSCONFDIR "/etc")
else()
  set(SYSCONFDIR "${PREFIX}/etc")
endif()

# one link for each entry of scripts/, never for the names or schedules that a development run left
# there (tally-admin writes them in /var/lib/tally/scripts itself)
file(GLOB entries RELATIVE "${SOURCE_DIR}/scripts" "${SOURCE_DIR}/scripts/*")
list(SORT entries)
set(SCRIPT_LINKS "")
foreach(entry IN LISTS entries)
  if(NOT entry STREQUAL "people.json" AND NOT entry STREQUAL "schedule.json")
    string(APPEND SCRIPT_LINKS "L+ /var/lib/tally/scripts/${entry} - - - - ${DATADIR}/scripts/${entry}\n")
  endif()
endforeach()

foreach(pair "tally.service.in;${UNITDIR}/tally.service" "tally-remind.service.in;${UNITDIR}/tally-remind.service"
             "tally-backup.service.in;${UNITDIR}/tally-backup.service"
             "tally.tmpfiles.in;${TMPFILESDIR}/tally.conf")
  list(GET pair 0 template)
  list(GET pair 1 target)
  set(target "$ENV{DESTDIR}${PREFIX}/${target}")
  configure_file("${SOURCE_DIR}/deploy/systemd/${template}" "${target}" @ONLY)
  message(STATUS "Installing: ${target}")
endforeach()

set(settings "$ENV{DESTDIR}${SYSCONFDIR}/default/tally")
if(EXISTS "${settings}")
  message(STATUS "Kept: ${settings}")
else()
  configure_file("${SOURCE_DIR}/deploy/default/tally" "${settings}" COPYONLY)
  message(STATUS "Installing: ${settings}")
endif()
