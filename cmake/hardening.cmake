# Debian's hardening flags, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives them on
# Debian 12: fortified string and memory functions, stack protectors, format-string checks, and
# relocations read-only (relro) and resolved at start (now), so a stray write cannot redirect a call
# through the PLT. Position-independent executables are the compiler's default there already.
# Left out of the sanitizer and fuzzing builds: their run-time libraries intercept the same functions
# that fortification replaces, and their reports are what those builds are for.
# dpkg-buildflags is not asked at configure time: it comes with dpkg-dev, which a machine that only
# builds and runs the service does not have, and the package must not depend on which one built it.
option(TALLY_HARDENING "Build with Debian's hardening flags (off in sanitizer and fuzzing builds)" ON)
# whether this build's programs carry them, for the package's test
set(TALLY_HARDENED OFF)
if(TALLY_HARDENING AND NOT TALLY_SANITIZE AND NOT TALLY_FUZZ)
  set(TALLY_HARDENED ON)
  # _FORTIFY_SOURCE needs the optimiser: glibc warns in every file of a -O0 build, so Debug goes without
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
