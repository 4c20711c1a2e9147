# The Debian package: `cpack -G DEB` in the build directory makes
# kv9quotes_VERSION_ARCH.deb with both programs (stripped), their manual
# pages (compressed, as Debian installs them), a description, the copyright
# file, the changelog, the sample files, the login profile script and the
# lintian override.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/kv9quotes)
# The samples, and the profile script that shows a quotation at every
# login (for /etc/profile.d), read by every user where they lie.
install(FILES ${PROJECT_SOURCE_DIR}/examples/KV9LOGON.DAT ${PROJECT_SOURCE_DIR}/examples/KV9QUOTE.DAT
              ${PROJECT_SOURCE_DIR}/examples/kv9quotes.sh
        DESTINATION share/doc/kv9quotes/examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kv9quotes)
# The changelog as Debian installs that of a native package: compressed with
# gzip -9n, so its bytes do not change from one build to the next.
set(kv9_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${kv9_changelog} @ONLY)
add_custom_command(OUTPUT ${kv9_changelog}.gz
                   COMMAND ${KV9_GZIP} -9 -n -k -f ${kv9_changelog}
                   DEPENDS ${kv9_changelog} VERBATIM)
add_custom_target(changelog_gz ALL DEPENDS ${kv9_changelog}.gz)
install(FILES ${kv9_changelog}.gz DESTINATION share/doc/kv9quotes)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kv9quotes)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "kv9quotes maintainers <maintainers@users.noreply.c-seed-603d7084.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a random two-line quotation at login")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "quoteshow writes one two-line quotation, drawn at random from the quote file\n"
       "KV9LOGON.DAT in the current directory, under a heading line, at the cursor,\n"
       "and ends; it is meant to be run at login. quoteprep turns a plain text file\n"
       "into the fixed 79-character layout that quoteshow reads, and quoteprep\n"
       "--check reports what that rewrite would do that may not be wanted.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross build's package is for its target: the architecture dpkg gives
# the compiler's GNU type (dpkg-architecture -t aarch64-linux-gnu: arm64).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target_type
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${target_type} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(WARNING "no Debian architecture for ${target_type} (dpkg-architecture, in dpkg-dev)")
  endif()
endif()
# Linked statically, the programs need no other package; linked against
# the shared libraries, dpkg-shlibdeps (dpkg-dev) works out which. A cross
# build links them statically (cmake/cross.cmake).
if(KV9_STATIC_LINK OR CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
