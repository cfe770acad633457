# Installing and packaging: the program and its manual page, as a Debian package by CPack.
include(GNUInstallDirs)

install(TARGETS spectrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps manual pages compressed; -n leaves the time out so the package is reproducible.
set(SPECTREL_MANPAGE ${CMAKE_BINARY_DIR}/spectrel.1.gz)
add_custom_command(OUTPUT ${SPECTREL_MANPAGE}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/spectrel.1 > ${SPECTREL_MANPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/spectrel.1
  VERBATIM)
add_custom_target(spectrel_manpage ALL DEPENDS ${SPECTREL_MANPAGE})
install(FILES ${SPECTREL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spectrel)
set(CPACK_PACKAGE_VENDOR "the Spectrel developers")
set(CPACK_PACKAGE_CONTACT "the Spectrel developers <spectrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spectrum of an 8-bit wave file on a musical scale")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Spectrel takes 8192 samples of an 8-bit wave file, transforms them and draws the "
  "amplitude of every bin over an octave axis, with a mark under each bin above a "
  "threshold, in a window or in the terminal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# spectrel-notes, its manual page and the message catalogues.
install(TARGETS spectrel-notes RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(SPECTREL_NOTES_MANPAGE ${CMAKE_BINARY_DIR}/spectrel-notes.1.gz)
add_custom_command(OUTPUT ${SPECTREL_NOTES_MANPAGE}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/spectrel-notes.1 > ${SPECTREL_NOTES_MANPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/spectrel-notes.1
  VERBATIM)
add_custom_target(spectrel_notes_manpage ALL DEPENDS ${SPECTREL_NOTES_MANPAGE})
install(FILES ${SPECTREL_NOTES_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/src/locale/ja/LC_MESSAGES/spectrel.mo
  DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/ja/LC_MESSAGES)

# spectrel-live and its manual page.
install(TARGETS spectrel-live RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(SPECTREL_LIVE_MANPAGE ${CMAKE_BINARY_DIR}/spectrel-live.1.gz)
add_custom_command(OUTPUT ${SPECTREL_LIVE_MANPAGE}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/spectrel-live.1 > ${SPECTREL_LIVE_MANPAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/spectrel-live.1
  VERBATIM)
add_custom_target(spectrel_live_manpage ALL DEPENDS ${SPECTREL_LIVE_MANPAGE})
install(FILES ${SPECTREL_LIVE_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
