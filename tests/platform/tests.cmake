# The terminal layer in a real terminal: termdemo driven through a private tmux server.
if(TARGET termdemo)
  add_test(NAME terminal_tmux
           COMMAND ${CMAKE_SOURCE_DIR}/tools/termdemo/tmux_test.sh $<TARGET_FILE:termdemo>)
  set_tests_properties(terminal_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
