# The examples of README.md and the manual pages, each run as written (see run_examples.sh for
# the marker that names them).
add_test(NAME Examples.EveryDocumentedExampleRuns
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_examples.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:kzsetup> $<TARGET_FILE:kzarc> $<TARGET_FILE:kzdemo>)
set_tests_properties(Examples.EveryDocumentedExampleRuns PROPERTIES TIMEOUT 300)
