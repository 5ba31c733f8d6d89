# What the Debian package installs, and how CPack makes it (scripts/package builds it).
#
#   /usr/bin/rovanix, rovanix-run, rovanix-linetest (and rovanix-import when it is built)
#   /usr/share/rovanix/initial/     the files a new user's program folder starts with
#   /usr/share/rovanix/fonts/       the fonts configuration ("Tahoma" -> a Persian font)
#   /usr/share/applications, icons/hicolor, metainfo   the desktop entry, icons, AppStream data
#   /usr/share/man/man1             a manual page per command
#   /usr/share/doc/rovanix/         copyright, changelog, the English docs, the Persian guide
#                                   (fa/*.html with its pictures), examples/ (systemd units)
include(GNUInstallDirs)

set(RVX_APP_ID ir.rovanix.Rovanix)
set(RVX_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(RVX_DOC_DEST ${CMAKE_INSTALL_DATADIR}/doc/rovanix)
set(RVX_SHARE_DEST ${CMAKE_INSTALL_DATADIR}/rovanix)
find_program(GZIP gzip REQUIRED)

# ---- the programs: the build tree's names become the system's names ----
set(rvx_commands "Rovanix=rovanix" "rovanix-run=rovanix-run" "linetest=rovanix-linetest")
if(TARGET rovanix-import)
  list(APPEND rvx_commands "rovanix-import=rovanix-import")
endif()
set(RVX_COMMAND_NAMES "")
foreach(pair IN LISTS rvx_commands)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 command)
  list(APPEND RVX_COMMAND_NAMES ${command})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT target STREQUAL command)
    install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\")")
  endif()
endforeach()

# ---- read-only data ----
install(FILES ${RVX_DELIVERED_DATABASE} DESTINATION ${RVX_SHARE_DEST}/initial)
install(FILES ${CMAKE_BINARY_DIR}/app/First.wav ${CMAKE_BINARY_DIR}/app/Orginal.wav
        DESTINATION ${RVX_SHARE_DEST}/initial OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/fonts/rovanix-fonts.conf DESTINATION ${RVX_SHARE_DEST}/fonts)

# ---- desktop entry, icons, AppStream ----
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${RVX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${RVX_APP_ID}.metainfo.xml ${RVX_PACKAGE_DIR}/${RVX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${RVX_PACKAGE_DIR}/${RVX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(icon_svg ${PROJECT_SOURCE_DIR}/install/resources/Rovanix.svg)
set(rvx_icons "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${RVX_PACKAGE_DIR}/icons/${size}x${size}/${RVX_APP_ID}.png)
  math(EXPR scale_milli "${size} * 1000 / 128")
  if(scale_milli LESS 1000)
    set(scale "0.${scale_milli}")
  else()
    math(EXPR whole "${scale_milli} / 1000")
    math(EXPR frac "${scale_milli} % 1000")
    set(scale "${whole}.${frac}")
  endif()
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RVX_PACKAGE_DIR}/icons/${size}x${size}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:rvx_render_art> ${icon_svg} ${png} ${scale}
    DEPENDS rvx_render_art ${icon_svg}
    VERBATIM)
  list(APPEND rvx_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${RVX_APP_ID}.svg)

# ---- manual pages (Markdown in docs/man, rendered by pandoc, compressed without a time stamp) ----
set(rvx_manpages "")
foreach(command IN LISTS RVX_COMMAND_NAMES)
  set(md ${PROJECT_SOURCE_DIR}/docs/man/${command}.1.md)
  if(NOT EXISTS ${md})
    message(WARNING "no manual page docs/man/${command}.1.md for ${command}")
    continue()
  endif()
  set(gz ${RVX_PACKAGE_DIR}/man/${command}.1.gz)
  # A page whose template holds the line "@OPTIONS@" gets its options from the table the
  # program's --help prints.
  file(READ ${md} page)
  set(source ${md})
  set(generate "")
  set(generator "")
  if(page MATCHES "\n@OPTIONS@\n")
    set(source ${RVX_PACKAGE_DIR}/man/${command}.1.md)
    set(generator rvx_man_options)
    set(generate COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                 $<TARGET_FILE:rvx_man_options> ${command} ${md} ${source})
  endif()
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RVX_PACKAGE_DIR}/man
    ${generate}
    COMMAND ${PANDOC} --standalone --from=markdown --to=man ${source} --output=${RVX_PACKAGE_DIR}/man/${command}.1
    COMMAND ${GZIP} -9nf ${RVX_PACKAGE_DIR}/man/${command}.1
    DEPENDS ${md} ${generator}
    VERBATIM)
  list(APPEND rvx_manpages ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# ---- documents ----
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${RVX_PACKAGE_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${RVX_PACKAGE_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${RVX_PACKAGE_DIR}/changelog > ${RVX_PACKAGE_DIR}/changelog.gz
  DEPENDS ${RVX_PACKAGE_DIR}/changelog)
install(FILES ${RVX_PACKAGE_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${RVX_DOC_DEST})
file(GLOB rvx_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${rvx_docs} DESTINATION ${RVX_DOC_DEST})
install(DIRECTORY ${RVX_GUIDE_DIR}/fa ${RVX_GUIDE_DIR}/screenshots DESTINATION ${RVX_DOC_DEST})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/rovanix-nightly.service
              ${PROJECT_SOURCE_DIR}/packaging/systemd/rovanix-nightly.timer
        DESTINATION ${RVX_DOC_DEST}/examples)

# Everything the package holds; scripts/package builds this target, then runs CPack.
add_custom_target(package_files
  DEPENDS ${rvx_icons} ${rvx_manpages} ${RVX_PACKAGE_DIR}/changelog.gz)
add_dependencies(package_files Rovanix rovanix-run linetest rvx_database rvx_demo_messages rvx_guide)
if(TARGET rovanix-import)
  add_dependencies(package_files rovanix-import)
endif()
# CPack installs what package_files made, without building everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# ---- the package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rovanix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Rovanix developers <packages@rovanix.ir>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "auto-dialer for group announcements, in Persian")
set(CPACK_PACKAGE_DESCRIPTION "Rovanix keeps contact groups in a local database and calls one number,
one group or every group, one call at a time. When someone answers, a start
message is played; pressing 1 plays the main message, 2 refuses it. Members
can be chosen by dates of the Persian calendar. Calls go out on a demo line,
over SIP lines or through a voice modem. The interface is in Persian.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.rovanix.ir/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see it: the SQLite driver of Qt SQL. (The
# browser engine's helper process comes with the engine's own dependencies.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-ui-core | fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libasound2-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
