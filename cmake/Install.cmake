# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, for any prefix (the Debian package uses /usr).
include(GNUInstallDirs)

install(TARGETS brelt breltctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The application itself, which the program loads once its tray icon shows.
install(TARGETS brelt-app LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/brelt)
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
# GeoClue's word on Brelt by its desktop id, read from its drop-in folder (GeoClue 2.7 on; 2.6 has none, and
# treats an application it does not list the same way).
install(FILES data/geoclue-brelt.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/geoclue/conf.d
  RENAME 90-brelt.conf)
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

if(BRELT_INSTALL_LICENSE)
  install(FILES LICENSE data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brelt)
endif()

# The manual pages, from their scdoc sources; without scdoc there are none (the Debian package requires it).
find_program(SCDOC_PROGRAM scdoc)
if(SCDOC_PROGRAM)
  foreach(page brelt.1 breltctl.1)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page}
      COMMAND ${SCDOC_PROGRAM} < ${CMAKE_SOURCE_DIR}/doc/${page}.scd > ${CMAKE_BINARY_DIR}/${page}
      DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page}.scd VERBATIM)
    list(APPEND BRELT_MANPAGES ${CMAKE_BINARY_DIR}/${page})
  endforeach()
  add_custom_target(brelt-manpages ALL DEPENDS ${BRELT_MANPAGES})
  install(FILES ${BRELT_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
