# The reader's libraries: nettle, and GMP for the keys' numbers, as imported targets
# PkgConfig::NETTLE and PkgConfig::GMP. On Linux the system's packages; in the Windows cross
# build the static ones that scripts/build-windows-deps built for i686-w64-mingw32 into
# BRANTEX_WINDOWS_DEPS, and only those: pkg-config looks nowhere else, so that the host's
# x86-64 nettle.pc is never taken.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
if(WIN32)
  set(BRANTEX_WINDOWS_DEPS "" CACHE PATH
      "Prefix of the i686-w64-mingw32 nettle and GMP (scripts/build-windows-deps DIR gives DIR/prefix)")
  if(NOT EXISTS "${BRANTEX_WINDOWS_DEPS}/lib/pkgconfig/nettle.pc")
    message(FATAL_ERROR "No nettle.pc in BRANTEX_WINDOWS_DEPS='${BRANTEX_WINDOWS_DEPS}'/lib/pkgconfig: "
                        "run scripts/build-windows-deps DIR and pass -DBRANTEX_WINDOWS_DEPS=DIR/prefix")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${BRANTEX_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  # The toolchain file confines find_library to the mingw root; the prefix is one root more.
  list(APPEND CMAKE_FIND_ROOT_PATH "${BRANTEX_WINDOWS_DEPS}")
endif()
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET GLOBAL nettle)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET GLOBAL gmp)
