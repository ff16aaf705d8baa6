# The reliability tests run on the demo product and distribution, and build hostile archives
# with the archive writer; some run the archive tool itself.
target_link_libraries(test_reliability PRIVATE kzdemo_diskettes kzdemo_lib kzarc_writer)
target_compile_definitions(test_reliability PRIVATE KZARC_EXE="$<TARGET_FILE:kzarc>")
add_dependencies(test_reliability kzarc)

# An interactive run in a real terminal (tmux), ended by a signal, leaves the terminal sane.
add_test(NAME Reliability.TerminalSafetyAfterSignals
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/terminal_safety.sh $<TARGET_FILE:kzsetup>
                 $<TARGET_FILE:kzdemo>)
set_tests_properties(Reliability.TerminalSafetyAfterSignals PROPERTIES SKIP_RETURN_CODE 77
                     TIMEOUT 120)
# An interactive installation ended at a diskette prompt by a signal or a closed terminal erases
# the member cut short.
add_test(NAME Reliability.InterruptedAtADiskettePrompt
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/interrupted_prompt.sh $<TARGET_FILE:kzsetup>
                 $<TARGET_FILE:kzdemo>)
set_tests_properties(Reliability.InterruptedAtADiskettePrompt PROPERTIES SKIP_RETURN_CODE 77
                     TIMEOUT 120)
