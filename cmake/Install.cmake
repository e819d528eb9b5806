# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, for any prefix (the Debian package uses /usr).
include(GNUInstallDirs)

install(TARGETS brelt breltctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The video module (OpenCV's video reading, which brings in FFmpeg and GStreamer) is not installed: the
# application reads cameras with its own V4L2 code; only tools and tests play video files as a camera.

# The privileged step of the keep-awake helper, with its own administrator prompt. Its text is the one the
# application would otherwise pass to pkexec, written out once at build time.
add_executable(print-install-script tools/print_install_script.cpp)
target_link_libraries(print-install-script PRIVATE brelt_platform)
set(BRELT_SLEEP_RULE_SCRIPT ${CMAKE_BINARY_DIR}/install-sleep-rule)
add_custom_command(OUTPUT ${BRELT_SLEEP_RULE_SCRIPT}
  COMMAND print-install-script /etc/sudoers.d /usr/bin/systemctl > ${BRELT_SLEEP_RULE_SCRIPT}
  DEPENDS print-install-script VERBATIM)
add_custom_target(brelt-install-sleep-rule ALL DEPENDS ${BRELT_SLEEP_RULE_SCRIPT})
install(PROGRAMS ${BRELT_SLEEP_RULE_SCRIPT} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brelt)

set(BRELT_INSTALL_SLEEP_RULE ${CMAKE_INSTALL_FULL_LIBEXECDIR}/brelt/install-sleep-rule)
configure_file(data/com.tavrinel.brelt.install-sleep-rule.policy.in
  ${CMAKE_BINARY_DIR}/com.tavrinel.brelt.install-sleep-rule.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/com.tavrinel.brelt.install-sleep-rule.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

install(FILES data/com.tavrinel.Brelt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(data/com.tavrinel.Brelt.metainfo.xml ${CMAKE_BINARY_DIR}/com.tavrinel.Brelt.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/com.tavrinel.Brelt.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The application's icon, and the tray's three state symbols under names of the application's own: the
# full-colour ones, and the symbolic ones a shell recolours to match its panel.
set(BRELT_ICONS ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/com.tavrinel.Brelt.svg DESTINATION ${BRELT_ICONS})
foreach(symbol lock.shield lock.shield.fill bell.badge.fill)
  install(FILES src/ui/icons/${symbol}.svg DESTINATION ${BRELT_ICONS} RENAME com.tavrinel.Brelt-${symbol}.svg)
  install(FILES data/icons/com.tavrinel.Brelt-${symbol}-symbolic.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
endforeach()

install(FILES LICENSE data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brelt)

# The Debian package (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Brelt developers <brelt@tavrinel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "laptop anti-theft alarm for the desktop tray")
set(CPACK_PACKAGE_DESCRIPTION "Brelt watches an unattended laptop for the charger being unplugged, the lid being\n\
closed part-way and the laptop being moved, and answers with a siren at full volume, a locked screen,\n\
photographs and an alert to the owner's phone.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are no shared-library dependency of the binary: the X11 one comes with libqt6gui6, the
# Wayland one with qt6-wayland (without it Brelt falls back to Xwayland on a Wayland desktop). Debian's
# qt6-qpa-plugins holds only the VNC plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "upower, pulseaudio | pipewire-pulse, gnome-keyring | kwalletmanager | keepassxc, pkexec | policykit-1, sudo, dbus-bin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Removing the package removes the keep-awake rules it let users install.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
