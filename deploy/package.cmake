# The Debian package, made by CPack from the install above: `cpack -G DEB` in the build directory (or
# `cmake --build build --target package`) writes tally_VERSION_ARCH.deb. It installs under /usr, so
# the unit runs /usr/bin/tally and the settings file is /etc/default/tally; postinst makes the user
# and /var/lib/tally and says how to make the database and enable the unit; prerm stops the service
# and its timers before a removal; postrm keeps the data (deploy/debian/ holds them, with the
# conffiles list, the copyright and the changelog). The programs go stripped; tally-dbgsym, made beside
# the package, holds their debug information.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tally maintainers <maintainers@users.noreply.c-seed-91df79fa.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "points ledger for a group, with its own web page")
set(CPACK_PACKAGE_DESCRIPTION [=[Tally keeps a points ledger for a group of people: tasks carry points, and when
someone completes a task the completion goes into a shared history with who did
it, when, and the points it earned. The page shows totals, streaks and a
leaderboard.
.
The service keeps everything in one SQLite file, answers a JSON API over plain
HTTP on localhost:8080 and serves its own front end. tally-admin makes and
upgrades the database, keeps its users and tasks, backs it up and checks it.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# the libraries from the binaries (dpkg-shlibdeps); systemd's sysusers and tmpfiles run in postinst
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
# the sqlite3 shell saves what it can from a damaged file; nginx puts HTTPS in front (README.md)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, nginx")
# the install writes the unit with the paths under its prefix, so it runs with the prefix /usr and
# the staging directory as DESTDIR, whatever prefix the build was configured with
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Every systemd unit the package ships, timers before the services they start: prerm stops them all
# before a removal, and a purge removes the links that enabling (or masking) them made. A new unit
# goes on this list too; the package's test checks that none is missing.
set(TALLY_PACKAGE_UNITS tally.service tally-remind.timer tally-backup.timer tally-remind.service tally-backup.service)
list(JOIN TALLY_PACKAGE_UNITS " " TALLY_PACKAGE_UNITS)
foreach(script prerm postrm)
  configure_file(debian/${script}.in debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# the programs go stripped, with their symbols and line tables in tally-dbgsym beside the package
# (debug_symbols.cmake); the traces of the failure reports find them there by the build-id
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/debug_symbols.cmake)
set(CPACK_TALLY_PROGRAMS usr/bin/tally usr/bin/tally-admin)
set(CPACK_TALLY_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_TALLY_READELF ${CMAKE_READELF})
include(CPack)
