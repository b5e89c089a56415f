# Manual pages made at build time by help2man from a program's --help and --version, run
# without a display, as the programs answer both before they start Qt. In a UTF-8 locale:
# in its default, C, help2man writes every non-ASCII byte of the help (the Chinese texts) as "?". Included by each
# directory that makes a program, for the install directories it sets there.
include(GNUInstallDirs)
find_program(HELP2MAN help2man REQUIRED)

# kvmail_add_man_page(TARGET "one-line description"): TARGET.1, built with TARGET and
# installed under share/man/man1.
function(kvmail_add_man_page target description)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            ${HELP2MAN} --locale=C.UTF-8 --no-info --section=1 --name=${description} --output=${page}
            $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
