# Desktop integration installed under the prefix, and the Debian package (scripts/package).
# The executables and the paste plug-in install from their own folders; the plug-in goes to
# lib/talvo, where the runner looks for it relative to bin/talvo.
set(TALVO_APP_ID app.talvo.Talvo)
set(TALVO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${TALVO_PACKAGING_DIR}/linux/${TALVO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${TALVO_PACKAGING_DIR}/linux/${TALVO_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/assets/logo/logo.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME ${TALVO_APP_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/assets/logo/logo.png
  DESTINATION share/icons/hicolor/512x512/apps RENAME ${TALVO_APP_ID}.png)
install(FILES ${TALVO_PACKAGING_DIR}/linux/70-talvo-dictation-microphone.rules DESTINATION lib/udev/rules.d)

# The reference service as a systemd user unit, started at every user's login (the link is what
# `systemctl --global enable` would make); `systemctl --user disable --now talvo-service` turns it off.
# The unit names the executable by the prefix it is installed to (cmake --install --prefix, CPack's /usr).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/wants)
file(CREATE_LINK ../talvo-service.service ${CMAKE_BINARY_DIR}/packaging/wants/talvo-service.service SYMBOLIC)
install(CODE "
  set(TALVO_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  configure_file(\"${TALVO_PACKAGING_DIR}/linux/talvo-service.service\"
    \"${CMAKE_BINARY_DIR}/packaging/unit/talvo-service.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
    FILES \"${CMAKE_BINARY_DIR}/packaging/unit/talvo-service.service\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/default.target.wants\" TYPE FILE
    FILES \"${CMAKE_BINARY_DIR}/packaging/wants/talvo-service.service\")")

# Documents: the legal texts are also inside the application; these are for the package's readers.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/assets/about.md
  ${PROJECT_SOURCE_DIR}/assets/imprint.md ${PROJECT_SOURCE_DIR}/assets/privacy_policy.md
  ${PROJECT_SOURCE_DIR}/assets/tos.md ${TALVO_PACKAGING_DIR}/debian/copyright
  DESTINATION share/doc/talvo)
# Debian wants the changelog and manual pages compressed with gzip -9n (no name, no time stamp).
find_program(TALVO_GZIP gzip)
if(TALVO_GZIP)
  foreach(source debian/changelog man/talvo.1 man/talvo-service.1)
    get_filename_component(name ${source} NAME)
    execute_process(COMMAND ${TALVO_GZIP} -9nc ${TALVO_PACKAGING_DIR}/${source}
      OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/talvo)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/talvo.1.gz ${CMAKE_BINARY_DIR}/packaging/talvo-service.1.gz
    DESTINATION share/man/man1)
endif()

# What is installed resolves all its symbols at load time, so the relocations can be read-only (full RELRO).
foreach(target talvo talvo-service typeinto_plugin)
  if(TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,-z,now)
  endif()
endforeach()

# ---- Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Talvo developers <maintainers@talvo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation into any application")
set(CPACK_PACKAGE_DESCRIPTION "Talvo turns speech into text where you are working: hold the hotkey,
speak, let go, and the transcript is pasted into the application that has the
keyboard focus. It keeps a history of the run's dictations, supports the
Philips SpeechMike III and comes with talvo-service, a local reference
dictation and sign-in service started as a systemd user service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://talvo.app)
# Library dependencies come from the binaries (dpkg-shlibdeps). What is only opened at run time
# cannot be seen there: the speech model of the reference service; media playback and the
# browser hand-off of sign-on, and a Secret Service for the session.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Our own maintainer scripts: the plug-in in /usr/lib/talvo is private, so no ldconfig call is needed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TALVO_PACKAGING_DIR}/debian/postinst ${TALVO_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
