# Installing and packaging: the programs and their manual pages, the copyright and the changelog,
# as a Debian package by CPack.
include(GNUInstallDirs)

set(SPECTREL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

# Debian keeps manual pages and changelogs compressed; -n leaves the name and the time out, so
# the package is reproducible.
function(spectrel_compressed source compressed)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    VERBATIM)
  get_filename_component(name ${compressed} NAME)
  add_custom_target(compress_${name} ALL DEPENDS ${compressed})
endfunction()

# A program of the package, installed in the binaries' directory, and its manual page of
# section 1 (a path under the source tree), with the version filled in.
function(spectrel_install_program target manual_page)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  get_filename_component(name ${manual_page} NAME)
  set(configured ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${PROJECT_SOURCE_DIR}/${manual_page} ${configured} @ONLY)
  set(compressed ${CMAKE_BINARY_DIR}/${name}.gz)
  spectrel_compressed(${configured} ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The programs of the package, one line each.
spectrel_install_program(spectrel man/spectrel.1)
spectrel_install_program(spectrel-notes man/spectrel-notes.1)
spectrel_install_program(spectrel-live man/spectrel-live.1)

# The window presenter the programs load at run time, private to the package (the directory
# is set where src/CMakeLists.txt builds it), and the messages' catalogue.
install(TARGETS spectrel_window LIBRARY DESTINATION ${SPECTREL_MODULE_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_BINARY_DIR}/src/locale/ja/LC_MESSAGES/spectrel.mo
  DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/ja/LC_MESSAGES)

set(SPECTREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/spectrel)
install(FILES ${SPECTREL_DEBIAN_DIR}/copyright README.md DESTINATION ${SPECTREL_DOC_DIR})
install(FILES examples/chord.wav examples/make_example_wave.cpp
  DESTINATION ${SPECTREL_DOC_DIR}/examples)

# What only the Debian package holds: its changelog, and the tags lintian is told to leave,
# each with its reason. A component of their own that a plain `cmake --install` leaves out;
# CPack installs it beside the rest.
set(SPECTREL_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
spectrel_compressed(${SPECTREL_DEBIAN_DIR}/changelog ${SPECTREL_CHANGELOG})
install(FILES ${SPECTREL_CHANGELOG} DESTINATION ${SPECTREL_DOC_DIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${SPECTREL_DEBIAN_DIR}/spectrel.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME spectrel
  COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

# The package's version is the programs' own, then the package's revision, which the top of
# its changelog gives; the changelog must name the programs' version.
file(STRINGS ${SPECTREL_DEBIAN_DIR}/changelog SPECTREL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT SPECTREL_CHANGELOG_TOP MATCHES "^spectrel \\(([0-9][A-Za-z0-9.+~]*)-([A-Za-z0-9.+~]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line names no version "
    "of the form spectrel (UPSTREAM-REVISION)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SPECTREL_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: its first entry is for version "
    "${CMAKE_MATCH_1}, the programs' is ${SPECTREL_VERSION} (CMakeLists.txt)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spectrel)
set(CPACK_PACKAGE_VERSION ${SPECTREL_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(CPACK_PACKAGE_VENDOR "the Spectrel developers")
set(CPACK_PACKAGE_CONTACT "Spectrel developers <spectrel-dev@lists.spectrel.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound spectrum on a musical scale, with the notes it holds")
# The extended description as the control file holds it: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The command spectrel takes 8192 samples of an 8-bit wave file, transforms them\n"
  "and draws the amplitude of every bin over an octave axis, with a mark under\n"
  "each bin above a threshold, in a window or in the terminal.\n"
  "spectrel-notes names the notes and chord of any recording at a chosen moment,\n"
  "as a table, CSV or JSON, and writes the picture as PNG, for many files at once.\n"
  "spectrel-live shows the spectrum of the sound input and its notes as you play.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs open libpng (for PNG files and kitty pictures) and terminfo at run time, which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpng16-16 (>= 1.6.2), libtinfo6 (>= 6)")
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
