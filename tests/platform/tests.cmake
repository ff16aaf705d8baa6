# The installation from diskette images installs the demo distribution.
target_link_libraries(test_platform PRIVATE kzdemo_diskettes)

# cmake --install puts both programs and their manual pages in place; the pages render.
add_test(NAME Install.ProgramsAndManualPages
         COMMAND ${CMAKE_SOURCE_DIR}/man/check.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})

# The terminal layer in a real terminal (tmux): glyphs, colours, keys, resizing, suspending.
add_test(NAME Platform.TerminalInTmux
         COMMAND ${CMAKE_SOURCE_DIR}/tools/termdemo/tmux_test.sh $<TARGET_FILE:termdemo>)
# kzsetup itself in tmux: suspended from under a script, its terminal closed while it polls.
add_test(NAME Platform.TerminalSession
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/terminal/terminal_session.sh $<TARGET_FILE:kzsetup>
                 $<TARGET_FILE:kzdemo>)
set_tests_properties(Platform.TerminalInTmux Platform.TerminalSession
                     PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
